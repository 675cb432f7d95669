// The Java-card personalisation of the second applet generation: the pieces
// of the run that tests reach on their own (install parameter blocks,
// instance sizes, load-file versions, the settings it reads) and the run's
// state, which the PIN phase continues.
#pragma once

#include "vrlZeph/ProfileRecord.h"
#include "vrlZeph/cRegistry.h"

#include "cardobjects/IOPLib.h"
#include "cardobjects/RUDEdi.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>

namespace vrlZeph {

class Zeph;

namespace javaperso {

// HKLM key of the editor's settings and its personalisation-PIN value.
inline constexpr const char* kSettingsKey = kZephSettingsKey;
inline constexpr const char* kPersoPinValue = "PersoPIN";
inline constexpr const char* kDefaultPersoPin = "90817263";
// HKLM key whose subkey, named after the card, holds the card's "Properties".
inline constexpr const char* kCardCapabilityKey = "SOFTWARE\\Vorlent\\Videvov\\SmartCards\\";

// The personalisation PIN of the Java cards: DefaultPinSetting of
// kPersoPinValue, else the default.
QString PersonalisationPin();

// True when the card's "Properties" (REG_BINARY, at least 3 bytes) has bit
// 0x10 in its byte 2: the card takes no instance sizes. Any failure: False.
bool CardTakesNoSizes(const QString& cardName);

// A load file's version: byte 11 x 100 + byte 10; bytes past the file read 0.
std::int16_t LoadFileVersion(const QByteArray& file);
// "MM.mm" of bytes 11 and 10, in hex.
QString LoadFileVersionText(const QByteArray& file);
// The first bytes of a load file (at most count); error 53 when it cannot be opened.
QByteArray ReadLoadFile(const QString& path, qint64 count = -1);

// The install parameter blocks and sizes. A value that does not fit its
// byte, its 2-byte field or a signed 16-bit product raises error 6.
QByteArray PinManagerBlock(const ProfileRecord& profile, const QString& persoPin, std::int16_t pinVersion);
std::int32_t PinManagerSize(const QByteArray& block, std::int16_t pinVersion, bool noSizes);
QByteArray PkiBlock(const ProfileRecord& profile, bool supports2048);
std::int32_t PkiSize(const ProfileRecord& profile, std::int16_t pkiVersion, bool noSizes);
// users: the number in the logon-user box.
QByteArray GinaBlock(std::int16_t users);
std::int32_t GinaSize(std::int16_t users, bool noSizes);
// The first generation's PKI block (26 bytes, the personalisation PIN at 18)
// and the sizes of its two instances (signed 16-bit; error 6 beyond).
QByteArray PkiBlock1(const ProfileRecord& profile, const QString& persoPin);
std::int16_t PkiSize1(const ProfileRecord& profile, const QByteArray& block);
std::int16_t GinaSize1(std::int16_t users);
// The leading number of the logon-user box as a signed 16-bit integer.
std::int16_t GinaUsers(const QString& boxText);

// A PIN the card refused for its policy (64 04, 64 05, 64 06: a character
// class, a class minimum, repeated characters), as the card objects raise it
// through the card library or straight from the card.
bool IsPinPolicyRefusal(long number);

// The state of one run, from its start to its end in the PIN phase.
struct Run {
    QString persoPin;
    QString userPin, unblockPin;               // read at the PKI's turn, for the PIN phase; wiped
    bool savedProfileChanged = false;
    QString stepTitle, stepError;               // of the card-error box
    IOPLib::CardPtr iop;
    IOPLib::LoaderPtr loader;
    QByteArray auth, mac, kek;
    int session = 0;
    bool noSizes = false;
    std::int16_t pkiVersion = 0, pinVersion = 0;
    bool firstGeneration = false;
    bool begun = false;         // the run's transaction on the I/O object was begun
    bool instanceMade = false;  // an instance holding the personalisation PIN is on the card
    bool cleanedUp = false;     // the clean-up of the instances ran

    ~Run();
};

// A card operation of the run: its result, or onCardError after the
// card-error box when it raised one of the answered card errors. Other
// errors pass through.
bool CardStep(Zeph& cv, Run& run, const std::function<bool()>& operation, bool onCardError);
// Status "", m_bProfileChanged restored, then the final steps.
void ClosingSteps(Zeph& cv, const Run& run);
// Normal pointer and ButtonConnect(True).
void FinalSteps(Zeph& cv);
// After an error left the run (a pulled card, say): the session and every
// transaction of the run's I/O object end, the write events, progress and
// status are cleared, the control's transactions end, then the final steps.
void UnwindRun(Zeph& cv, Run& run);

// The run's error box (title "Zeph -Personalize Card").
void RunErrorBox(Zeph& cv, const QString& text);
// The bytes of a hex text.
QByteArray AidBytes(const QString& hex);

// The PIN phase of the run's generation, entered with the I/O object's
// transaction open; it ends the run.
void PinPhase(Zeph& cv, Run& run);
// The clean-up of the run's generation that ends with the control
// reconnected, the Personalize tab and status "".
void CleanUpAndReconnect(Zeph& cv, Run& run);

// On connection to a Java card that the card library opens: whether a run
// left it unfinished. Cleared: the personalisation PIN still verified, and
// the unblock, user and personalisation PINs were invalidated, in that order,
// so that nothing the run set stays valid. NoUserPin: the card has no user
// PIN (a run that stopped before it, or a card cleared before). A card that
// cannot be asked answers No.
enum class Unfinished { No, Cleared, NoUserPin };
Unfinished ClearUnfinishedRun(RUDEdi::Card& card);

} // namespace javaperso
} // namespace vrlZeph
