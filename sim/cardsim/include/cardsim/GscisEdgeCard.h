// The GSC-IS card-edge card that the suite's GSC-IS proxy drives: the
// card-edge applet A0 00 00 01 16 DB 00 with its containers, and the
// access-control applet A0 00 00 01 16 41 43 01 with the user PIN (reference
// code 00), its unblocking PIN (10) and their 32-byte policies. Each
// container has a tag and a value buffer, each beginning with its content's
// 16-bit length (little-endian), and may hold an RSA key.
//
// Commands (class 80 unless noted; the card-edge commands need no applet
// order beyond a SELECT of either applet):
//   00 A4 04 00 aid            select an applet (the container selection goes)
//   00 A4 02 00 id             select a container
//   56 P1 02, data 01          card properties: 00 00 00 major minor
//   5A, data id                container properties: value buffer size (2),
//                              key length in 8-byte units, in use; 6A 82 none
//   5C                         container ids (2 bytes each)
//   5E                         container records: id (2), flag
//   52 P1P2 offset, type len   read a buffer (1 tags, 2 values)
//   58 P1P2 offset, type data  update a buffer
//   42, data                   private-key operation (after the user PIN)
//   D8 00 00, lengthed p q qInv dP dQ    write the container's key
//   46 P1 41, data exponent    generate the container's key: the modulus
//                              (key commands: 6A 82 without a key container)
//   DA                         erase the container's key
//   5F                         finish: key changes taken over
//   00 20 00 code, PIN         verify; 63 Cx, 69 83
//   00 24 00 code, lengthed old new      change
//   2A 00 code, value PIN      set (after the user PIN or the unblocking PIN)
//   00 2C, value lengthed unblocking new unblock the user PIN
//   E2 00 code                 PIN status: the value byte kept with the PIN
//   2E                         logout
//   32 00 code / 30 code code  read / write the policy form (bytes 29 to 31,
//                              the retry limit and card limits, stay)
//   5B                         applet instances: type, AID length, AID each
//                              (1 access control, 2 service, 3 not GSC-IS,
//                              5 service whose containers are read only
//                              after the PIN)
//   00 84 00 00 08             (access-control applet) GET CHALLENGE: 8
//                              random bytes, kept for the next EXTERNAL
//                              AUTHENTICATE (a new challenge, a reset or the
//                              selection of another applet drops them)
//   00 82 00 01, 8 bytes       (access-control applet) EXTERNAL AUTHENTICATE
//                              with the challenge enciphered by two-key
//                              3DES-ECB under the X Auth key; a wrong one
//                              63 Cx (x the X-auth tries left; 63 00 when
//                              they are unlimited), none left 69 83, no
//                              challenge 69 85, no X Auth key 6A 88; a
//                              success restores the tries
//   00 2C 02 00, state PIN     after that success, one reset of the user PIN
//                              (its policy checked, its tries restored);
//                              69 82 without it
//   80 E3 00 01                (access-control applet) X Auth key status:
//                              tries left, try limit (FF FF unlimited);
//                              6A 88 without the key
//   84 2A 00 code, state enc(PIN) MAC    set a PIN under the secure channel
//   84 30 code code, form MAC  write a policy under the secure channel
// A new PIN that breaks the policy is refused with 64 01 (too short), 64 02
// (too long), 64 03 (a character outside the allowed classes), 64 04 (a class
// minimum not met), 64 05 (too many repeated characters) or 64 06 (one of the
// last ones). A change (24) while the policy allows no change with the PIN,
// and an unblock (2C) while it allows none with the unblocking PIN, get
// 69 82; an unblock past the policy's limit 69 83; a PIN the card lacks
// 6A 88. A change leaves the must-change state (state 01) for 02.
//
// Container properties (5A): value buffer capacity (2), key length in 8-byte
// units, in use, tag buffer capacity (2), read and write rules, the sign,
// load-key and generate-key rules, private key present. Capacities count the
// 2-byte length header.
//
// The capability container DB00 (in use): its value buffer holds, after the
// length header, the data-model number, the number of entries and, per
// container, its id (2) and its applet's id (2: the last two bytes of the
// applet's AID).
//
// The card manager A0 00 00 01 16 43 4D holds AUTH, MAC and KEK and opens an
// Open Platform style secure channel:
//   80 50 ver 00, host challenge (8)  INITIALIZE UPDATE: diversification data
//                              (10), key version, 01, card challenge (8),
//                              card cryptogram (8)
//   84 82 00 00, host cryptogram MAC  EXTERNAL AUTHENTICATE; 63 00 for a
//                              wrong cryptogram
// The working keys are 3DES-ECB under AUTH and MAC of card challenge 4..7,
// host challenge 0..3, card challenge 0..3, host challenge 4..7. The card
// cryptogram is the full 3DES CBC-MAC (zero IV, padding 80 00..) under the
// AUTH working key of host || card challenge, the host cryptogram the same of
// card || host challenge. Every later command of class 84 ends with the
// CBC-MAC under the MAC working key of its header (Lc counting the MAC) and
// data, chained from the previous MAC; a missing or wrong MAC gets 69 82 and
// closes the channel, as does a reset. Secrets travel 3DES-ECB under KEK,
// padded with 80 00... Card manager commands, all under the channel:
//   E8 P1 last(80) P2 block, data  LOAD: the first block begins with the
//                              lengthed package name
//   E6, type lengthed-package lengthed-AID   INSTALL an applet instance
//   E0, lengthed-AID id type Tcap(2) Vcap(2) rules(5) keylength inuse
//                              CREATE a container of that applet (its
//                              id: the AID's last two bytes)
//   D8 00 code, state tries lengthed-enc(PIN) form   PUT PIN
//   DA key part, enc(value)    PUT KEY: 1 X Auth (part: its try limit, 00
//                              for 3, FF unlimited), 2 internal auth (part 0),
//                              3 the PIN-protection RSA key (parts 1..5:
//                              p q qInv dP dQ; part 0x41 with the exponent in
//                              the clear: made on the card, answers the
//                              modulus)
//   F2 80 00                   GET STATUS: the loaded packages, lengthed names
//   F2 40 00                   GET STATUS: the instances, as 5B lists them
//   E4 00 00 lengthed-AID / 01 00 id / 80 00    DELETE an instance with its
//                              containers, a container, or everything but
//                              the packages (blank again); 6A 88 when there
//                              is nothing, 69 85 on a read-only card
#pragma once

