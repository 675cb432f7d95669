// The card interface object library "vrlCCci" (namespace RUDEdi): the card
// object over the card library, its collections and the PIN policy.
#pragma once

#include "cardobjects/IOPLib.h"
#include "cardobjects/RUDEdiObjects.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

namespace RUDEdi {

inline constexpr const char* kSource = "RUDEdi";
inline constexpr const char* kCardClsid = "D0A37A50-7F42-42BD-988B-E6C4F6FC50C1";
inline constexpr const char* kCardIid = "A6F7CC74-7CBE-4873-B1C6-0B8ACC8479AD";
inline constexpr const char* kPinPolicyIid = "74C80C07-90F2-4C76-83EC-B3550D534874";

// Error numbers of the card object besides PC/SC codes.
inline constexpr long kUserPinNeeded = 5000;       // "The user PIN must be verified first."
inline constexpr long kDeviceError = 57;           // a card gone silent (LastError.Code 121)
// 32-bit numbers, as the error's number holds them (negative).
inline constexpr long kCardRefusalBase = static_cast<std::int32_t>(0x80040000U); // + SW1SW2
inline constexpr long kCardLibraryBase = static_cast<std::int32_t>(0x80041000U); // + the card library's cause
inline constexpr long kIoLayerBase = static_cast<std::int32_t>(0x80042000U);     // + the card I/O layer's own cause

// The rules of one PIN; SelectPin (0 user, 2 unblock) reads them.
class PinPolicy : public QObject {
    Q_OBJECT
    Q_PROPERTY(int MinLength READ MinLength WRITE SetMinLength)
    Q_PROPERTY(int MaxLength READ MaxLength WRITE SetMaxLength)
    Q_PROPERTY(int RepeatLimit READ RepeatLimit WRITE SetRepeatLimit)
    Q_PROPERTY(int HistoryLength READ HistoryLength WRITE SetHistoryLength)
    Q_PROPERTY(bool ChangeAllowed READ ChangeAllowed WRITE SetChangeAllowed)
    Q_PROPERTY(int UnblockCount READ UnblockCount WRITE SetUnblockCount)
    Q_PROPERTY(int AllowedClasses READ AllowedClasses WRITE SetAllowedClasses)
    Q_PROPERTY(int Flags READ Flags WRITE SetFlags)
    Q_PROPERTY(QStringList Description READ Description)

public:
    virtual std::int32_t MinLength() = 0;
    virtual std::int32_t MaxLength() = 0;
    virtual std::int32_t RepeatLimit() = 0;
    virtual std::int32_t HistoryLength() = 0;
    virtual bool ChangeAllowed() = 0;
    virtual std::int32_t UnblockCount() = 0;
    virtual std::int32_t AllowedClasses() = 0;
    virtual std::int32_t Flags() = 0;
    virtual QStringList Description() = 0;

    // Kept until Write; a card whose policy cannot change raises
    // 0x80041000 + the card library's read-only cause.
    virtual void SetMinLength(std::int32_t value) = 0;
    virtual void SetMaxLength(std::int32_t value) = 0;
    virtual void SetRepeatLimit(std::int32_t value) = 0;
    virtual void SetHistoryLength(std::int32_t value) = 0;
    virtual void SetChangeAllowed(bool value) = 0;
    virtual void SetUnblockCount(std::int32_t value) = 0;
    virtual void SetAllowedClasses(std::int32_t value) = 0;
    virtual void SetFlags(std::int32_t value) = 0;

public slots:
    virtual void SelectPin(int number) = 0;
    // Pair index 0..7: the class mask, and the minimum count of that class.
    virtual std::int32_t RequiredClasses(int index, bool minimum) = 0;
    virtual void Write() = 0;
    // At most 16 numbers: pairs of class mask and minimum, the rest 0 (a
    // pair with a zero mask or minimum is no requirement); kept until Write.
    // An odd count or more than 16 raises 5, a number outside 0..255 380.
    virtual void SetRequiredClasses(const QVariantList& entries) = 0;
};
using PinPolicyPtr = std::shared_ptr<PinPolicy>;

// A card object: new ones are unconnected.
class Card : public QObject {
    Q_OBJECT
    Q_PROPERTY(int State READ State)
    Q_PROPERTY(QString Label READ Label WRITE SetLabel)
    Q_PROPERTY(int PrivateFreeSpace READ PrivateFreeSpace)
    Q_PROPERTY(int PublicFreeSpace READ PublicFreeSpace)
    Q_PROPERTY(int PrivateTotalSpace READ PrivateTotalSpace)
    Q_PROPERTY(int PublicTotalSpace READ PublicTotalSpace)
    Q_PROPERTY(bool IsPersonalized READ IsPersonalized)
    Q_PROPERTY(bool CryptoAPIEnabled READ CryptoAPIEnabled)
    Q_PROPERTY(bool PKCS11Enabled READ PKCS11Enabled)
    Q_PROPERTY(bool KeyGenOnCard READ KeyGenOnCard)
    Q_PROPERTY(bool ProtectedMode READ ProtectedMode)
    Q_PROPERTY(int PersoCheck READ PersoCheck)
    Q_PROPERTY(std::int16_t MaxPinLength READ MaxPinLength)

public:
    // 1 when the object holds no card of the card library (unconnected, or
    // a card without the suite's layout), or its card no longer answers as at
    // connect (removed, reset, gone): the caller makes a new object; else 0.
    virtual std::int32_t State() const = 0;
    virtual QString Label() = 0;
    virtual void SetLabel(const QString& label) = 0;
    // Bytes: private zones 2 + 4, public 1 + 3; the fixed format answers 0.
    // A private figure before the user PIN raises 5000.
    virtual std::int32_t PrivateFreeSpace() = 0;
    virtual std::int32_t PublicFreeSpace() = 0;
    virtual std::int32_t PrivateTotalSpace() = 0;
    virtual std::int32_t PublicTotalSpace() = 0;
    // The suite's layout is on the card.
    virtual bool IsPersonalized() = 0;
    virtual bool CryptoAPIEnabled() = 0;
    virtual bool PKCS11Enabled() = 0;
    virtual bool KeyGenOnCard() = 0;
    // Changes need the user PIN.
    virtual bool ProtectedMode() = 0;
    // 1: the layout is there but the card library cannot open it.
    virtual std::int32_t PersoCheck() = 0;
    virtual std::int16_t MaxPinLength() = 0;
    virtual IOPLib::CardPtr GetIOPCard() = 0;
    virtual PinPolicyPtr GetPinPolicy() = 0;
    // The collection of one kind: "Certificates", "Containers" (in the card
    // library's container order), "DataObjects", "PrivateKeys", "PublicKeys",
    // and "HomelessCertificates", "HomelessPublicKeys", "HomelessPrivateKeys"
    // (the objects that no key pair refers to). Kept until Refresh or Clear.
    CollectionPtr CollectionOf(const QString& kind);

