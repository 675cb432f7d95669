/*
 * Implements the card object over two layers: the card I/O connection and, where the card's layout
 * can be opened, the card library's handle on top of it. Connect builds both into one shared
 * Connection; members then check for a simulated error, require the layer they need and run the
 * card work inside Guard, which turns library exceptions into numbered errors. PIN commands take a
 * separate path that tells a refused PIN from a failure. Collections and loaders can outlive the
 * object, so they capture handles or weak references instead of the object itself. The factory at
 * the end decides which implementation callers receive.
 */
#include "cardobjects/RUDEdi.h"

#include "CardObjects.h"
#include "Connection.h"
#include "Errors.h"

#include "ax/Error.h"
#include "cci/AppletEdge.h"
#include "cci/Certificate.h"
#include "cci/Container.h"
#include "cci/DataObject.h"
#include "cci/Errors.h"
#include "cci/FileCard.h"
#include "cci/Pin.h"
#include "cci/PinPolicy.h"
#include "cci/PrivateKey.h"
#include "cci/PublicKey.h"
#include "iop/IOP.h"
#include "scu/SecureArray.h"

#include <functional>
#include <initializer_list>

namespace RUDEdi {

// Members call this before they check the connection, so an error set by RaiseOn appears on an
// unconnected object too. Without an entry for the name it does nothing.
void Card::Enter(const char* member) const
{
    auto it = m_raises.find(member);
    if (it != m_raises.end())
        throw ax::RuntimeError(it->second, kSource, "Simulated failure");
}

namespace {

using cardobjects::detail::Connection;
using cardobjects::detail::ConnectionPtr;
using cardobjects::detail::Guard;
using cardobjects::detail::Convert;
using cardobjects::detail::Converted;
using cardobjects::detail::Success;
using cardobjects::detail::kPinUnusable;

// Holds the replaceable factory; an empty function means the real card. Being created at first
// use, it is ready even when another static's initialiser asks for it, and as it is never
// destroyed, late calls at exit still find it.
CardFactory& Factory()
{
    static CardFactory* factory = new CardFactory; // lives as long as the process
    return *factory;
}

[[noreturn]] void NotConnected() { throw ax::RuntimeError(91, kSource, "The card object is not connected."); }

// Converts to UTF-8, so the length limits further down count bytes, not characters: four
// characters of which one is an accented letter can give 5 bytes.
scu::SecureBytes PinBytes(const QString& pin)
{
    QByteArray utf8 = pin.toUtf8();
    scu::SecureBytes bytes(reinterpret_cast<const unsigned char*>(utf8.constData()),
                           static_cast<std::size_t>(utf8.size()));
    // Wipes the temporary UTF-8 copy before its memory is released. The caller's QString keeps its
    // text.
    utf8.fill('\0');
    return bytes;
}

// Works on one selected policy at a time: getters read it, setters change it in memory and Write
// sends it to the card. Write acts on the policy selected at that moment, so finish one PIN with
// Write before calling SelectPin for the other.
class RealPinPolicy final : public PinPolicy {
public:
    // Selecting the user PIN here gives m_policy a value before any getter dereferences it without
    // a check. If the read fails, the constructor throws and no half-made object is left.
    explicit RealPinPolicy(cci::CCardHandle card) : m_card(std::move(card)) { SelectPin(0); }

    std::int32_t MinLength() override { return Field(m_policy->MinLength()); }
    std::int32_t MaxLength() override { return Field(m_policy->MaxLength()); }
    std::int32_t RepeatLimit() override { return Field(m_policy->MaxRepeat()); }
    std::int32_t HistoryLength() override { return Field(m_policy->HistoryLength()); }
    bool ChangeAllowed() override { return m_policy->ChangeAllowed(); }
    std::int32_t UnblockCount() override { return Field(m_policy->UnblockLimit()); }
    std::int32_t AllowedClasses() override { return Field(m_policy->AllowedClasses()); }
    std::int32_t Flags() override { return m_policy->Flags(); }
    QStringList Description() override
    {
        QStringList lines;
        for (const std::string& line : m_policy->DescribeA())
            lines << QString::fromStdString(line);
        return lines;
    }