#include "cardsim/CardModel.h"
#include "cardsim/OpSecureChannel.h"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace cardsim {

class CGscisEdgeCard : public CCardModel {
public:
    static constexpr const char* kModelName = "gscis-edge";

    // The standard card: containers A000..A004 of 2048 value bytes each
    // holding the native format's empty files (header with 4 key slots of
    // 1024 bits and 1 of 2048 bits, labelled "GSC-IS edge card"), key containers 0101..0104 of 1024-bit keys
    // and 0201 of a 2048-bit key, the user PIN "12345678" and the unblocking
    // PIN "87654321", 3 and 10 tries, PINs of 4 to 8 characters padded to 8.
    CGscisEdgeCard();

    struct Keys {
        Bytes auth, mac, kek; // 16 bytes each
    };
    // The factory keys of the card manager.
    static Keys FactoryKeys();
    // The blank personalisable card: the card manager alone, with the given
    // keys and the four GSC-IS packages unless without packages. A read-only
    // card refuses every DELETE.
    static CGscisEdgeCard Blank(const Keys& keys, bool withPackages, bool readOnly);

    std::string ModelName() const override { return kModelName; }

    struct Container {
        std::uint16_t valueBufferSize = 0;
        std::uint8_t keyLength = 0; // 8-byte units
        bool inUse = false;
        std::uint8_t flag = 1;      // its record's flag byte
        Bytes tags;                 // the tag buffer
        Bytes values;               // the value buffer
        Bytes n, e, p, q, dp, dq, qinv; // its key, big-endian; empty n: none
        std::uint16_t tagBufferSize = 256;
        std::uint16_t applet = 0xDB00; // its applet's id
        Bytes rules = Bytes(5, 0);     // read, write, sign, load key, generate key
    };
    struct Pin {
        Bytes value; // as compared: padded with FF to the policy's maximum length
        std::uint8_t tries = 0;
        std::uint8_t maxTries = 0;
        std::uint8_t state = 2;
        Bytes policy; // the 32-byte form
        std::uint8_t unblocks = 0;   // unblocks since the PIN was put
        std::vector<Bytes> history;  // earlier values, newest first
    };
    struct Instance {
        Bytes aid;
        std::uint8_t type = 0;
        std::string package;
    };

