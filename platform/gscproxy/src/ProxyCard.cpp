// The suite's GSC-IS proxy: the card-edge and access-control operations as
// class 80 commands of the simulated GSC-IS card-edge card (see
// sim/cardsim/README.md).
#include "gsc/ProxyCard.h"

#include "iop/SmartCard.h"

#include <algorithm>

namespace gsc {
namespace {

constexpr BYTE kGscClass = 0x80;
constexpr BYTE kIsoClass = 0x00;
// Set in the class byte of every part of a chained command but the last, so the card knows that
// more data follows. 80 becomes 90 and 00 becomes 10.
constexpr BYTE kChaining = 0x10;
// The most data one command can carry here, since its length is sent as a single byte.
constexpr std::size_t kMaxPart = 255;
// A card that still has more after this many GET RESPONSEs (64 KiB in full
// pieces) is not answering the command.
constexpr int kMaxGetResponses = 256;
// Tag and value buffers both start with two bytes, low byte first, that count the content after
// them and not themselves.
constexpr std::size_t kLengthHeader = 2;
// As the length byte of a tag entry, it announces a two-byte length, low byte first. A length of
// 255 itself therefore needs the long form.
constexpr std::uint8_t kLongLength = 0xFF;
// A container record: value capacity, key length, in use; then tag capacity,
// five rules and whether a private key is there.
constexpr std::size_t kShortRecord = 4;
// A reply of 4 to 11 bytes sets just the first three fields; the others keep the defaults of
// ContainerProperties.
constexpr std::size_t kFullRecord = 12;

// Verify, change, unblock, select, external authenticate and get challenge go out with class 00,
// the others with class 80.
enum Ins : BYTE {
    insVerify = 0x20,
    insChange = 0x24,
    insSetPin = 0x2A,
    insUnblock = 0x2C,
    insLogout = 0x2E,
    insWritePolicy = 0x30,
    insReadPolicy = 0x32,
    insCompute = 0x42,
    insGenerateKey = 0x46,
    insReadBuffer = 0x52,
    insGetProperties = 0x56,
    insUpdateBuffer = 0x58,
    insContainerProperties = 0x5A,
    insListContainers = 0x5C,
    insListRecords = 0x5E,
    insFinish = 0x5F,
    insSelect = 0xA4,
    insWriteKey = 0xD8,
    insEraseKey = 0xDA,
    insPinStatus = 0xE2,
    insKeyStatus = 0xE3,
    insExternalAuthenticate = 0x82,
    insGetChallenge = 0x84,
};

constexpr BYTE kXAuthKey = 0x01;
constexpr std::size_t kChallengeLength = 8;
constexpr BYTE kResetAfterAuthentication = 0x02;

// Bytes 05 01 give 0x0105 = 261. A buffer too short for a header counts as empty content.
std::uint16_t LengthAt(const scu::Blob& buffer)
{
    return buffer.size() < kLengthHeader ? 0 : static_cast<std::uint16_t>(buffer[0] | buffer[1] << 8);
}

// The buffer must already hold its two header bytes, or the subtraction would wrap. AddElement
// ensures this first.
void SetLength(scu::Blob& buffer)
{
    std::size_t length = buffer.size() - kLengthHeader;
    buffer[0] = static_cast<unsigned char>(length);
    buffer[1] = static_cast<unsigned char>(length >> 8);
}

struct Element {
    std::uint8_t Tag;
    std::size_t Offset; // in the value buffer's content
    std::size_t Length;
};

// The elements of a tag buffer (length header included).
std::vector<Element> Elements(const scu::Blob& tagBuffer)
{
    std::vector<Element> elements;
    // Bounded by both the header's count and the bytes present: a header that claims too much
    // cannot lead past the buffer, and bytes beyond the count are ignored.
    std::size_t end = std::min<std::size_t>(tagBuffer.size(), kLengthHeader + LengthAt(tagBuffer));
    std::size_t at = kLengthHeader;
    // The tag buffer stores no offsets. An element's place is the sum of the lengths before it, so
    // tags and values must be kept in the same order. Content 01 03 02 FF 2C 01 gives tag 1 at
    // offset 0 with 3 bytes, then tag 2 at offset 3 with 300 bytes.
    std::size_t offset = 0;
    while (at + 2 <= end) {
        std::uint8_t tag = tagBuffer[at++];
        std::size_t length = tagBuffer[at++];
        if (length == kLongLength) {
            // A long length that is cut off ends the walk; the elements found so far are kept and
            // this one is dropped.
            if (at + 2 > end)
                break;
            length = tagBuffer[at] | tagBuffer[at + 1] << 8;
            at += 2;
        }
        elements.push_back({tag, offset, length});
        offset += length;
    }
    return elements;
}

// One object serves as proxy, card and access control, so all three views share the same
// connection and the container selected on the card. Initialize must come first, as every
// operation uses m_card. Apart from SelectApplet and the two GetChallenge methods, the commands go
// through Send.
class CProxyCard : public IProxyCard, public ICard, public IAccessControl {
public:
    // Keeps a pointer and takes no ownership: the card must outlive this object's use of it.
    void Initialize(iop::CSmartCard& card, bool) override { m_card = &card; }
    ICard& Card() override { return *this; }

