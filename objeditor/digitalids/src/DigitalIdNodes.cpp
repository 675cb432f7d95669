/*
 * Turns tree nodes into the objects they stand for. A tag holds either a shared pointer to a card
 * object or a number, which serves as a position in one of the card's collections; a store
 * certificate is found through its key instead. A tag of the wrong kind throws error 13 and an
 * empty pointer error 91, so callers need no null check on an object taken from a tag.
 */
#include "DigitalIdNodes.h"

#include "Procedure.h"

#include "ax/Error.h"
#include "ax/Runtime.h"

#include <cmath>
#include <limits>

namespace vrlZeph {
namespace {

[[noreturn]] void TypeMismatch()
{
    throw ax::RuntimeError(13, kModuleName, "Type mismatch");
}

} // namespace

RUDEdi::CertPtr TagCert(const CNode& node)
{
    const QVariant tag = node.Tag();
    // Checked before value(), which would quietly return a null pointer for any other type and
    // hide the mismatch.
    if (tag.typeId() != QMetaType::fromType<RUDEdi::CertPtr>().id())
        TypeMismatch();
    RUDEdi::CertPtr cert = tag.value<RUDEdi::CertPtr>();
    if (!cert)
        throw ax::RuntimeError(91, kModuleName, "Object variable not set");
    return cert;
}

RUDEdi::CardObjectPtr TagObject(const CNode& node)
{
    const QVariant tag = node.Tag();
    const int type = tag.typeId();
    RUDEdi::CardObjectPtr object;
    if (type == QMetaType::fromType<RUDEdi::CertPtr>().id())
        object = tag.value<RUDEdi::CertPtr>();
    else if (type == QMetaType::fromType<RUDEdi::PublicKeyPtr>().id())
        object = tag.value<RUDEdi::PublicKeyPtr>();
    else if (type == QMetaType::fromType<RUDEdi::PrivateKeyPtr>().id())
        object = tag.value<RUDEdi::PrivateKeyPtr>();
    else
        TypeMismatch();
    if (!object)
        throw ax::RuntimeError(91, kModuleName, "Object variable not set");
    return object;
}

QVariant TagNumber(const CNode& node)
{
    const QVariant tag = node.Tag();
    if (tag.typeId() == QMetaType::QString)
        return ax::Val(tag.toString());
    bool ok = false;
    const double number = tag.toDouble(&ok);
    if (!ok)
        TypeMismatch();
    return number;
}

RUDEdi::ContainerPtr CardContainer(RUDEdi::Card& card, const QVariant& position)
{
    return std::static_pointer_cast<RUDEdi::Container>(card.CollectionOf("Containers")->At(position));
}

RUDEdi::DataObjPtr CardDataObject(RUDEdi::Card& card, const QVariant& position)
{
    return std::static_pointer_cast<RUDEdi::DataObj>(card.CollectionOf("DataObjects")->At(position));
}

StoreCertKey ParseStoreCertKey(const QString& key)
{
    StoreCertKey at;
    // The search starts at 8, the length of "regcert:", to skip the prefix's own colon. In
    // "regcert:My:2" it finds the colon at 10, giving the store "My" and the rest "2".
    const qsizetype colon = key.indexOf(':', 8);
    at.store = colon < 0 ? key.mid(8) : key.mid(8, colon - 8);
    const QString rest = colon < 0 ? QString() : key.mid(colon + 1);
    const double number = std::nearbyint(ax::Val(rest)); // halves to the even neighbour
    // Tested before the cast, because converting a double outside the range of int16_t is
    // undefined behaviour.
    if (number < std::numeric_limits<std::int16_t>::min() || number > std::numeric_limits<std::int16_t>::max())
        throw ax::RuntimeError(ax::errOverflow, kModuleName);
    at.position = static_cast<std::int16_t>(number);
    return at;
}

CSILib::CertPtr StoreCert(CSILib::Stores& stores, const StoreCertKey& at)
{
    CSILib::StorePtr store = stores.StoreNamed(at.store);
    if (!store)
        throw ax::RuntimeError(91, kModuleName, "Object variable not set");
    return store->ItemAt(at.position);
}

} // namespace vrlZeph
