// What the card page draws of a GSC-IS card: its type, the objects its
// capability container lists with their records and sizes, its registered
// data model, and an estimate of the GSC-IS system's own bytes.
#pragma once

#include "CardTypeInfo.h"

#include "gscinit/ProfileItems.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <map>

namespace gscp {
class CGscCard;
}

// The progress receiver of CCardSpaceModel::LoadCard.
class ReadStatusProgress {
public:
    enum Event { evLoadingStarted = 1, evObjectReadingStarted = 2, evLoadingFinished = 3, evObjectHandled = 4 };

    virtual ~ReadStatusProgress() = default;
    virtual void SetStepCount(int count) = 0;
    virtual void ReportEvent(int code) = 0;
};

class CCardSpaceModel {
public:
    static constexpr int kSystemBaseSize = 17187;

    CCardSpaceModel() = default;
    virtual ~CCardSpaceModel() = default;

    // Fills the whole model; false when the card has no capability container
    // or its object list cannot be read.
    bool LoadCard(gscp::CGscCard& card, ReadStatusProgress* progress);
    bool ReadCardObjects(gscp::CGscCard& card, ReadStatusProgress* progress);
    // The data model of that number from the "DataModel" setting's file, else
    // "datamodel.xml" in the working folder; false when there is none.
    bool LoadDataModel(std::uint8_t number);

    // Bytes of the GSC-IS structures for the objects read by the last LoadCard.
    int ComputeSystemOverhead() const;
    static int SystemBaseSize() { return kSystemBaseSize; }
    bool IsDataModelObject(const QString& key) const;
    static bool IsMakerContainerId(const QString& key);

    // The PIN check before the size reads of an object of an applet of type
    // 5; empty: CMyApp::VerifyPin.
    void SetPinVerifier(std::function<bool()> verifier) { m_verifyPin = std::move(verifier); }

    CCardTypeInfo m_cardType;
    std::uint8_t m_dataModelNumber = 0;
    QString m_dataModelName;
    QStringList m_dataModelObjects;
    std::map<QString, gscinit::CGSCObject> m_dataObjects;
    std::map<QString, gscinit::CGSCObject> m_keyObjects;

private:
    bool VerifyPin() const;

    std::function<bool()> m_verifyPin;
};

// 169, 233, 297 and 553 bytes for keys of 512, 768, 1024 and 2048 bits, else 0.
int KeyOverhead(int keyBits);
