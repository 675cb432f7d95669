// The object types of the four directories. The tables are filled here by name rather
// than by objects that register themselves: such objects are left out when the library
// is linked statically and nothing else refers to them.
#include "iso/AuthenticationObjects.h"
#include "iso/CertificateObjects.h"
#include "iso/KeyObjects.h"

namespace iso {
namespace {

// The factory is built on the first call for an Object and lives until the program ends, so the
// registries can keep its plain address without owning it.
template <class Object>
const CCIOFactory& FactoryOf()
{
    static const CCIOFactoryOf<Object> factory;
    return factory;
}

// A tag without an entry gives a null pointer, not an exception, so callers have to test the
// result before using it.
std::unique_ptr<CCIO> Create(const CIORegistry& registry, int tag, const Bytes& der)
{
    const auto entry = registry.find(tag);
    return entry == registry.end() ? nullptr : entry->second->Create(der);
}

std::unique_ptr<CCIO> CreateEmpty(const CIORegistry& registry, int tag)
{
    const auto entry = registry.find(tag);
    return entry == registry.end() ? nullptr : entry->second->CreateEmpty();
}

} // namespace

const CIORegistry& PrivateKeyTypes()
{
    static const CIORegistry registry{{-1, &FactoryOf<CPrivateRSAKeyObject>()}};
    return registry;
}

// ASN.1 tag numbers are never negative, so the key -1 cannot clash with a real tag such as 1. Here
// -1 selects the RSA type and 1 the Diffie-Hellman type; tag 0 or 2 finds nothing.
const CIORegistry& PublicKeyTypes()
{
    static const CIORegistry registry{{-1, &FactoryOf<CPublicRSAKeyObject>()},
                                      {1, &FactoryOf<CPublicDHKeyObject>()}};
    return registry;
}

const CIORegistry& CertificateTypes()
{
    static const CIORegistry registry{{-1, &FactoryOf<CX509CertificateObject>()}};
    return registry;
}

// A further type needs only another row here, as both the decoding and the empty creation look it
// up in this table.
const CIORegistry& AuthenticationTypes()
{
    static const CIORegistry registry{{-1, &FactoryOf<CPasswordObject>()}};
    return registry;
}

// The tag alone picks the class; der is not inspected before the factory receives it.
std::unique_ptr<CCIO> CreatePrivateKeyObject(int tag, const Bytes& der)
{
    return Create(PrivateKeyTypes(), tag, der);
}

std::unique_ptr<CCIO> CreatePublicKeyObject(int tag, const Bytes& der)
{
    return Create(PublicKeyTypes(), tag, der);
}

std::unique_ptr<CCIO> CreateCertificateObject(int tag, const Bytes& der)
{
    return Create(CertificateTypes(), tag, der);
}

std::unique_ptr<CCIO> CreateAuthenticationObject(int tag, const Bytes& der)
{
    return Create(AuthenticationTypes(), tag, der);
}

// Counterpart without DER, for an object whose fields are to be filled in afterwards. It knows the
// same tags as CreatePrivateKeyObject because both search the same registry.
std::unique_ptr<CCIO> CreateEmptyPrivateKeyObject(int tag)
{
    return CreateEmpty(PrivateKeyTypes(), tag);
}

std::unique_ptr<CCIO> CreateEmptyPublicKeyObject(int tag)
{
    return CreateEmpty(PublicKeyTypes(), tag);
}

std::unique_ptr<CCIO> CreateEmptyCertificateObject(int tag)
{
    return CreateEmpty(CertificateTypes(), tag);
}

std::unique_ptr<CCIO> CreateEmptyAuthenticationObject(int tag)
{
    return CreateEmpty(AuthenticationTypes(), tag);
}

} // namespace iso