    void SetMinLength(std::int32_t value) override { Set([&] { m_policy->SetMinLength(Unsigned(value)); }); }
    void SetMaxLength(std::int32_t value) override { Set([&] { m_policy->SetMaxLength(Unsigned(value)); }); }
    void SetRepeatLimit(std::int32_t value) override { Set([&] { m_policy->SetMaxRepeat(Unsigned(value)); }); }
    void SetHistoryLength(std::int32_t value) override { Set([&] { m_policy->SetHistoryLength(Unsigned(value)); }); }
    void SetChangeAllowed(bool value) override { Set([&] { m_policy->SetChangeAllowed(value); }); }
    void SetUnblockCount(std::int32_t value) override { Set([&] { m_policy->SetUnblockLimit(Unsigned(value)); }); }
    void SetAllowedClasses(std::int32_t value) override
    {
        Set([&] { m_policy->SetAllowedClasses(Unsigned(value)); });
    }
    void SetFlags(std::int32_t value) override
    {
        // The library takes the flags as one byte. Without the check, 256 would be narrowed to 0
        // and clear every flag.
        if (value < 0 || value > 0xFF)
            throw ax::RuntimeError(380, kSource);
        Set([&] { m_policy->SetFlags(static_cast<std::uint8_t>(value)); });
    }

    void SelectPin(int number) override
    {
        if (number != 0 && number != 2)
            throw ax::RuntimeError(5, kSource, "PIN number 0 (user) or 2 (unblock) expected.");
        // Both policies hang on PIN 0: number 2 picks its unblock policy, not the policy of a PIN
        // object 2. m_policy is replaced only after Read has succeeded, so a failed selection
        // leaves the earlier one in use.
        Guard(kSource, true, nullptr, [&] {
            cci::CPinHandle pin = m_card->Pin(0);
            cci::CPinPolicyHandle policy = number == 0 ? pin->Policy() : pin->UnblockPolicy();
            policy->Read();
            m_policy = policy;
        });
    }

    std::int32_t RequiredClasses(int index, bool minimum) override
    {
        if (index < 0 || index > 7)
            throw ax::RuntimeError(9, kSource);
        // The library's list holds only the stated requirements, while callers may ask for all 8
        // slots. With two requirements, indexes 0 and 1 answer from the list and 2 to 7 answer 0.
        const cci::CPinClassRequirements requirements = m_policy->ClassRequirements();
        if (static_cast<std::size_t>(index) >= requirements.size())
            return 0;
        const auto& r = requirements[static_cast<std::size_t>(index)];
        return Field(minimum ? r.Minimum : r.Classes);
    }

    void Write() override { Guard(kSource, true, nullptr, [&] { m_policy->Write(); }); }

    void SetRequiredClasses(const QVariantList& entries) override
    {
        if (entries.size() % 2 || entries.size() > 16)
            throw ax::RuntimeError(5, kSource, "Up to 8 pairs of class mask and minimum.");
        // Collected locally and handed over after the loop, so a bad entry late in the list leaves
        // the policy as it was. An empty list hands over an empty set of requirements.
        cci::CPinClassRequirements requirements;
        for (qsizetype i = 0; i < entries.size(); i += 2) {
            bool maskOk = false, minimumOk = false;
            const int mask = entries[i].toInt(&maskOk), minimum = entries[i + 1].toInt(&minimumOk);
            if (!maskOk || !minimumOk || mask < 0 || mask > 0xFF || minimum < 0 || minimum > 0xFF)
                throw ax::RuntimeError(380, kSource);
            // A pair with a zero on either side is dropped: the entries 1, 2, 4, 0 give one
            // requirement, mask 1 with minimum 2. The pairs after a dropped one move up, so
            // RequiredClasses may show them at a lower index.
            if (mask && minimum)
                requirements.push_back({static_cast<std::uint32_t>(mask), static_cast<std::uint32_t>(minimum)});
        }
        Set([&] { m_policy->SetClassRequirements(std::move(requirements)); });
    }

private:
    // The "not stated" and "unlimited" values stay -2 and -1.
    static std::int32_t Field(std::uint32_t value) { return static_cast<std::int32_t>(value); }
    // The inverse of Field: -1 becomes 0xFFFFFFFF and -2 becomes 0xFFFFFFFE, so the special values
    // survive a read followed by a write. Other negative numbers pass as large unsigned values.
    static std::uint32_t Unsigned(std::int32_t value) { return static_cast<std::uint32_t>(value); }
    void Set(const std::function<void()>& change) { Guard(kSource, false, nullptr, change); }