    // Tests: the named member raises this error number from now on.
    void RaiseOn(const QString& member, long number) { m_raises[member] = number; }

public slots:
    // True when the card in the named reader is now connected.
    virtual bool Connect(const QString& reader) = 0;
    // True also for an unconnected object.
    virtual bool Disconnect() = 0;
    // Drops what the card library and this object keep of the card, so that
    // the next collection reads the card again.
    virtual void Refresh() = 0;
    // Deletes every digital credential of the card.
    virtual void Clear() = 0;
    // pinNumber 0 user, 1 personalisation, 2 unblock. A refused PIN answers
    // False; one the card cannot take raises 0x8010002A.
    virtual bool VerifyPin(const QString& pin, int pinNumber = 0) = 0;
    virtual bool ChangePin(const QString& oldPin, const QString& newPin) = 0;
    virtual bool UnblockPin(const QString& unblockPin, const QString& newPin) = 0;
    // Sets PIN number to pin (after the PIN, its unblocking PIN or the
    // transport key); mode is the card library's PIN state to keep with it.
    virtual bool SetPin(int number, const QString& pin, int mode) = 0;
    // Sets PIN number to the card library's empty initial state.
    virtual bool InvalidatePin(int number) = 0;
    // The card library's PIN status (1: the initial PIN is set).
    virtual std::int32_t PinStatus(int number) = 0;
    // Changes the unblock PIN (PIN 2) from current to newPin. A refused
    // current PIN answers False; one the card cannot take raises 0x8010002A.
    // By default (an object without it) it raises 438.
    virtual bool ChangeUnblockPin(const QString& current, const QString& newPin);

    QObject* IOPCard() { m_keptIop = GetIOPCard(); return m_keptIop.get(); }
    QObject* PinPolicy() { m_keptPolicy = GetPinPolicy(); return m_keptPolicy.get(); }
    QObject* Certificates() { return CollectionOf("Certificates").get(); }
    QObject* Containers() { return CollectionOf("Containers").get(); }
    QObject* DataObjects() { return CollectionOf("DataObjects").get(); }
    // Its Refresh drops the card library's cache and the list.
    QObject* PrivateKeys() { return CollectionOf("PrivateKeys").get(); }
    QObject* PublicKeys() { return CollectionOf("PublicKeys").get(); }
    QObject* HomelessCertificates() { return CollectionOf("HomelessCertificates").get(); }
    QObject* HomelessPublicKeys() { return CollectionOf("HomelessPublicKeys").get(); }
    QObject* HomelessPrivateKeys() { return CollectionOf("HomelessPrivateKeys").get(); }

protected:
    // Raises the error set by RaiseOn for the member.
    void Enter(const char* member) const;
    // What reads the objects of a kind (named as in CollectionOf), and what
    // drops the card library's cache; both may outlive this object.
    virtual std::function<Collection::Objects()> Loader(const QString& kind) = 0;
    virtual std::function<void()> CacheDropper() = 0;
    // Forgets the kept collections (those handed out keep their objects).
    void DropCollections() { m_keptCollections.clear(); }
    // Counts the deletions of the card's objects; a kept collection reads the
    // card again after one.
    const std::shared_ptr<std::uint64_t>& Changes() const { return m_changes; }

private:
    std::map<QString, long> m_raises;
    IOPLib::CardPtr m_keptIop;
    PinPolicyPtr m_keptPolicy;
    std::map<QString, CollectionPtr> m_keptCollections;
    std::shared_ptr<std::uint64_t> m_changes = std::make_shared<std::uint64_t>(0);
};
using CardPtr = std::shared_ptr<Card>;

using CardFactory = std::function<CardPtr()>;
CardPtr CreateCard();
CardFactory SetCardFactory(CardFactory factory);
CardPtr CreateRealCard();

} // namespace RUDEdi
