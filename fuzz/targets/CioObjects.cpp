// The objects of the four ISO 7816-15 directories made by their registries
// from a directory file: each record through the factory of its CHOICE tag,
// every accessor, the layers, and the entry encoded again. What an object
// writes must read back as the same object: the encoding of the re-read
// object is the encoding it was read from.
//
// Input: a byte that picks the directory (PrKDF, PuKDF, CDF, AODF), then the
// directory file.
#include "../Fuzz.h"

#include "iso/ApplicationFiles.h"
#include "iso/AuthenticationObjects.h"
#include "iso/CertificateObjects.h"
#include "iso/KeyObjects.h"

#include <cstdio>
#include <cstdlib>
#include <iterator>

namespace {

using iso::Bytes;
using Create = std::unique_ptr<iso::CCIO> (*)(int, const Bytes&);

const Create kDirectories[] = {
    iso::CreatePrivateKeyObject,
    iso::CreatePublicKeyObject,
    iso::CreateCertificateObject,
    iso::CreateAuthenticationObject,
};

// -1 for a universal SEQUENCE, else the context number of the record's tag.
int ChoiceTagOf(const Bytes& record) { return record[0] == 0x30 ? -1 : record[0] & 0x1F; }

template <class Key>
void ReadKey(const Key& key)
{
    key.Usage();
    key.KeyReference();
    key.StartDate();
    key.EndDate();
    key.Name();
    key.KeyIdentifiers();
    key.Value();
    key.KeyInfo();
}

void ReadAccessors(const iso::CCIO& object)
{
    object.ID();
    object.Label();
    object.AuthId();
    if (const auto* key = dynamic_cast<const iso::CPrivateRSAKeyObject*>(&object)) {
        ReadKey(*key);
        key->ModulusLength();
    } else if (const auto* key = dynamic_cast<const iso::CPublicRSAKeyObject*>(&object)) {
        ReadKey(*key);
        key->TrustedUsage();
        key->ModulusLength();
    } else if (const auto* key = dynamic_cast<const iso::CPublicDHKeyObject*>(&object)) {
        ReadKey(*key);
    } else if (const auto* certificate = dynamic_cast<const iso::CX509CertificateObject*>(&object)) {
        certificate->Validity();
        certificate->Value();
        certificate->Subject();
        certificate->Issuer();
        certificate->SerialNumber();
    } else if (const auto* password = dynamic_cast<const iso::CPasswordObject*>(&object)) {
        password->AuthReference();
        password->SeIdentifier();
        password->PwdType();
        password->MaxLength();
    }
}

void Check(bool holds, const char* what)
{
    if (holds)
        return;
    std::fprintf(stderr, "cio_objects: %s\n", what);
    std::abort();
}

void ReadRecord(Create create, const Bytes& record)
{
    const int tag = ChoiceTagOf(record);
    const std::unique_ptr<iso::CCIO> object = create(tag, record);
    if (!object)
        return;
    Check(object->ChoiceTag() == tag, "an object of another CHOICE tag");
    ReadAccessors(*object);
    const Bytes written = object->Encode();
    iso::ClassAttributesOf(written);
    iso::SubClassAttributesOf(written);
    iso::TypeAttributesOf(written);
    std::unique_ptr<iso::CCIO> reread;
    try {
        reread = create(tag, written);
    } catch (const scu::Exception&) {
        Check(false, "a written object does not read back");
    }
    Check(reread && reread->Encode() == written, "a written object reads back as another");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const Create create = kDirectories[data[0] % std::size(kDirectories)];
    fuzz::Refusable([&] {
        for (const Bytes& record : iso::SplitDirectoryRecords(fuzz::AsSecure(data + 1, size - 1)))
            fuzz::Refusable([&] { ReadRecord(create, record); });
    });
    return 0;
}