    // Card

    void SelectApplet(const scu::Blob& aid) override
    {
        m_card->VisaOP().SelectAID(aid.data(), static_cast<BYTE>(aid.size()));
    }

    scu::Blob GetProperties(std::uint8_t request, const scu::Blob& data) override
    {
        return Send(kGscClass, insGetProperties, request, 0, data.data(), data.size(), true);
    }

    scu::Blob GetChallenge(std::size_t count) override
    {
        scu::Blob challenge(count, 0);
        m_card->GetChallenge(static_cast<WORD>(count), challenge.data());
        return challenge;
    }

    void SelectContainer(const scu::Blob& id) override
    {
        // The buffer commands carry no container id, so this selection decides which container
        // they read and write.
        Send(kIsoClass, insSelect, 0x02, 0x00, id.data(), id.size(), false);
    }

    std::optional<ContainerProperties> Properties(std::uint16_t id) override
    {
        // Ids travel high byte first, unlike the length headers inside the buffers.
        const BYTE data[] = {static_cast<BYTE>(id >> 8), static_cast<BYTE>(id)};
        scu::Blob reply;
        try {
            reply = Send(kGscClass, insContainerProperties, 0, 0, data, sizeof data, true);
        } catch (const iop::CSmartCard::Exception& error) {
            // Status 6A82 (file not found) means there is no such container and is a normal
            // answer; any other failure goes on to the caller.
            if (error.Status() == 0x6A82)
                return std::nullopt;
            throw;
        }
        if (reply.size() < kShortRecord)
            throw iop::CSmartCard::Exception(0x6F00);
        ContainerProperties properties;
        // High byte first: 01 F4 is 500.
        properties.ValueBufferSize = static_cast<std::uint16_t>(reply[0] << 8 | reply[1]);
        properties.KeyLength = reply[2];
        properties.InUse = reply[3] != 0;
        if (reply.size() >= kFullRecord) {
            properties.TagBufferSize = static_cast<std::uint16_t>(reply[4] << 8 | reply[5]);
            properties.ReadRule = reply[6];
            properties.WriteRule = reply[7];
            properties.SignRule = reply[8];
            properties.LoadKeyRule = reply[9];
            properties.GenerateKeyRule = reply[10];
            properties.PrivateKeyPresent = reply[11] != 0;
        }
        return properties;
    }

    std::vector<std::uint16_t> ListContainers() override
    {
        scu::Blob reply = Send(kGscClass, insListContainers, 0, 0, nullptr, 0, true);
        std::vector<std::uint16_t> ids;
        // Two bytes an id, high byte first. A lone last byte is ignored, so 5 bytes give 2 ids.
        for (std::size_t at = 0; at + 2 <= reply.size(); at += 2)
            ids.push_back(static_cast<std::uint16_t>(reply[at] << 8 | reply[at + 1]));
        return ids;
    }

    std::size_t ListContainerRecords(ContainerRecord* records, std::size_t count) override
    {
        scu::Blob reply = Send(kGscClass, insListRecords, 0, 0, nullptr, 0, true);
        std::size_t total = reply.size() / 3;
        // Fills no more than count records but returns how many the card has: with 9 bytes of
        // reply and count 2, two are filled and 3 is returned. A null array just asks for the
        // number, so a caller can size its array and call again.
        for (std::size_t i = 0; records && i < std::min(count, total); ++i)
            records[i] = {static_cast<std::uint16_t>(reply[3 * i] << 8 | reply[3 * i + 1]), reply[3 * i + 2]};
        return total;
    }