    cci::CCardHandle m_card;
    cci::CPinPolicyHandle m_policy;
};

// Has three conditions: m_c null (unconnected), m_c set with an empty cci (a card served without
// the card library), and both set. Members that go through Cci() need the third; those that only
// call Require() also work in the second and must test m_c->cci themselves.
class RealCard final : public Card {
public:
    ~RealCard() override { Drop(); }

    std::int32_t State() const override
    {
        if (!m_c || !m_c->cci)
            return 1;
        // The marker saved by Connect tells the same card session from a card that was reset or
        // exchanged since, which the state number alone would not show. Any exception counts as a
        // card that is gone, so State itself raises nothing from these calls.
        try {
            DWORD state = 0, protocol = 0;
            m_c->Card().GetState(state, protocol);
            return state == 6 && m_c->Card().Marker(iop::mtCard) == m_c->cardMarker ? 0 : 1;
        } catch (...) {
            return 1;
        }
    }

    bool Connect(const QString& reader) override
    {
        Enter("Connect");
        // The old connection goes first, so a failed Connect leaves the object unconnected rather
        // than still on the earlier card.
        Drop();
        auto connection = std::make_shared<Connection>();
        Guard(kSource, false, nullptr, [&] {
            connection->own = iop::CIOP::Connect(reader.toStdString());
            connection->cardMarker = connection->own->Marker(iop::mtCard);
            try {
                connection->cci = cci::CCardHandle(cci::Connect(connection->own));
            } catch (const scu::Exception&) {
                // A layout the card library cannot open: the card is served
                // without it (PersoCheck tells).
                if (!connection->own)
                    connection->own = iop::CIOP::Connect(reader.toStdString());
            }
        });
        // Published only once the whole Guard block is through, so no member sees a partly built
        // connection. Its cci may still be empty here, and Connect answers True all the same.
        m_c = std::move(connection);
        return true;
    }

    bool Disconnect() override
    {
        Enter("Disconnect");
        Drop();
        return true;
    }

    QString Label() override
    {
        Enter("Label");
        QString label;
        Guard(kSource, true, nullptr, [&] { label = QString::fromStdString(Cci()->Label()); });
        return label;
    }

    void SetLabel(const QString& label) override
    {
        // Shares the name "Label" with the getter, so one RaiseOn entry makes both reading and
        // writing fail.
        Enter("Label");
        Guard(kSource, true, nullptr, [&] { Cci()->SetLabel(label.toStdString()); });
    }

    std::int32_t PrivateFreeSpace() override { return Space("PrivateFreeSpace", true, true); }
    std::int32_t PublicFreeSpace() override { return Space("PublicFreeSpace", false, true); }
    std::int32_t PrivateTotalSpace() override { return Space("PrivateTotalSpace", true, false); }
    std::int32_t PublicTotalSpace() override { return Space("PublicTotalSpace", false, false); }

    bool IsPersonalized() override
    {
        Enter("IsPersonalized");
        Require();
        // A card gone while its files are looked for raises as every member does.
        bool personalized = false;
        // An opened card library is proof enough of a layout; the files are searched for only
        // without one.
        Guard(kSource, false, nullptr, [&] { personalized = m_c->cci || LayoutPresent(); });
        return personalized;
    }

