// A personalisation profile: what a blank GSC-IS card becomes. Read from and
// written to profile XML files (schema in schema/profile.xsd); PINs and keys
// are never part of a profile.
#pragma once

#include "gscinit/DataModel.h"
#include "gscinit/ProfileItems.h"

#include <string>

namespace gscinit {

struct CProfileDefaultData {
    static const scu::BlobEx sblbACInstanceAID; // A0 00 00 01 16 41 43 01
    static const scu::BlobEx sblbGSCRID;        // A0 00 00 01 16
    static const scu::BlobEx sblbCACRID;        // A0 00 00 00 79
    static const scu::BlobEx sblbPkiAppletId;   // DB 00: the card-edge applet of the key containers
};

class CGSCCardProfile {
public:
    // The default access-control applet (no policies) with the PKI service
    // applet and no containers, the GSC-IS RID.
    CGSCCardProfile();

    // Reader: false for a file that is missing or not a profile (the profile
    // is then unchanged).
    bool initFromDom(const std::string& path);
    // Writer: false when the file cannot be written.
    bool RenderToDom(const std::string& path) const;
    // Every applet AID begins with the profile's RID.
    void setCorrectAidAndOid();

    // Builder.
    bool isPUKEnabled() const { return getPUK() != nullptr; }
    bool isSecureMsgSessionEnabled() const;
    // 0, or the violation code of the PIN; 19 when the profile has no such policy.
    int ValidatePIN(const scu::Blob& pin) const;
    int ValidatePUK(const scu::Blob& puk) const;

    CGSCACApplet* getDefaultACA() const { return acas.first(); }
    CGSCSrvApplet* getDefaultPkiSrvApplet() const;
    CGSCPinPolicy* getUserPIN() const;
    CGSCPinPolicy* getPUK() const;
    const scu::BlobEx& getRid() const { return rid; }
    void setRid(const scu::BlobEx& value) { rid = value; }
    std::uint8_t getPkiCount() const;
    static std::uint16_t getDefaultPkiOid(int n) { return static_cast<std::uint16_t>(0x0100 + n); }
    static CAccessRules getDefaultPkiAcrs() { return {0, 6, 6, 6, 6}; }
    // Any applet's object of the OID; the applet that holds it in *applet.
    CGSCObject* getObject(std::uint16_t oid, CGSCSrvApplet** applet = nullptr) const;
    CGSCObject* getObject(const CGSCSrvApplet* applet, std::uint16_t oid) const;
    CGSCDataElement* getDataElement(const CGSCObject* object, std::uint8_t tag) const;
    bool RemoveObject(std::uint16_t oid);
    bool RemoveDataElement(std::uint16_t oid, std::uint8_t tag);
    // A service or non-GSC applet.
    bool RemoveApplet(const scu::BlobEx& aid);
    bool isSrvAppletPresent(const scu::BlobEx& aid) const;
    bool isObjectPresent(std::uint16_t oid) const { return getObject(oid) != nullptr; }
    CGSCSrvApplet* getSrvApplet(const scu::BlobEx& aid) const;
    // The containers of the model: exactly its checked objects, each with
    // exactly its checked elements, in service applets of the model's
    // applet ids; containers of other data models go.
    void AllocAddObjects(const CDataModel& model);
    // PKI containers of that key size.
    std::uint8_t getNumKeys(int bits) const;
    // Approximate card bytes of an applet instance.
    int getInstanceSizeForACA(const CGSCACApplet& applet) const;
    int getInstanceSizeForSrv(const CGSCSrvApplet& applet) const;

    scu::BlobEx rid;
    std::uint8_t dataModelId = 0;
    std::string cardLabel;
    bool apiSettingsPresent = false;
    std::uint16_t publicSpace = 0;
    std::uint16_t privateSpace = 0;
    std::uint16_t publicROSpace = 0;
    std::uint16_t privateROSpace = 0;
    bool protectedMode = false;
    bool keysOnCard = false;
    bool pkcs11Enabled = true;
    bool cryptoApiEnabled = true;
    CLinkedList<CGSCACApplet> acas;
    CLinkedList<CNonGscApplet> nonGscApplets;
};

using CCardProfileBuilder = CGSCCardProfile;
using CGSCCardProfileReader = CGSCCardProfile;
using CGSCCardProfileWriter = CGSCCardProfile;

} // namespace gscinit
