// The maker's crypto applet on a simulated Java card: the native format's
// files, RSA key slots, PINs with retry counters and policies, random
// bytes, on-card secret keys and the secure channel, in applet versions
// 0x0100, 0x0101, 0x0103 and 0x0107.
//
// Commands are class C0; from version 0x0107 the PIN, key-writing and
// object commands come only through the secure channel (class A4 with the
// channel byte, data 86 L 01 cryptogram under the channel key, counter
// checked), and a channel the card has lost is answered 69 88. The card's
// RSA key lives in a second applet (AID ending in 'K').
#pragma once

#include "cardsim/CardModel.h"

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace cardsim {

struct RsaKey;

class CCryptoAppletCard : public CCardModel {
public:
    static constexpr const char* kModelName = "crypto-applet";
    // Historical bytes "VDV-APPLET".
    static const Bytes kAtr;

    struct PinState {
        Bytes value;
        unsigned tries = 3;
        unsigned maxTries = 3;
        std::uint8_t state = 0;
    };

    // A card of the version; byAid: the applet also answers its 14-byte AID.
    explicit CCryptoAppletCard(std::uint16_t version = 0x0107, bool byAid = true);
    ~CCryptoAppletCard() override;
    CCryptoAppletCard(CCryptoAppletCard&&) noexcept;
    CCryptoAppletCard& operator=(CCryptoAppletCard&&) noexcept;

    std::string ModelName() const override { return kModelName; }

    std::uint16_t Version() const { return m_version; }
    void AddFile(std::uint16_t id, Bytes content);
    const Bytes& File(std::uint16_t id) const;
    // Private-key slots of a key size index (1..4).
    void SetSlotCount(int sizeIndex, unsigned count);
    // Slots in use of a key size index.
    std::set<unsigned> SlotsInUse(int sizeIndex) const;
    // state: the byte INS E2 answers; 2 an ordinary PIN, 1 one the user must
    // change, 0 an invalidated one (what a reset leaves).
    void SetPin(std::uint8_t p1, std::uint8_t p2, Bytes value, unsigned maxTries, std::uint8_t state = 2);
    std::optional<PinState> Pin(std::uint8_t p1, std::uint8_t p2) const;
    void SetMaxPinLength(std::uint8_t length) { m_maxPinLength = length; }
    void SetHistoryCapacity(std::uint8_t length) { m_historyCapacity = length; }

    // The PINs and policy forms by reference (p1 << 8 | p2), for a Java card
    // whose Pin Manager keeps them.
    using PinMap = std::map<std::uint16_t, PinState>;
    using PolicyMap = std::map<std::uint16_t, Bytes>;
    const PinMap& Pins() const { return m_pins; }
    const PolicyMap& Policies() const { return m_policies; }
    void ReplacePins(PinMap pins, PolicyMap policies);

    // The suite's applet on a Java card: a verified personalisation PIN
    // (00 03) lets the user and unblock PINs be set and their policies be
    // written, and a new PIN value must meet its stored policy (length,
    // allowed classes, class minimums, repeat limit), else 64 xx. Kept in the image.
    void SetPersonalisationRules(bool on) { m_persoRules = on; }
    // A fresh card key of 1024 bits (version 0x0107 on).
    void GenerateCardKey();

    // The logon-store applet beside the crypto applet (LogonStore.h).
    void AddLogonStore(std::uint16_t version, Bytes userList, Bytes passwords,
                       std::uint8_t selectForms = kStoreSelectBoth);
    // The store as an installed applet makes it: a user list of userListSize
    // bytes whose first byte is the records' format, a password file of
    // passwordSize bytes, all else zeros.
    void AddInstalledLogonStore(std::uint16_t version, std::size_t userListSize, std::size_t passwordSize,
                                std::uint8_t format);
    bool HasLogonStore() const { return m_storeVersion != 0; }
    const Bytes& LogonStoreFile(std::uint16_t id) const { return m_storeFiles.at(id); }
    // SELECT FILE forms the logon-store applet takes.
    static constexpr std::uint8_t kStoreSelectIdInData = 1;        // C0 A4 00 00 02 id
    static constexpr std::uint8_t kStoreSelectIdInParameters = 2;  // C0 A4 id-high id-low
    static constexpr std::uint8_t kStoreSelectBoth = 3;

protected:
    ResponseApdu Execute(const CommandApdu& command) override;
    void OnReset() override;
    void StoreLines(std::vector<CImageLine>& lines) const override;
    void RestoreLines(const std::vector<CImageLine>& lines) override;

private:
    struct Slot;
    struct Channel;
    struct SecretKey {
        int kind = 0;
        Bytes value;
    };
    enum class Applet { None, Crypto, CardKey, LogonStore };
    using Reference = std::uint16_t;

    ResponseApdu SelectApplication(const CommandApdu& command);
    ResponseApdu CryptoCommand(const CommandApdu& command, bool secure);
    ResponseApdu CardKeyCommand(const CommandApdu& command);
    std::optional<CommandApdu> Unprotect(const CommandApdu& command, std::uint16_t& status);

    ResponseApdu SelectFile(const CommandApdu& command);
    ResponseApdu FileSize(const CommandApdu& command);
    ResponseApdu ReadBinary(const CommandApdu& command);
    ResponseApdu WriteBinary(const CommandApdu& command);
    ResponseApdu AllocateSlot(const CommandApdu& command);
    ResponseApdu FreeSlot(const CommandApdu& command);
    ResponseApdu PrivateKeyOperation(const CommandApdu& command);
    ResponseApdu Sign(const CommandApdu& command);
    ResponseApdu KeyHeader(const CommandApdu& command);
    ResponseApdu KeyPart(const CommandApdu& command);
    ResponseApdu GenerateKeyPair(const CommandApdu& command);
    ResponseApdu Verify(const CommandApdu& command);
    // Checks a PIN value, counting tries; a match enters `verified`, a miss leaves it.
    ResponseApdu CheckPin(Reference reference, const Bytes& value, std::set<Reference>& verified);
    ResponseApdu SetPinValue(const CommandApdu& command);
    ResponseApdu PinStatus(const CommandApdu& command);
    ResponseApdu ReadPolicy(const CommandApdu& command);
    ResponseApdu WritePolicy(const CommandApdu& command);
    ResponseApdu RetryCounts() const;
    ResponseApdu GetChallenge(const CommandApdu& command);
    ResponseApdu OpenChannel(const CommandApdu& command);
    ResponseApdu ObjectCommand(const CommandApdu& command);
    ResponseApdu ReadValue(const CommandApdu& command);
    ResponseApdu StoreCommand(const CommandApdu& command, bool secure);
    ResponseApdu StoreSelectFile(const CommandApdu& command);
    ResponseApdu StoreBinary(const CommandApdu& command);
    ResponseApdu StoreVerify(const CommandApdu& command, bool secure);

    Slot* UsedSlot(int sizeIndex, unsigned slot);
    bool UserVerified() const;
    std::uint16_t CheckKeyAccess(int sizeIndex, unsigned number, const Slot& slot) const;

    std::uint16_t m_version;
    bool m_byAid;
    bool m_persoRules = false;
    std::map<std::uint16_t, Bytes> m_files;
    std::array<std::map<unsigned, Slot>, 4> m_slots;
    std::array<unsigned, 4> m_slotCounts{};
    std::map<Reference, PinState> m_pins;
    std::map<Reference, Bytes> m_policies;
    std::uint8_t m_maxPinLength = 8;
    std::uint8_t m_historyCapacity = 10;
    std::unique_ptr<RsaKey> m_cardKey;
    std::map<Bytes, SecretKey> m_secretKeys;
    unsigned m_nextHandle = 1;

    // Volatile.
    Applet m_applet = Applet::None;
    std::optional<std::uint16_t> m_file;
    std::set<Reference> m_verified;
    std::unique_ptr<Channel> m_channel;
    Bytes m_challenge;
    Bytes m_keyInput;        // private-key input parts so far
    std::optional<std::pair<int, unsigned>> m_keyWrite;  // (size index, slot) of E8
    std::vector<Bytes> m_keyParts;

    // The logon-store applet: version (0 none), SELECT FILE forms, files;
    // its PIN references are the crypto applet's, its verifications its own.
    std::uint16_t m_storeVersion = 0;
    std::uint8_t m_storeForms = kStoreSelectBoth;
    std::map<std::uint16_t, Bytes> m_storeFiles;
    std::optional<std::uint16_t> m_storeFile;
    std::set<Reference> m_storeVerified;
};

} // namespace cardsim