    bool CryptoAPIEnabled() override { return Flag("CryptoAPIEnabled", &cci::CCard::IsCapiEnabled); }
    bool PKCS11Enabled() override { return Flag("PKCS11Enabled", &cci::CCard::IsPkcs11Enabled); }
    bool KeyGenOnCard() override { return Flag("KeyGenOnCard", &cci::CCard::IsKeyGenerationEnabled); }
    bool ProtectedMode() override { return Flag("ProtectedMode", &cci::CCard::ChangesNeedLogin); }

    std::int32_t PersoCheck() override
    {
        Enter("PersoCheck");
        Require();
        std::int32_t check = 0;
        // Answers 1 in two cases: the library did not open the card although layout files are
        // there, or it did open a native layout that lacks file 0030 or 0031. A blank card, with
        // neither library handle nor layout, answers 0.
        Guard(kSource, false, nullptr, [&] {
            if (!m_c->cci)
                check = LayoutPresent() ? 1 : 0;
            else if (IsNativeFileSystemLayout() && !ZoneFilesPresent())
                check = 1;
        });
        return check;
    }

    std::int16_t MaxPinLength() override
    {
        Enter("MaxPinLength");
        Require();
        return static_cast<std::int16_t>(m_c->Card().Properties().MaxPinLength());
    }

    IOPLib::CardPtr GetIOPCard() override
    {
        Enter("IOPCard");
        Require();
        // Made once per connection, so repeated calls return the same object until Drop forgets
        // it.
        if (!m_iop)
            m_iop = cardobjects::detail::MakeIopCard(m_c);
        return m_iop;
    }

    PinPolicyPtr GetPinPolicy() override
    {
        Enter("PinPolicy");
        // Each call makes a new policy object, with the user PIN selected and its policy read. It
        // holds its own card handle and does not depend on this object staying connected.
        return std::make_shared<RealPinPolicy>(Cci());
    }

    void Refresh() override
    {
        Enter("Refresh");
        // Dropped before the card library is asked, so even when that raises, the next collection
        // is built anew.
        DropCollections();
        Guard(kSource, false, nullptr, [&] { Cci()->ClearCache(); });
    }

    void Clear() override
    {
        Enter("Clear");
        // Done before the erase: if Erase fails halfway, no kept collection goes on showing
        // objects that may be gone.
        DropCollections();
        Guard(kSource, true, nullptr, [&] { Cci()->Erase(); });
    }

    bool VerifyPin(const QString& pin, int pinNumber) override
    {
        Enter("VerifyPin");
        // Checked before the connection, so a wrong number raises 5 on an unconnected object too.
        if (pinNumber < 0 || pinNumber > 2)
            throw ax::RuntimeError(5, kSource, "PIN number 0, 1 or 2 expected.");
        Require();
        scu::SecureBytes value = PinBytes(pin);
        // On the editor's Java cards (kinds 3 and 4) the personalisation PIN is
        // the applet's PIN 1 (reference 00 03); elsewhere the transport key.
        const DWORD kind = m_c->Card().Properties().Kind();
        // The applet's PIN 1 can only be reached through the card library. A card of kind 3
        // without a layout therefore gets the transport key for pinNumber 1, as other kinds do.
        const bool appletPin = m_c->cci && (kind == 3 || kind == 4);
        return PinCommand([&] {
            // The transport key is padded to 8 bytes whatever the card's PIN length. The padded
            // temporary lives until the call has returned, so the pointer stays valid.
            if (pinNumber == 1 && !appletPin)
                m_c->Card().VerifyTransportKey(cci::PadPin(value, 8).data());
            else if (m_c->cci) {
                // Must come before the logon store: a PIN that makes Verify throw is then never
                // presented to the second applet.
                m_c->cci->Pin(pinNumber)->Verify(value);
                if (pinNumber == 0)
                    VerifyLogonStore(value);
            } else {
                // No layout of the suite: CHV 1 or its unblocking key itself.
                scu::SecureBytes block = cci::PadPin(value, m_c->Card().Properties().MaxPinLength());
                if (pinNumber == 0)
                    m_c->Card().VerifyCHV(1, block.data());
                else
                    m_c->Card().VerifyUnblockKey(1, block.data());
            }
        }, value.empty(), {value});
    }

