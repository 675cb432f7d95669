/*
 * Gives the profile items their lookups and small conversions. Objects turn their identifier into
 * two bytes, high byte first, and back, and add up tag and value sizes over their elements.
 * Lookups are linear, return the first match or null, and leave ownership with the item searched.
 */
#include "gscinit/ProfileItems.h"

namespace gscinit {

CGSCObject::CGSCObject(int type_, std::uint16_t extraT, std::uint16_t extraV, bool checked_, const CAccessRules& acrs,
                       std::uint16_t oid_)
    : CProfileItem(ItemKind::Object),
      type(type_),
      oid(oid_),
      extraTBuffer(extraT),
      extraVBuffer(extraV),
      checked(checked_),
      accessRules(acrs),
      keySize(type_ == otPki ? 1024 : 0)
{
}

scu::BlobEx CGSCObject::getOidBlob() const
{
    return {static_cast<unsigned char>(oid >> 8), static_cast<unsigned char>(oid)};
}

// Any length other than two gives 0; the bytes 0x30 0x01 give 0x3001.
void CGSCObject::setOid(const scu::BlobEx& bytes)
{
    oid = bytes.size() == 2 ? static_cast<std::uint16_t>(bytes[0] << 8 | bytes[1]) : 0;
}

std::uint16_t CGSCObject::getDataTBufferSize() const
{
    unsigned total = 0;
    for (const auto& element : elements)
        total += element->TagBytes();
    return static_cast<std::uint16_t>(total);
}

std::uint16_t CGSCObject::getDataVBufferSize() const
{
    unsigned total = 0;
    for (const auto& element : elements)
        total += element->length;
    return static_cast<std::uint16_t>(total);
}

CGSCDataElement* CGSCObject::getDataElement(std::uint8_t tag) const
{
    for (const auto& element : elements)
        if (element->tag == tag)
            return element.get();
    return nullptr;
}

// Takes the last two AID bytes, high byte first, so an AID ending in 0x02 0x01 gives 0x0201. One
// shorter than two bytes gives 0.
std::uint16_t CSCApplet::getAppletId() const
{
    const std::size_t n = instanceAid.size();
    return n < 2 ? 0 : static_cast<std::uint16_t>(instanceAid[n - 2] << 8 | instanceAid[n - 1]);
}

CGSCObject* CGSCSrvApplet::getObject(std::uint16_t oid) const
{
    for (const auto& object : objects)
        if (object->oid == oid)
            return object.get();
    return nullptr;
}

CGSCPinPolicy* CGSCACApplet::getPin(std::uint8_t kind) const
{
    for (const auto& pin : pins)
        if (pin->kind == kind)
            return pin.get();
    return nullptr;
}

} // namespace gscinit