    scu::Blob ReadBuffer(BufferType type, std::uint16_t offset, std::uint16_t length) override
    {
        scu::Blob bytes;
        // The offset goes into P1 and P2, high byte first. 600 bytes from offset 0 are read as
        // 255, 255 and 90, at 0, 255 and 510 (01 FE). A length of 0 sends nothing and returns an
        // empty blob.
        while (bytes.size() < length) {
            std::size_t part = std::min<std::size_t>(length - bytes.size(), kMaxPart);
            std::size_t at = offset + bytes.size();
            const BYTE data[] = {type, static_cast<BYTE>(part)};
            scu::Blob reply = Send(kGscClass, insReadBuffer, static_cast<BYTE>(at >> 8), static_cast<BYTE>(at), data,
                                   sizeof data, true);
            // A part must come back complete. This also keeps the loop finite, since an empty
            // reply would never bring it nearer to its end.
            if (reply.size() != part)
                throw iop::CSmartCard::Exception(0x6700);
            bytes += reply;
        }
        return bytes;
    }

    void UpdateBuffer(int, BufferType type, std::uint16_t offset, const scu::Blob& bytes) override
    {
        std::size_t done = 0;
        // The body runs once even for empty input, which sends a command holding the type byte
        // alone.
        do {
            // The type byte takes one of the 255 bytes, so each write fits one command and Send
            // never chains it. 600 bytes go as 254, 254 and 92.
            std::size_t part = std::min<std::size_t>(bytes.size() - done, kMaxPart - 1);
            std::size_t at = offset + done;
            scu::Blob data(1, type);
            data.append(bytes, done, part);
            Send(kGscClass, insUpdateBuffer, static_cast<BYTE>(at >> 8), static_cast<BYTE>(at), data.data(),
                 data.size(), false);
            done += part;
        } while (done < bytes.size());
    }

    scu::Blob ReadElement(std::uint8_t tag) override
    {
        scu::Blob tags = ReadTagBuffer(1);
        scu::Blob values = ReadWhole(btValue);
        // An entry that reaches past the value buffer is passed over and the search goes on. When
        // nothing fits, the result is empty, just as for an element of length 0.
        for (const Element& element : Elements(tags))
            if (element.Tag == tag && kLengthHeader + element.Offset + element.Length <= values.size())
                return values.substr(kLengthHeader + element.Offset, element.Length);
        return {};
    }

    scu::Blob ReadTagBuffer(int) override { return ReadWhole(btTag); }

    // The position counts from 1, because 0 means that the tag is absent. With tags 01, 02, 05,
    // looking for 05 gives 3.
    int FindTag(std::uint8_t tag, const scu::Blob& tagBuffer) override
    {
        std::vector<Element> elements = Elements(tagBuffer);
        for (std::size_t i = 0; i < elements.size(); ++i)
            if (elements[i].Tag == tag)
                return static_cast<int>(i + 1);
        return 0;
    }

    void AddElement(std::uint8_t tag, const scu::Blob& value, scu::Blob& tagBuffer, scu::Blob& valueBuffer) override
    {
        // A buffer too short for a header is replaced by an empty one with a zero count, so
        // callers may start with empty blobs. This happens even when the value is empty and no
        // element is added.
        for (scu::Blob* buffer : {&tagBuffer, &valueBuffer})
            if (buffer->size() < kLengthHeader)
                buffer->assign(kLengthHeader, 0);
        if (value.empty())
            return;
        tagBuffer.push_back(tag);
        // 254 is the longest one-byte length. 255 is written as FF FF 00 and 300 as FF 2C 01,
        // which is what Elements reads back.
        if (value.size() < kLongLength) {
            tagBuffer.push_back(static_cast<unsigned char>(value.size()));
        } else {
            tagBuffer.push_back(kLongLength);
            tagBuffer.push_back(static_cast<unsigned char>(value.size()));
            tagBuffer.push_back(static_cast<unsigned char>(value.size() >> 8));
        }
        // The value goes to the end, as its tag did, which keeps the offsets computed by Elements
        // right. Both headers are rewritten once the content is complete.
        valueBuffer += value;
        SetLength(tagBuffer);
        SetLength(valueBuffer);
    }

    std::uint8_t CheckByte(const scu::Blob& valueBuffer) override
    {
        std::uint8_t check = 0;
        // Exclusive or over the content without its header: 12 34 gives 26, and no content gives
        // 0.
        for (std::size_t i = kLengthHeader; i < valueBuffer.size(); ++i)
            check ^= valueBuffer[i];
        return check;
    }

    scu::SecureBytes Compute(const scu::SecureBytes& input) override
    {
        scu::Blob reply = Send(kGscClass, insCompute, 0, 0, input.data(), input.size(), true);
        scu::SecureBytes result(reply.data(), reply.size());
        // The result is copied into SecureBytes and the plain blob is overwritten, so that it does
        // not stay behind in freed memory.
        scu::SecureZero(reply.data(), reply.size());
        return result;
    }