    bool ChangePin(const QString& oldPin, const QString& newPin) override
    {
        Enter("ChangePin");
        scu::SecureBytes oldValue = PinBytes(oldPin), newValue = PinBytes(newPin);
        // The command calls Cci() when it runs, so with usable PINs an unconnected object raises
        // 91 from inside PinCommand; an empty PIN raises the unusable-PIN error first.
        return PinCommand([&] { Cci()->Pin(0)->Change(oldValue, newValue); }, oldValue.empty() || newValue.empty(),
                          {oldValue, newValue});
    }

    bool UnblockPin(const QString& unblockPin, const QString& newPin) override
    {
        Enter("UnblockPin");
        scu::SecureBytes unblock = PinBytes(unblockPin), newValue = PinBytes(newPin);
        return PinCommand([&] { Cci()->Pin(0)->Unblock(unblock, newValue); }, unblock.empty() || newValue.empty(),
                          {unblock, newValue});
    }

    bool SetPin(int number, const QString& pin, int mode) override
    {
        Enter("SetPin");
        scu::SecureBytes value = PinBytes(pin);
        return PinCommand([&] { Cci()->Pin(number)->Set(value, mode); }, value.empty(), {value});
    }

    bool InvalidatePin(int number) override
    {
        Enter("InvalidatePin");
        // There is no PIN value to check, so emptiness and length are passed over and only
        // PinCommand's handling of the card's answer is used.
        return PinCommand([&] { Cci()->Pin(number)->Reset(); }, false, {});
    }

    std::int32_t PinStatus(int number) override
    {
        Enter("PinStatus");
        std::int32_t status = 0;
        Guard(kSource, true, nullptr, [&] { status = Cci()->Pin(number)->Status(); });
        return status;
    }

    bool ChangeUnblockPin(const QString& current, const QString& newPin) override
    {
        Enter("ChangeUnblockPin");
        scu::SecureBytes oldValue = PinBytes(current), newValue = PinBytes(newPin);
        // Goes to PIN object 2 itself, whereas UnblockPin works on PIN 0 with the unblock PIN as
        // its authority.
        return PinCommand([&] { Cci()->Pin(2)->Change(oldValue, newValue); }, oldValue.empty() || newValue.empty(),
                          {oldValue, newValue});
    }

protected:
    std::function<Collection::Objects()> Loader(const QString& kind) override
    {
        // The private zones of a native file-system card count once the user PIN opened them.
        std::weak_ptr<Connection> weak = m_c;
        // The predicate holds the connection weakly, so a collection that outlives this card
        // object does not keep the connection open through it. Once the connection is gone it
        // answers true, leaving the read itself to succeed or fail. Changes() lets kept
        // collections notice deletions.
        return cardobjects::detail::RealLoader(Cci(), kind, [weak] {
            ConnectionPtr c = weak.lock();
            return !c || PrivateZonesReadable(*c);
        }, Changes());
    }

    std::function<void()> CacheDropper() override
    {
        // Fetched now rather than inside the lambda: an unconnected object raises when the dropper
        // is made, and the dropper later works without this object.
        cci::CCardHandle card = Cci();
        return [card] { Guard(kSource, false, nullptr, [&] { card->ClearCache(); }); };
    }

private:
    // Shared by the destructor, Connect and Disconnect. It gives up only this object's references;
    // whatever was handed out and holds its own stays alive.
    void Drop()
    {
        DropCollections();
        m_iop.reset();
        m_c.reset();
    }

    void Require() const
    {
        if (!m_c)
            NotConnected();
    }