    // Containers in list order.
    void AddContainer(std::uint16_t id, const Container& container);
    Container& ContainerAt(std::uint16_t id) { return m_containers.at(id); }
    Pin& PinAt(std::uint8_t code) { return m_pins.at(code); }
    const std::vector<Instance>& Instances() const { return m_instances; }
    const std::vector<std::string>& Packages() const { return m_packages; }
    bool HasContainer(std::uint16_t id) const { return m_containers.count(id) != 0; }
    bool HasPin(std::uint8_t code) const { return m_pins.count(code) != 0; }
    std::uint16_t Version() const { return m_version; }
    // The X Auth key (16 bytes) with its try limit (kUnlimitedTries: none).
    static constexpr std::uint8_t kUnlimitedTries = 0xFF;
    void SetXAuthKey(const Bytes& key, std::uint8_t maxTries);
    std::uint8_t XAuthTries() const { return m_xAuthTries; }
    void SetVersion(std::uint16_t version) { m_version = version; }

protected:
    ResponseApdu Execute(const CommandApdu& command) override;
    void OnReset() override;
    void StoreLines(std::vector<CImageLine>& lines) const override;
    void RestoreLines(const std::vector<CImageLine>& lines) override;

private:
    ResponseApdu Select(const CommandApdu& c);
    ResponseApdu Buffer(const CommandApdu& c);
    ResponseApdu KeyCommand(const CommandApdu& c);
    ResponseApdu PinCommand(const CommandApdu& c, bool secure);
    ResponseApdu Check(Pin& pin, const Bytes& value, std::uint8_t code);
    ResponseApdu StorePin(std::uint8_t code, const Bytes& value, std::uint8_t state);
    // The access-control applet's GET CHALLENGE, EXTERNAL AUTHENTICATE and
    // X Auth key status.
    ResponseApdu XAuthCommand(const CommandApdu& c);
    Container* Selected();
    bool Knows(const Bytes& aid) const;
    void WriteCapabilities(std::uint8_t dataModel);
    // The card manager and the secure channel (GscisCardManager.cpp).
    ResponseApdu ManagerCommand(const CommandApdu& c);
    ResponseApdu InitializeUpdate(const CommandApdu& c);
    ResponseApdu ExternalAuthenticate(const CommandApdu& c);
    // The command's data without its MAC; empty and the channel closed when
    // the MAC is missing or wrong.
    std::optional<Bytes> Unwrapped(const CommandApdu& c);
    std::optional<Bytes> Deciphered(const Bytes& secret) const;
    ResponseApdu Load(const CommandApdu& c, const Bytes& data);
    ResponseApdu Install(const Bytes& data);
    ResponseApdu Create(const Bytes& data);
    ResponseApdu PutPin(const CommandApdu& c, const Bytes& data);
    ResponseApdu PutKey(const CommandApdu& c, const Bytes& data);
    ResponseApdu Delete(const CommandApdu& c, const Bytes& data);
    void Clear();

    std::uint16_t m_version = 0x0101;
    std::vector<std::uint16_t> m_order;
    std::map<std::uint16_t, Container> m_containers;
    std::map<std::uint8_t, Pin> m_pins;
    Keys m_keys;
    bool m_readOnly = false;
    std::vector<std::string> m_packages;
    std::vector<Instance> m_instances;
    std::map<std::uint8_t, Bytes> m_secretKeys; // 1 X Auth, 2 internal auth
    Bytes m_protection[6];                      // n, p, q, qInv, dP, dQ
    std::uint8_t m_xAuthTries = 0;
    std::uint8_t m_xAuthMaxTries = 0;

    // Volatile state.
    bool m_appletSelected = false;
    bool m_accessControlSelected = false;
    Bytes m_xAuthChallenge;      // empty: none kept
    bool m_xAuthenticated = false; // allows one reset of the user PIN
    std::uint16_t m_selected = 0;
    bool m_containerSelected = false;
    std::set<std::uint8_t> m_verified;
    bool m_managerSelected = false;
    COpSecureChannel m_channel;
    Bytes m_loading; // a package being loaded: name, then its content
    std::string m_loadingName;
};

} // namespace cardsim
