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
// A new PIN that breaks the policy is refused with 64 01 (too short), 64 02
// (too long) or 64 03 (a character outside the allowed classes).
#pragma once

#include "cardsim/CardModel.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>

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

    std::string ModelName() const override { return kModelName; }

    struct Container {
        std::uint16_t valueBufferSize = 0;
        std::uint8_t keyLength = 0; // 8-byte units
        bool inUse = false;
        std::uint8_t flag = 1;      // its record's flag byte
        Bytes tags;                 // the tag buffer
        Bytes values;               // the value buffer
        Bytes n, e, p, q, dp, dq, qinv; // its key, big-endian; empty n: none
    };
    struct Pin {
        Bytes value; // as compared: padded with FF to the policy's maximum length
        std::uint8_t tries = 0;
        std::uint8_t maxTries = 0;
        std::uint8_t state = 2;
        Bytes policy; // the 32-byte form
    };

    // Containers in list order.
    void AddContainer(std::uint16_t id, const Container& container);
    Container& ContainerAt(std::uint16_t id) { return m_containers.at(id); }
    Pin& PinAt(std::uint8_t code) { return m_pins.at(code); }
    std::uint16_t Version() const { return m_version; }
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
    ResponseApdu PinCommand(const CommandApdu& c);
    ResponseApdu Check(Pin& pin, const Bytes& value, std::uint8_t code);
    ResponseApdu StorePin(std::uint8_t code, const Bytes& value, std::uint8_t state);
    Container* Selected();

    std::uint16_t m_version = 0x0101;
    std::vector<std::uint16_t> m_order;
    std::map<std::uint16_t, Container> m_containers;
    std::map<std::uint8_t, Pin> m_pins;

    // Volatile state.
    bool m_appletSelected = false;
    std::uint16_t m_selected = 0;
    bool m_containerSelected = false;
    std::set<std::uint8_t> m_verified;
};

} // namespace cardsim