    // The gate for every member that needs the card library. It raises 91 when unconnected and the
    // library's no-format cause when the card has no opened layout, so callers can use the handle
    // without testing it.
    cci::CCardHandle Cci() const
    {
        Require();
        if (!m_c->cci)
            throw ax::RuntimeError(static_cast<std::int32_t>(kCardLibraryBase + cci::ccNoCardFormat), kSource,
                                   "The card holds no layout of the suite.");
        return m_c->cci;
    }

    // The user PIN opens the logon-store applet beside the crypto applet too,
    // whose verifications are its own, so that the logon identities can be
    // written in the connection's security state as on a file-system card.
    // The PIN was accepted already: a store that is missing, or that cannot
    // take it, changes nothing of the verification.
    void VerifyLogonStore(const scu::SecureBytes& pin)
    {
        // Whatever is caught here would otherwise reach PinCommand, where a status such as 0x63C2
        // would answer False for a PIN the card has already accepted.
        try {
            cci::VerifyLogonStorePin(m_c->cci, pin);
        } catch (const scu::Exception&) {
        } catch (const std::exception&) {
        }
    }

    // Takes the library's yes/no query as a member pointer, so the four capability properties
    // share one order of steps: simulated error, layout check, guarded call.
    bool Flag(const char* member, bool (cci::CCard::*flag)())
    {
        Enter(member);
        bool value = false;
        cci::CCardHandle card = Cci();
        Guard(kSource, true, nullptr, [&] { value = ((*card).*flag)(); });
        return value;
    }

    // A refused PIN answers False; a PIN the card cannot take raises 0x8010002A.
    // Values longer than the card takes raise before they reach it, where a
    // refusal would cost the PIN a try.
    bool PinCommand(const std::function<void()>& command, bool empty,
                    std::initializer_list<std::reference_wrapper<const scu::SecureBytes>> values)
    {
        if (empty)
            throw ax::RuntimeError(kPinUnusable, kSource, "The PIN is empty.");
        if (m_c) {
            // A limit of 0 switches the length check off. With a limit of 8, a PIN of 9 bytes
            // raises here and the card is not asked. Without a connection there is no limit to
            // read, and the command raises its own error.
            const std::size_t longest = m_c->Card().Properties().MaxPinLength();
            for (const scu::SecureBytes& value : values)
                if (longest && value.size() > longest)
                    throw ax::RuntimeError(kPinUnusable, kSource, "The card cannot take this PIN.");
        }
        try {
            command();
            if (m_c)
                m_c->lastError = Success();
            return true;
        } catch (const iop::CSmartCard::Exception& e) {
            // Masking drops the low digit, which carries the tries left: 0x63C2 becomes 0x63C0 and
            // answers False. 0x6300 has no counter and would not match the mask, and 0x6983 is a
            // blocked PIN, so both are tested separately.
            const unsigned sw = e.Status();
            if ((sw & 0xFFF0) == 0x63C0 || sw == 0x6300 || sw == 0x6983) {
                // The refusal's status goes to the I/O object's LastError, as its own refusals do.
                if (m_c) {
                    const Converted c = Convert(e, false);
                    m_c->lastError = std::make_shared<IOPLib::Status>(
                        false, static_cast<std::int32_t>(c.lastErrorCode), QString::fromStdString(c.description));
                }
                return false;
            }
            if (sw == 0x6700)
                throw ax::RuntimeError(kPinUnusable, kSource, "The card cannot take this PIN.");
            // The bare throw raises the exception being handled again inside Guard, which converts
            // it as for any other member. It works only while this handler is active, so the call
            // cannot be moved out of the catch block.
            Guard(kSource, true, nullptr, [&] { throw; });
        } catch (const cci::Exception& e) {
            if (e.Cause() == cci::ccTooLong || e.Cause() == cci::ccTooShort || e.Cause() == cci::ccBadPinCharacter)
                throw ax::RuntimeError(kPinUnusable, kSource, "The card cannot take this PIN.");
            Guard(kSource, true, nullptr, [&] { throw; });
        } catch (const ax::RuntimeError&) {
            // Errors that already carry a number, such as 91 from Cci(), leave unchanged.
            throw;
        } catch (const scu::Exception&) {
            Guard(kSource, true, nullptr, [&] { throw; });
        }
        return false;
    }