    void Finish() override { Send(kGscClass, insFinish, 0, 0, nullptr, 0, false); }

    void VerifyPin(const scu::SecureBytes& pin) override
    {
        Send(kIsoClass, insVerify, 0, 0, pin.data(), pin.size(), false);
    }

    IAccessControl& AccessControl() override { return *this; }

    // Access control

    void Logout() override { Send(kGscClass, insLogout, 0, 0, nullptr, 0, false); }

    scu::Blob PinStatus(std::uint8_t referenceCode) override
    {
        return Send(kGscClass, insPinStatus, 0, referenceCode, nullptr, 0, true);
    }

    void VerifyPin(std::uint8_t referenceCode, const scu::SecureBytes& pin) override
    {
        Send(kIsoClass, insVerify, 0, referenceCode, pin.data(), pin.size(), false);
    }

    void ChangePin(std::uint8_t referenceCode, const scu::SecureBytes& oldPin,
                   const scu::SecureBytes& newPin) override
    {
        // The length bytes show where the old PIN ends: PINs of 4 and 6 bytes make 04, four bytes,
        // 06, six bytes, 12 in all.
        scu::SecureBytes data = Lengthed({&oldPin, &newPin});
        Send(kIsoClass, insChange, 0, referenceCode, data.data(), data.size(), false);
    }

    void SetPin(const scu::SecureBytes& pin, const scu::Blob& value) override
    {
        SetPinWithReference(0x00, pin, value);
    }

    void SetPinWithReference(std::uint8_t referenceCode, const scu::SecureBytes& pin, const scu::Blob& value) override
    {
        // The value comes first and the PIN takes the rest, with no length byte between them. The
        // data is built in SecureBytes because it contains the PIN.
        scu::SecureBytes data(value.data(), value.size());
        data += pin;
        Send(kGscClass, insSetPin, 0, referenceCode, data.data(), data.size(), false);
    }

    void UnblockPin(const scu::SecureBytes& unblockPin, const scu::SecureBytes& newPin,
                    const scu::Blob& value) override
    {
        // Unlike in SetPinWithReference, two PINs follow the value here, so each one needs its
        // length byte.
        scu::SecureBytes data(value.data(), value.size());
        data += Lengthed({&unblockPin, &newPin});
        Send(kIsoClass, insUnblock, 0, 0, data.data(), data.size(), false);
    }

    scu::Blob ReadPolicy(std::uint8_t referenceCode) override
    {
        return Send(kGscClass, insReadPolicy, 0, referenceCode, nullptr, 0, true);
    }

    void WritePolicy(std::uint8_t referenceCode, std::uint8_t otherCode, const scu::Blob& form) override
    {
        // The first code goes into P1 and the second into P2, while ReadPolicy sends its single
        // code in P2.
        Send(kGscClass, insWritePolicy, referenceCode, otherCode, form.data(), form.size(), false);
    }

    void WriteKey(int keyReference, const scu::SecureBytes& p, const scu::SecureBytes& q, const scu::SecureBytes& qInv,
                  const scu::SecureBytes& dP, const scu::SecureBytes& dQ) override
    {
        // The order of the five parts is part of the format, since nothing but the length bytes
        // separates them. With parts of 128 bytes the data is 5 * 129 = 645 bytes, which Send
        // splits into 255, 255 and 135.
        scu::SecureBytes data = Lengthed({&p, &q, &qInv, &dP, &dQ});
        Send(kGscClass, insWriteKey, 0, static_cast<BYTE>(keyReference), data.data(), data.size(), false);
    }

    scu::Blob GenerateKey(const scu::Blob& exponent, std::uint8_t algorithm) override
    {
        return Send(kGscClass, insGenerateKey, algorithm, 0, exponent.data(), exponent.size(), true);
    }

    void EraseKey(int keyReference) override
    {
        Send(kGscClass, insEraseKey, 0, static_cast<BYTE>(keyReference), nullptr, 0, false);
    }

    scu::Blob GetChallenge() override
    {
        scu::SecureBytes buffer(256);
        // Goes in as the room for the reply and comes back as the number of bytes received, which
        // is why it can be checked below.
        DWORD length = kChallengeLength;
        WORD status = 0;
        m_card->SendCardAPDUEx(kIsoClass, insGetChallenge, 0, 0, 0, nullptr, length, buffer.data(),
                               static_cast<BYTE>(kChallengeLength), status);
        if (length != kChallengeLength)
            throw iop::CSmartCard::Exception(0x6700);
        return scu::Blob(buffer.data(), length);
    }

