/*
 * Keeps a card profile as a tree: access-control applets own service applets, which own objects,
 * which own data elements, while applets of other packages sit in a list beside them. Lookups walk
 * the tree in list order and return raw pointers that the tree still owns, so a removal
 * invalidates any pointer to what it deletes. Removals find the item through the same lookups and
 * then delete it from its owner's list. AllocAddObjects brings the tree in line with a data model,
 * building applet AIDs from the profile's rid, and setCorrectAidAndOid writes that rid into the
 * AIDs already present.
 */
#include "gscinit/CardProfile.h"

#include <algorithm>

namespace gscinit {

const scu::BlobEx CProfileDefaultData::sblbACInstanceAID = {0xA0, 0x00, 0x00, 0x01, 0x16, 0x41, 0x43, 0x01};
const scu::BlobEx CProfileDefaultData::sblbGSCRID = {0xA0, 0x00, 0x00, 0x01, 0x16};
const scu::BlobEx CProfileDefaultData::sblbCACRID = {0xA0, 0x00, 0x00, 0x00, 0x79};
const scu::BlobEx CProfileDefaultData::sblbPkiAppletId = {0xDB, 0x00};

namespace {

constexpr std::size_t kRidLength = 5;

// Appends the id high byte first, so getAppletId reads the same value back from the last two
// bytes: rid A0 00 00 01 16 with id 0xDB00 gives A0 00 00 01 16 DB 00.
scu::BlobEx AidOf(const scu::BlobEx& rid, std::uint16_t appletId)
{
    scu::BlobEx aid = rid;
    aid.push_back(static_cast<unsigned char>(appletId >> 8));
    aid.push_back(static_cast<unsigned char>(appletId));
    return aid;
}

} // namespace

// The rid must be set before the body runs, because the PKI applet's AID is built from it. That
// AID ends in DB 00, which is what getDefaultPkiSrvApplet looks for.
CGSCCardProfile::CGSCCardProfile() : rid(CProfileDefaultData::sblbGSCRID)
{
    auto* aca = new CGSCACApplet;
    aca->instanceAid = CProfileDefaultData::sblbACInstanceAID;
    aca->name = "ACA Container";
    acas.add(aca);
    auto* pki = new CGSCSrvApplet;
    pki->instanceAid = rid + CProfileDefaultData::sblbPkiAppletId;
    pki->name = "PKI Applet";
    aca->addSrvApplet(pki);
}

bool CGSCCardProfile::isSecureMsgSessionEnabled() const
{
    const CGSCACApplet* aca = getDefaultACA();
    return aca && aca->enforcePinProtection;
}

CGSCPinPolicy* CGSCCardProfile::getUserPIN() const { return getDefaultACA() ? getDefaultACA()->getPin(0) : nullptr; }

CGSCPinPolicy* CGSCCardProfile::getPUK() const { return getDefaultACA() ? getDefaultACA()->getPin(1) : nullptr; }

// Without a user PIN policy there is nothing to check against, and the result is 19.
int CGSCCardProfile::ValidatePIN(const scu::Blob& pin) const
{
    const CGSCPinPolicy* policy = getUserPIN();
    return policy ? policy->Validate(pin.data(), pin.size()) : 19;
}

int CGSCCardProfile::ValidatePUK(const scu::Blob& puk) const
{
    const CGSCPinPolicy* policy = getPUK();
    return policy ? policy->Validate(puk.data(), puk.size()) : 19;
}

// Matches on the 2-byte id alone, so the applet is still found after setCorrectAidAndOid has
// changed the first five bytes of its AID.
CGSCSrvApplet* CGSCCardProfile::getDefaultPkiSrvApplet() const
{
    for (const auto& aca : acas)
        for (const auto& srv : aca->srvApplets)
            if (srv->getAppletId() == 0xDB00)
                return srv.get();
    return nullptr;
}

CGSCSrvApplet* CGSCCardProfile::getSrvApplet(const scu::BlobEx& aid) const
{
    for (const auto& aca : acas)
        for (const auto& srv : aca->srvApplets)
            if (srv->instanceAid == aid)
                return srv.get();
    return nullptr;
}

std::uint8_t CGSCCardProfile::getPkiCount() const
{
    unsigned count = 0;
    for (const auto& aca : acas)
        for (const auto& srv : aca->srvApplets)
            for (const auto& object : srv->objects)
                count += object->isPki() ? 1 : 0;
    return static_cast<std::uint8_t>(count);
}

// The size must match exactly; a PKI object whose keySize is still 0 is counted only when 0 is
// asked for.
std::uint8_t CGSCCardProfile::getNumKeys(int bits) const
{
    unsigned count = 0;
    for (const auto& aca : acas)
        for (const auto& srv : aca->srvApplets)
            for (const auto& object : srv->objects)
                count += object->isPki() && object->keySize == bits ? 1 : 0;
    return static_cast<std::uint8_t>(count);
}

// The applet pointer is written only on a hit, so a caller that reads it after a miss must have
// set it beforehand. If two applets hold the same OID, the first in list order wins.
CGSCObject* CGSCCardProfile::getObject(std::uint16_t oid, CGSCSrvApplet** applet) const
{
    for (const auto& aca : acas)
        for (const auto& srv : aca->srvApplets)
            if (CGSCObject* object = srv->getObject(oid)) {
                if (applet)
                    *applet = srv.get();
                return object;
            }
    return nullptr;
}

CGSCObject* CGSCCardProfile::getObject(const CGSCSrvApplet* applet, std::uint16_t oid) const
{
    return applet ? applet->getObject(oid) : nullptr;
}

CGSCDataElement* CGSCCardProfile::getDataElement(const CGSCObject* object, std::uint8_t tag) const
{
    return object ? object->getDataElement(tag) : nullptr;
}

// The applet is non-null whenever an object was found, so testing the object is enough.
bool CGSCCardProfile::RemoveObject(std::uint16_t oid)
{
    CGSCSrvApplet* applet = nullptr;
    CGSCObject* object = getObject(oid, &applet);
    return object && applet->removeObject(object);
}

// getDataElement accepts a null object and then returns null, so a non-null element also proves
// that the object exists.
bool CGSCCardProfile::RemoveDataElement(std::uint16_t oid, std::uint8_t tag)
{
    CGSCObject* object = getObject(oid);
    CGSCDataElement* element = getDataElement(object, tag);
    return element && object->elements.remove(element);
}

// Returns straight after a removal, because erasing from the list invalidates the iterators of the
// loop around it. Access-control applets are not matched.
bool CGSCCardProfile::RemoveApplet(const scu::BlobEx& aid)
{
    for (const auto& aca : acas)
        for (const auto& srv : aca->srvApplets)
            if (srv->instanceAid == aid) {
                aca->removeSrvApplet(srv.get());
                return true;
            }
    for (const auto& other : nonGscApplets)
        if (other->instanceAid == aid)
            return nonGscApplets.remove(other.get());
    return false;
}

bool CGSCCardProfile::isSrvAppletPresent(const scu::BlobEx& aid) const { return getSrvApplet(aid) != nullptr; }

void CGSCCardProfile::AllocAddObjects(const CDataModel& model)
{
    CGSCACApplet* aca = getDefaultACA();
    if (!aca)
        return;
    // Containers of data models that this model does not check go.
    for (const auto& srv : aca->srvApplets) {
        // Collected first and removed afterwards, since removing inside the loop would invalidate
        // its iterators.
        std::vector<const CGSCObject*> gone;
        for (const auto& object : srv->objects) {
            if (!object->fromDataModel)
                continue;
            const CGSCObject* wanted = nullptr;
            for (const auto& candidate : model.objects)
                if (candidate->oid == object->oid && candidate->checked)
                    wanted = candidate.get();
            // A container whose model entry now names another applet is removed here too; the
            // second pass creates it again under that applet.
            if (!wanted || wanted->applicationId != srv->getAppletId())
                gone.push_back(object.get());
        }
        for (const CGSCObject* object : gone)
            srv->removeObject(object);
    }
    for (const auto& candidate : model.objects) {
        if (!candidate->checked)
            continue;
        const scu::BlobEx aid = AidOf(rid, candidate->applicationId);
        CGSCSrvApplet* srv = getSrvApplet(aid);
        if (!srv) {
            srv = new CGSCSrvApplet;
            srv->instanceAid = aid;
            srv->name = model.name;
            aca->addSrvApplet(srv);
        }
        // An object already there is reused whatever its origin, so one that did not come from a
        // data model keeps its own settings but has its elements replaced below.
        CGSCObject* object = srv->getObject(candidate->oid);
        if (!object) {
            object = new CGSCObject(*candidate);
            // The copy is deep and brings unchecked elements with it, so they are dropped and the
            // list is built again.
            object->elements.clear();
            object->fromDataModel = true;
            srv->addObject(object);
        }
        // Exactly the checked elements, in the model's order.
        CLinkedList<CGSCDataElement> elements;
        for (const auto& element : candidate->elements)
            if (element->checked) {
                // An element already in the object wins over the model's, which keeps its length.
                // It has to be copied before the assignment below destroys the old list.
                const CGSCDataElement* present = object->getDataElement(element->tag);
                elements.add(new CGSCDataElement(present ? *present : *element));
            }
        object->elements = std::move(elements);
    }
    // Service applets that the model's containers left empty go.
    std::vector<CGSCSrvApplet*> empty;
    for (const auto& srv : aca->srvApplets)
        if (srv->objects.empty() && srv.get() != getDefaultPkiSrvApplet())
            empty.push_back(srv.get());
    for (CGSCSrvApplet* srv : empty)
        aca->removeSrvApplet(srv);
}

// Overwrites the first five bytes of each AID and keeps the rest: with rid A0 00 00 00 79, A0 00
// 00 01 16 DB 00 becomes A0 00 00 00 79 DB 00. An AID shorter than five bytes is left alone.
void CGSCCardProfile::setCorrectAidAndOid()
{
    auto fix = [&](scu::BlobEx& aid) {
        if (aid.size() >= kRidLength)
            std::copy(rid.begin(), rid.begin() + static_cast<long>(std::min(rid.size(), kRidLength)), aid.begin());
    };
    for (const auto& aca : acas) {
        fix(aca->instanceAid);
        for (const auto& srv : aca->srvApplets)
            fix(srv->instanceAid);
    }
    for (const auto& other : nonGscApplets)
        fix(other->instanceAid);
}

int CGSCCardProfile::getInstanceSizeForACA(const CGSCACApplet& applet) const
{
    int size = 128;
    // Each PIN needs room for its current value and its history: one policy with 8 bytes and a
    // history of 3 gives 128 + 32 + 8 * 4 = 192.
    for (const auto& pin : applet.pins)
        size += 32 + pin->allocatedPinSize * (1 + pin->allocatedHistorySize);
    return size;
}

int CGSCCardProfile::getInstanceSizeForSrv(const CGSCSrvApplet& applet) const
{
    return 128 + 16 * static_cast<int>(applet.objects.size());
}

} // namespace gscinit