    std::int32_t Space(const char* member, bool priv, bool free)
    {
        Enter(member);
        cci::CCardHandle card = Cci();
        std::uint32_t total = 0;
        // Stands before the private-zone check, so the fixed format answers 0 for private figures
        // even without the user PIN.
        if (dynamic_cast<cci::CFileCard*>(&*card))
            return 0; // the fixed format has no zones: the older format's figures
        // The refusal is thrown inside Guard, so it is converted just like one from the card.
        // PrivateFreeSpace then takes row 1 of the table and adds the free bytes of zones 2 and 4.
        Guard(kSource, true, nullptr, [&] {
            if (priv && !PrivateZonesReadable())
                throw iop::CSmartCard::Exception(0x6982);
            static constexpr int kZones[2][2] = {{1, 3}, {2, 4}}; // public, private
            for (int zone : kZones[priv ? 1 : 0])
                total += free ? card->FreeSpace(zone) : card->TotalSpace(zone);
        });
        return static_cast<std::int32_t>(total);
    }

    // Files of the native layout on a file-system card.
    bool Exists(const char* path) const { return Exists(*m_c, path); }
    // Any status error from the select counts as absent, whatever its code; other exception types
    // pass on to the caller. The probe also moves the card's current file, so code that reads
    // afterwards must select its own file again.
    static bool Exists(const Connection& c, const char* path)
    {
        try {
            iop::CFileInfo info;
            c.Card().SelectFile(path, &info);
            return true;
        } catch (const iop::CSmartCard::Exception&) {
            return false;
        }
    }

    bool IsNativeFileSystemLayout() const { return Exists("/3F00/3F11/0020"); }
    // The public and private zones (files 0030 and 0031) that every native
    // layout has; zones 3 and 4 are optional (the editor's file-card layout
    // has none).
    bool ZoneFilesPresent() const
    {
        for (const char* zone : {"/3F00/3F11/0030", "/3F00/3F11/0031"})
            if (!Exists(zone))
                return false;
        return true;
    }

    // Either the native marker file is there, or all three files of the other layout; one or two
    // of those three are not enough.
    bool LayoutPresent() const
    {
        return IsNativeFileSystemLayout() ||
               (Exists("/3F00/0015") && Exists("/3F00/3F11/0012") && Exists("/3F00/3F11/0015"));
    }

    // Zone 2's file answers a read on a native file-system card (where the
    // private zones need the user PIN); other formats guard their own.
    // Asked each time, so nothing stays unreadable once the PIN is verified.
    bool PrivateZonesReadable() const { return PrivateZonesReadable(*m_c); }
    static bool PrivateZonesReadable(const Connection& c)
    {
        if (!Exists(c, "/3F00/3F11/0020"))
            return true;
        // Tries a one-byte read at offset 0 of the selected file. Only 0x6982 means the PIN is
        // still needed; another status, for instance from a missing file, answers true, so that it
        // is not reported as a PIN problem.
        try {
            BYTE byte = 0;
            c.Card().SelectFile("/3F00/3F11/0031");
            c.Card().ReadBinary(0, 1, &byte);
            return true;
        } catch (const iop::CSmartCard::Exception& e) {
            if (e.Status() == 0x6982)
                return false;
            return true;
        }
    }

    ConnectionPtr m_c;
    IOPLib::CardPtr m_iop;
};

} // namespace

CardPtr CreateRealCard() { return std::make_shared<RealCard>(); }

CardPtr CreateCard()
{
    // The first pair of brackets fetches the stored function, the second calls it.
    if (Factory())
        return Factory()();
    return CreateRealCard();
}

CardFactory SetCardFactory(CardFactory factory)
{
    // Returns the former factory so that a caller can put it back later. Setting an empty one
    // makes CreateCard build real cards again.
    CardFactory previous = std::move(Factory());
    Factory() = std::move(factory);
    return previous;
}

} // namespace RUDEdi