    void ExternalAuthenticate(const scu::Blob& response) override
    {
        Send(kIsoClass, insExternalAuthenticate, 0, kXAuthKey, response.data(), response.size(), false);
    }

    void ResetPin(const scu::SecureBytes& newPin, const scu::Blob& value) override
    {
        scu::SecureBytes data(value.data(), value.size());
        data += newPin;
        // The same instruction as in UnblockPin, but P1 is 2 and the data holds no unblock PIN,
        // just the value and the new PIN.
        Send(kIsoClass, insUnblock, kResetAfterAuthentication, 0, data.data(), data.size(), false);
    }

    bool HasXAuthKey() override
    {
        try {
            // The reply is dropped, as success alone shows that the key is there. Status 6A88
            // (referenced data not found) means no key; other failures are not taken for an answer
            // and are thrown on.
            Send(kGscClass, insKeyStatus, 0, kXAuthKey, nullptr, 0, true);
        } catch (const iop::CSmartCard::Exception& error) {
            if (error.Status() == 0x6A88)
                return false;
            throw;
        }
        return true;
    }

private:
    // Each part preceded by its one-byte length.
    static scu::SecureBytes Lengthed(std::initializer_list<const scu::SecureBytes*> parts)
    {
        scu::SecureBytes data;
        for (const scu::SecureBytes* part : parts) {
            // A part may have 255 bytes at most to fit its length byte. An empty part still adds a
            // 0, so the parts after it keep their places.
            const unsigned char length = static_cast<unsigned char>(part->size());
            data.append(&length, 1);
            data += *part;
        }
        return data;
    }

    // The selected container's whole buffer, its length header included.
    scu::Blob ReadWhole(BufferType type)
    {
        scu::Blob header = ReadBuffer(type, 0, kLengthHeader);
        // The header read first tells how much content to ask for. With a count of 0 the second
        // read sends nothing and the header alone is returned. Callers skip the header themselves.
        return header + ReadBuffer(type, kLengthHeader, LengthAt(header));
    }

    // One command, its data chained in parts of 255 bytes; the answer
    // completed through GET RESPONSE.
    scu::Blob Send(BYTE cla, BYTE ins, BYTE p1, BYTE p2, const unsigned char* data, std::size_t size, bool reply)
    {
        DWORD length = 0;
        WORD status = 0;
        // Exactly 255 bytes still go as one plain command. 600 bytes go as two chained parts of
        // 255 and a last one of 90, which alone can bring the answer.
        while (size > kMaxPart) {
            length = 0;
            m_card->SendCardAPDUEx(cla | kChaining, ins, p1, p2, static_cast<BYTE>(kMaxPart), data, length, nullptr,
                                   0, status);
            data += kMaxPart;
            size -= kMaxPart;
        }
        // Held in SecureBytes because replies can carry the result of Compute.
        scu::SecureBytes buffer(256);
        length = reply ? 256 : 0;
        m_card->SendCardAPDUEx(cla, ins, p1, p2, static_cast<BYTE>(size), size ? data : nullptr, length,
                               buffer.data(), 0, status);
        scu::Blob answer(buffer.data(), length);
        // Status 61xx says that xx more bytes wait, and xx becomes the length asked for: 6120
        // fetches 32. 6100 asks with 0, which stands for 256. Each GET RESPONSE replaces the
        // status and so decides whether the loop goes on. Other statuses are not examined here;
        // Properties and HasXAuthKey count on failures arriving as exceptions.
        for (int fetched = 0; (status >> 8) == 0x61; ++fetched) {
            if (fetched == kMaxGetResponses)
                throw iop::CSmartCard::Exception(0x6F00);
            // Set again each round, because the call before left the number of bytes received in
            // it.
            length = 256;
            m_card->SendCardAPDUEx(kIsoClass, 0xC0, 0, 0, 0, nullptr, length, buffer.data(),
                                   static_cast<BYTE>(status), status);
            answer.append(buffer.data(), length);
        }
        return answer;
    }

    // Not owned, and null until Initialize.
    iop::CSmartCard* m_card = nullptr;
};

} // namespace
} // namespace gsc

// C linkage and default visibility let a program that loads this library find the function by its
// plain name. Each call creates a new object, which the caller owns and must still initialize.
extern "C" __attribute__((visibility("default"))) gsc::IProxyCard* getNewCard() { return new gsc::CProxyCard; }
