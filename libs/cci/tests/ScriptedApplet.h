// A scripted crypto applet behind a CAppletPort: it logs every command,
// answers from a script of handlers and, holding the card key, opens and
// reads the secure channel so that tests see the plain data and counters.
#pragma once

#include "cci/AppletPort.h"

#include "iop/SmartCard.h"
#include "pki/DesCipher.h"
#include "pki/RsaKey.h"

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace scripted {

// One log entry, either a command or an application selection. A non-empty select marks the
// latter, and Headers and WithIns skip such entries.
struct Command {
    std::uint8_t cla = 0, ins = 0, p1 = 0, p2 = 0;
    scu::Blob data;
    std::uint16_t le = 0;
    // For commands sent under the channel: the counter and the plain data.
    scu::Blob counter;
    scu::Blob plain;
    std::string select; // "select <aid>" for application selections
};

struct Reply {
    scu::Blob data;
    WORD status = 0x9000;
};

inline std::string Hex(const scu::Blob& bytes) { return scu::AsHexString(bytes); }

// One card key for every test of the process (generation takes a moment).
inline pki::CRsaKey& CardKey() {
    // Made on first use and never deleted, so the reference stays valid until the process ends.
    static pki::CRsaKey* key = [] {
        auto* made = new pki::CRsaKey;
        made->Generate(1024, 65537);
        return made;
    }();
    return *key;
}

// Send passes each command to Answer, which serves the channel set-up itself and leaves the rest
// to Handlers, then logs it and turns any status but 90 00 into an exception, as a card connection
// would.
class Applet : public cci::CAppletPort {
public:
    using Handler = std::function<Reply(const Command&)>;

    std::vector<Command> Log;
    // Answers by INS; commands without a handler get 90 00 and no data.
    std::map<std::uint8_t, Handler> Handlers;
    // Statuses answered, once each and in order, to the next secure commands.
    std::deque<WORD> SecureFaults;
    std::string Version = "0107";
    std::vector<scu::Blob> Applications;  // selectable AIDs; empty: every AID
    bool KeyReadable = true;
    std::uint64_t SelectionMarker = 1;
    unsigned Locks = 0;

    // Version is read when the command arrives, so a test may change it after construction.
    Applet() {
        Handlers[0xE6] = [this](const Command&) { return Reply{scu::BlobFromHexString(Version)}; };
    }

    scu::SecureBytes Send(std::uint8_t cla, std::uint8_t ins, std::uint8_t p1, std::uint8_t p2,
                          const unsigned char* data, std::size_t length, std::uint16_t le) override {
        Command command{cla, ins, p1, p2, length ? scu::Blob(data, length) : scu::Blob(), le};
        Reply reply = Answer(command);
        // Logged after Answer, which fills in counter and plain, but before the throw, so refused
        // commands appear in the log too.
        Log.push_back(command);
        if (reply.status != 0x9000)
            throw iop::CSmartCard::Exception(reply.status);
        return scu::SecureBytes(reply.data.data(), reply.data.size());
    }
    // A refused selection is logged but leaves the current application and the marker alone. No
    // selection touches the channel key.
    void SelectAid(const scu::Blob& aid) override {
        Command command;
        command.select = "select " + Hex(aid);
        Log.push_back(command);
        if (!Applications.empty() && std::find(Applications.begin(), Applications.end(), aid) == Applications.end())
            throw iop::CSmartCard::Exception(0x6A82);
        m_current = aid;
        ++SelectionMarker;
    }
    // Returns false, with nothing logged, when the application is already current; a refusal
    // passes through as SelectAid's exception.
    bool SelectAidEx(const scu::Blob& aid) override {
        if (aid == m_current)
            return false;
        SelectAid(aid);
        return true;
    }
    iop::CMarker Marker(iop::MarkerType type) override {
        return iop::CMarker(type, type == iop::mtSelection ? SelectionMarker : m_markers[type]);
    }
    void UpdateMarker(iop::MarkerType type) override { ++m_markers[type]; }
    void Lock() override { ++Locks; }
    void Unlock() override { --Locks; }

    // The card forgets the channel (as after a reset).
    void DropChannel() { m_channelKey.reset(); }
    bool ChannelOpen() const { return m_channelKey != nullptr; }

    // The log without application selections, as "CLA INS P1 P2 Lc" headers.
    std::vector<std::string> Headers() const {
        std::vector<std::string> headers;
        for (const Command& c : Log)
            if (c.select.empty())
                headers.push_back(Hex({c.cla, c.ins, c.p1, c.p2}) + " " + std::to_string(c.data.size()));
        return headers;
    }
    // The pointers lead into Log, so they are good only until the next command is logged or the
    // log is cleared.
    std::vector<const Command*> WithIns(std::uint8_t ins) const {
        std::vector<const Command*> found;
        for (const Command& c : Log)
            if (c.select.empty() && c.ins == ins)
                found.push_back(&c);
        return found;
    }
    void ClearLog() { Log.clear(); }

private:
    Reply Answer(Command& command) {
        // The mask ignores bits 0x10, 0x02 and 0x01, so 0xA4 to 0xA7 and 0xB4 to 0xB7 go to
        // Secure. This check comes first, so under the channel even 0xCA, 0x84 and 0x70 reach
        // Handlers.
        if ((command.cla & 0xEC) == 0xA4)
            return Secure(command);
        if (command.ins == 0xCA && m_current.size() == 14 && m_current.back() == 'K')
            return CardKeyValue(command);
        // The last byte counts up, so successive challenges differ; OpenChannel compares with the
        // latest one.
        if (command.ins == 0x84)
            return Reply{m_challenge = scu::Blob{1, 2, 3, 4, 5, 6, 7, static_cast<unsigned char>(++m_challenges)}};
        if (command.ins == 0x70)
            return OpenChannel(command);
        auto handler = Handlers.find(command.ins);
        return handler == Handlers.end() ? Reply{} : handler->second(command);
    }

    Reply CardKeyValue(const Command& command) {
        if (!KeyReadable)
            return Reply{{}, 0x6A88};
        pki::CRsaKey::Bytes modulus;
        unsigned long exponent = 0;
        CardKey().GetPublicKey(modulus, exponent);
        if (command.data == scu::BlobFromHexString("C0020300E8028100"))
            return Reply{scu::Blob(modulus.data(), modulus.size())};
        // Any other request gets the exponent 65537, most significant byte first, which must match
        // the one CardKey generates with.
        return Reply{scu::Blob{0x01, 0x00, 0x01}};
    }

    Reply OpenChannel(const Command& command) {
        // The raw private-key operation undoes the public-key encryption and leaves the padding in
        // place: 00 02, non-zero filler, 00, then the message.
        pki::CRsaKey::Bytes block =
            CardKey().PrivateEncryptRaw(pki::CRsaKey::Bytes(command.data.data(), command.data.size()));
        scu::Blob raw(block.data(), block.size());
        // The search starts at 2 to pass the leading 00. With a 128-byte block and a 24-byte
        // message the separator is at 103. If there is none, zero + 1 wraps to 0, the message
        // becomes the whole block and the size check refuses it.
        std::size_t zero = raw.find(static_cast<unsigned char>(0), 2);
        scu::Blob message = raw.substr(zero + 1);
        if (raw[0] != 0 || raw[1] != 2 || message.size() != 24 || message.substr(0, 8) != m_challenge)
            return Reply{{}, 0x6A80};
        m_channelKey = std::make_unique<pki::CDesCipher>();
        // The first 8 bytes were the challenge, the other 16 are the key. A refused attempt
        // returns earlier and keeps any previous channel.
        m_channelKey->SetKey(pki::CRsaKey::Bytes(message.data() + 8, 16));
        return Reply{scu::Blob{0x01}};
    }

    Reply Secure(Command& command) {
        if (!m_channelKey || (command.cla & 0x03) != 0x01)
            return Reply{{}, 0x6988};
        // 86 L 01 cryptogram
        const scu::Blob& data = command.data;
        // L counts the 01 and the cryptogram: 16 bytes of cryptogram give L = 17 and 19 bytes in
        // all.
        if (data.size() < 3 || data[0] != 0x86 || data[1] + 2u != data.size() || data[2] != 0x01)
            return Reply{{}, 0x6987};
        pki::CRsaKey::Bytes plain = m_channelKey->Decrypt(pki::CRsaKey::Bytes(data.data() + 3, data.size() - 3),
                                                          pki::kModeCbc, pki::kPaddingIso9797);
        command.counter = scu::Blob(plain.data(), 8);
        command.plain = scu::Blob(plain.data() + 8, plain.size() - 8);
        // Faults come after decryption, so the log still shows the counter and plain data of a
        // command that failed; its handler does not run.
        if (!SecureFaults.empty()) {
            WORD status = SecureFaults.front();
            SecureFaults.pop_front();
            return Reply{{}, status};
        }
        auto handler = Handlers.find(command.ins);
        // The handler finds the decrypted data in plain, while data still holds the wrapped form.
        // Its reply goes back unencrypted.
        return handler == Handlers.end() ? Reply{} : handler->second(command);
    }

    scu::Blob m_current;
    std::map<int, std::uint64_t> m_markers;
    scu::Blob m_challenge;
    unsigned m_challenges = 0;
    std::unique_ptr<pki::CDesCipher> m_channelKey;
};

} // namespace scripted
