// The profile the tests build in code.
#pragma once

#include "gscinit/CardProfile.h"

#include <string>

namespace gscinit {

inline // A profile with a PUK, the first data model's two checked generic
// containers, three PKI containers and API spaces.
CGSCCardProfile BuiltProfile(const CDataModelSet& models)
{
    CGSCCardProfile profile;
    profile.cardLabel = "Perso test card";
    profile.apiSettingsPresent = true;
    profile.publicSpace = 600;
    profile.privateSpace = 400;
    profile.publicROSpace = 100;
    CGSCACApplet* aca = profile.getDefaultACA();
    aca->addPin(new CGSCPinPolicy);
    auto* puk = new CGSCPinPolicy;
    puk->kind = 1;
    puk->addPinForPuk(0);
    aca->addPin(puk);
    aca->enforcePinProtection = true;
    aca->maxSecureMessagingSessions = 4;
    CGSCSrvApplet* pki = profile.getDefaultPkiSrvApplet();
    for (int n = 1; n <= 3; ++n) {
        auto* object = new CGSCObject(otPki, 10, 1500, true, CGSCCardProfile::getDefaultPkiAcrs(),
                                      CGSCCardProfile::getDefaultPkiOid(n));
        object->name = "Pki Object instance number " + std::to_string(n);
        pki->addObject(object);
    }
    CDataModel& model = *models.getDataModelById(1);
    model.getObject(3)->checked = false; // its PKI container
    profile.AllocAddObjects(model);
    profile.dataModelId = 1;
    return profile;
}

} // namespace gscinit
