// The card interface object library "vrlCCci" (namespace RUDEdi): the card
// object over the card library, its collections and the PIN policy.
#pragma once

#include "cardobjects/IOPLib.h"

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

// The number of objects of one kind on the card.
class Collection : public QObject {
    Q_OBJECT
    Q_PROPERTY(int Count READ Count)

public:
    explicit Collection(int count) : m_count(count) {}
    std::int32_t Count() const { return m_count; }

private:
    std::int32_t m_count;
};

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
    // "Certificates", "Containers", "DataObjects", "PrivateKeys", "PublicKeys".
    virtual std::int32_t CountOf(const QString& kind) = 0;

    // Tests: the named member raises this error number from now on.
    void RaiseOn(const QString& member, long number) { m_raises[member] = number; }

public slots:
    // True when the card in the named reader is now connected.
    virtual bool Connect(const QString& reader) = 0;
    // True also for an unconnected object.
    virtual bool Disconnect() = 0;
    virtual void Refresh() = 0;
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

    QObject* IOPCard() { m_keptIop = GetIOPCard(); return m_keptIop.get(); }
    QObject* PinPolicy() { m_keptPolicy = GetPinPolicy(); return m_keptPolicy.get(); }
    QObject* Certificates() { return Kept("Certificates"); }
    QObject* Containers() { return Kept("Containers"); }
    QObject* DataObjects() { return Kept("DataObjects"); }
    QObject* PrivateKeys() { return Kept("PrivateKeys"); }
    QObject* PublicKeys() { return Kept("PublicKeys"); }

protected:
    // Raises the error set by RaiseOn for the member.
    void Enter(const char* member) const;

private:
    QObject* Kept(const QString& kind);

    std::map<QString, long> m_raises;
    IOPLib::CardPtr m_keptIop;
    PinPolicyPtr m_keptPolicy;
    std::map<QString, std::shared_ptr<Collection>> m_keptCollections;
};
using CardPtr = std::shared_ptr<Card>;

using CardFactory = std::function<CardPtr()>;
CardPtr CreateCard();
CardFactory SetCardFactory(CardFactory factory);
CardPtr CreateRealCard();

} // namespace RUDEdi
