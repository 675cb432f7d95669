/*
 * Carries commands to the card, adding secure messaging, command chaining and the collection of
 * long answers. Execute protects a copy of the command, sends it in pieces, fetches what the card
 * still holds and then removes the protection from the complete answer. The session is set up when
 * the first protected command needs it and once more if the card turns out to have lost it; the
 * depth counter keeps commands sent during that setup from starting another. ReadBinary and
 * UpdateBinary split long ranges into commands that go through the same path.
 */
#include "iso/CardChannel.h"

#include "BinaryCommands.h"
#include "iso/Card.h"
#include "iso/CardTransport.h"
#include "iso/Errors.h"
#include "iso/SecureMessaging.h"

#include "iop/SmartCard.h"

#include <algorithm>

namespace iso {

using Bytes = CCardChannel::Bytes;

namespace {

constexpr unsigned char kClaChaining = 0x10;
constexpr unsigned char kClaSecureMessaging = 0x0C;
constexpr unsigned char kClaSecureMessagingProprietary = 0x08;
// This level bit has the same value as the class bit for an authenticated header, so Protect can
// copy it straight into the class byte.
constexpr int kLevelHeaderAuthenticated = 0x04;
// Either of the two bits means that answers arrive wrapped and have to pass through Unwrap.
constexpr int kLevelResponseProtected = 0x08 | 0x10;
// The length of the command data is sent in one byte.
constexpr std::size_t kMaxPiece = 255;
constexpr std::size_t kMaxResponse = 256;
constexpr std::uint16_t kSecurityStatusNotSatisfied = 0x6982;
constexpr std::uint16_t kSmObjectsMissing = 0x6987;
constexpr std::uint16_t kSmObjectsIncorrect = 0x6988;
constexpr unsigned char kSw1MoreData = 0x61;
constexpr unsigned char kInsGetResponse = 0xC0;
// A card that still has more after this many GET RESPONSEs (64 KiB in full
// pieces) is not answering the command.
constexpr int kMaxGetResponses = 256;

// What one exchange with the card gave back, also when the card refused.
struct Reply {
    std::uint16_t status = 0;
    Bytes data;
};

// The card I/O layer's card as the channel's transport.
class SmartCardTransport : public CCardTransport {
public:
    // Holds only a reference, so the card object must outlive this transport and the channels that
    // share it.
    explicit SmartCardTransport(iop::CSmartCard& card) : m_card(card) {}

    void SendCardAPDUEx(BYTE cla, BYTE ins, BYTE p1, BYTE p2, BYTE lc, const BYTE* data,
                        DWORD& replyLength, BYTE* reply, BYTE leByte, WORD& status) override
    {
        m_card.SendCardAPDUEx(cla, ins, p1, p2, lc, data, replyLength, reply, leByte, status);
    }
    void ResetCard() override { m_card.ResetCard(); }

private:
    iop::CSmartCard& m_card;
};

// Sends one APDU and records status and data in reply. The record is made on the exception path
// too, because Execute needs a refused command's answer to keep the session in step. size has to
// fit in one byte, and a bufferSize of 0 means that no data is expected.
void Transmit(CCardTransport& card, unsigned char cla, const CCommandAPDU& header,
              const unsigned char* data, std::size_t size, unsigned char le,
              std::size_t bufferSize, Reply& reply)
{
    Bytes buffer(bufferSize);
    DWORD length = static_cast<DWORD>(bufferSize);
    WORD status = 0;
    auto keep = [&] {
        reply.status = status;
        // The transport reports the length itself, so it is capped at the size of the buffer.
        reply.data = buffer.substr(0, std::min<std::size_t>(length, bufferSize));
    };
    try {
        card.SendCardAPDUEx(cla, header.INS(), header.P1(), header.P2(),
                            static_cast<BYTE>(size), data, length,
                            bufferSize ? buffer.data() : nullptr, le, status);
    } catch (const iop::CSmartCard::Exception&) {
        keep();
        throw;
    }
    keep();
}

// Counts nested Execute calls for as long as the object lives; the destructor lowers the count
// when an exception leaves the call as well.
class DepthScope {
public:
    explicit DepthScope(int& depth) : m_depth(++depth) {}
    ~DepthScope() { --m_depth; }
    DepthScope(const DepthScope&) = delete;
    DepthScope& operator=(const DepthScope&) = delete;

private:
    int& m_depth;
};

} // namespace

struct CCardChannelImpl {
    // The channel this object belongs to, needed to reach the CCard behind it. Copies keep their
    // own owner.
    CCardChannel* owner = nullptr;
    // Shared by copies; owned only when it wraps an iop::CSmartCard.
    std::shared_ptr<CCardTransport> card;
    // Not owned; the caller keeps the session alive while it is set here.
    CSecureMessaging* session = nullptr;
    bool secureMessagingOn = false;
    // 1 during a command from outside, higher for commands sent while that one is still running,
    // such as those that set up the session.
    int depth = 0;

    CResponseAPDU Execute(const CCommandAPDU& command, int le);

private:
    int Protect(CCommandAPDU& apdu, int le);
    void Establish();
    // Sends the data in pieces; counts the pieces that went through.
    void SendChain(const CCommandAPDU& apdu, unsigned char le, Reply& reply,
                   std::size_t& piecesSent);
    void FetchRemainingData(unsigned char cla, CResponseAPDU& response);
};

// Establishes the session with protection switched off for its own
// commands, and switches protection on again also when it fails.
void CCardChannelImpl::Establish()
{
    // The session sets itself up through a whole CCard, so a plain channel cannot do it and raises
    // an error before the flag is changed.
    auto* card = dynamic_cast<CCard*>(owner);
    if (!card)
        throw Exception(ccInvalidState);
    secureMessagingOn = false;
    struct FlagRestorer {
        bool& flag;
        ~FlagRestorer() { flag = true; }
    } restorer{secureMessagingOn};
    session->Establish(card);
}

// Sets the class byte and wraps the command; the protection level applied.
int CCardChannelImpl::Protect(CCommandAPDU& apdu, int le)
{
    if (!secureMessagingOn) {
        // Clears the secure messaging bits in case the caller set them, and returns level 0, which
        // Execute reads as unprotected.
        apdu.SetCLA(apdu.CLA() & ~kClaSecureMessaging);
        return 0;
    }
    if (!session)
        throw Exception(ccInvalidState);
    if (!session->IsEstablished()) {
        // Only an outermost command may set up the session. A nested one that gets here belongs to
        // a setup or a resend, and starting another setup from it could recurse without end.
        if (depth != 1)
            throw Exception(ccInvalidState);
        Establish();
    }
    int level = session->Level();
    // Class 00 becomes 0C when the level includes an authenticated header and 08 when it does not;
    // the other class bits stay. This precedes Wrap, which may include the header in its
    // protection.
    apdu.SetCLA(static_cast<unsigned char>((apdu.CLA() & ~kClaSecureMessaging) |
                                           kClaSecureMessagingProprietary |
                                           (level & kLevelHeaderAuthenticated)));
    apdu = session->Wrap(apdu, le);
    return level;
}

// Splits the data into pieces of 255 bytes with the chaining bit set on all but the last. 600
// bytes go out as 255, 255 and 90, with piecesSent at 2 at the end, as the last piece is not
// counted. Data of up to 255 bytes, or none, takes a single command.
void CCardChannelImpl::SendChain(const CCommandAPDU& apdu, unsigned char le, Reply& reply,
                                 std::size_t& piecesSent)
{
    const Bytes& data = apdu.Data();
    std::size_t position = 0;
    for (; data.size() - position > kMaxPiece; position += kMaxPiece, ++piecesSent)
        Transmit(*card, apdu.CLA() | kClaChaining, apdu, data.data() + position, kMaxPiece, 0, 0,
                 reply);
    Transmit(*card, apdu.CLA() & ~kClaChaining, apdu, data.data() + position,
             data.size() - position, le, kMaxResponse, reply);
}

void CCardChannelImpl::FetchRemainingData(unsigned char cla, CResponseAPDU& response)
{
    // The mask E3 clears the chaining and secure messaging bits, so GET RESPONSE goes out plain:
    // class 0C becomes 00.
    const CCommandAPDU getResponse(cla & 0xE3, kInsGetResponse, 0x00, 0x00);
    for (int fetched = 0; response.SW1() == kSw1MoreData; ++fetched) {
        if (fetched == kMaxGetResponses)
            throw Exception(ccBadData);
        // With status 61 the second status byte tells how many bytes are waiting, and 0 stands for
        // 256 or more.
        unsigned char le = response.SW2();
        Reply reply;
        Transmit(*card, getResponse.CLA(), getResponse, nullptr, 0, le, le ? le : kMaxResponse,
                 reply);
        response.AppendData(reply.data);
        // Replacing the status drives the loop and leaves the caller with the final one, next to
        // the data of all the pieces.
        response.SetStatus(reply.status);
    }
}

CResponseAPDU CCardChannelImpl::Execute(const CCommandAPDU& command, int le)
{
    DepthScope scope(depth);
    if (!card)
        throw Exception(ccInvalidState);
    // The caller's command stays unwrapped, so that it can be wrapped afresh if a new session is
    // needed below.
    CCommandAPDU apdu = command;
    int level = Protect(apdu, le);
    bool responseProtected = level & kLevelResponseProtected;
    // A wrapped answer is longer than the plain data, so the byte is then 0, the request for as
    // much as possible. Unprotected, 16 stays 16 and 256 becomes 0.
    auto leByte = static_cast<unsigned char>(responseProtected || le <= 0 || le > 255 ? 0 : le);

    Reply reply;
    std::size_t piecesSent = 0;
    try {
        SendChain(apdu, leByte, reply, piecesSent);
    } catch (const iop::CSmartCard::Exception& error) {
        // 69 82: the card has no session; 69 87 and 69 88 on a session this
        // channel set up: the card has ended it for another connection's new one.
        const bool sessionLost = error.Status() == kSecurityStatusNotSatisfied ||
                                 ((error.Status() == kSmObjectsMissing || error.Status() == kSmObjectsIncorrect) &&
                                  level != 0);
        // The command is repeated only if its first piece was the one refused. The repeat runs at
        // depth 2, because this call's scope is still open, so a second refusal reaches the caller
        // and does not loop.
        if (sessionLost && piecesSent == 0 && secureMessagingOn && depth == 1) {
            Establish();
            return Execute(command, le);
        }
        if (responseProtected && !reply.data.empty()) {
            // Keeps the session's send sequence counter in step with the card.
            try {
                session->Unwrap(CResponseAPDU(reply.status, reply.data));
            } catch (...) {
            }
        }
        // Passes on the card's refusal; an error from Unwrap was swallowed above and does not take
        // its place.
        throw;
    }

    CResponseAPDU response(reply.status, reply.data);
    // The pieces are joined before Unwrap, because the protection covers the answer as a whole.
    FetchRemainingData(apdu.CLA(), response);
    if (responseProtected)
        response = session->Unwrap(response);
    return response;
}

CCardChannel::CCardChannel() : m_impl(std::make_unique<CCardChannelImpl>())
{
    m_impl->owner = this;
}

CCardChannel::CCardChannel(iop::CSmartCard* card) : CCardChannel()
{
    if (card)
        m_impl->card = std::make_shared<SmartCardTransport>(*card);
}

// The deleter does nothing, so the caller keeps ownership and the transport must outlive the
// channel and its copies. Given null, the channel stays without a transport, and Execute and Reset
// raise ccInvalidState.
CCardChannel::CCardChannel(CCardTransport* card) : CCardChannel()
{
    if (card)
        m_impl->card = std::shared_ptr<CCardTransport>(card, [](CCardTransport*) {});
}

// The copy shares the transport and the session but keeps its own owner and starts at depth 0. The
// on and off state is copied once and can differ afterwards.
CCardChannel::CCardChannel(const CCardChannel& other) : CCardChannel()
{
    m_impl->card = other.m_impl->card;
    m_impl->session = other.m_impl->session;
    m_impl->secureMessagingOn = other.m_impl->secureMessagingOn;
}

CCardChannel& CCardChannel::operator=(const CCardChannel& other)
{
    m_impl->card = other.m_impl->card;
    m_impl->session = other.m_impl->session;
    m_impl->secureMessagingOn = other.m_impl->secureMessagingOn;
    return *this;
}

CCardChannel::~CCardChannel() = default;

void CCardChannel::Reset()
{
    if (!m_impl->card)
        throw Exception(ccInvalidState);
    m_impl->card->ResetCard();
    // The session keys do not survive a card reset. Protection stays switched on, so the next
    // outermost command sets up the session again.
    if (m_impl->session)
        m_impl->session->Invalidate();
}

CResponseAPDU CCardChannel::Execute(const CCommandAPDU& command, int le)
{
    return m_impl->Execute(command, le);
}

CResponseAPDU CCardChannel::ExecuteNoResponse(const CCommandAPDU& command)
{
    return Execute(command, 0);
}

CResponseAPDU CCardChannel::ExecuteMaxResponse(const CCommandAPDU& command)
{
    return Execute(command, 256);
}

CResponseAPDU CCardChannel::ExecuteWithLe(const CCommandAPDU& command, int n)
{
    // Only the low byte counts: 256 has a low byte of 0 and is turned back into 256, while 300
    // asks for 44.
    int le = n & 0xFF;
    return Execute(command, le ? le : 256);
}

// Setting a session does not switch protection on; EnableSecureMessaging does that. Removing it
// switches protection off, since Protect raises an error when the flag is on without a session.
void CCardChannel::SetSecureMessaging(CSecureMessaging* session)
{
    m_impl->session = session;
    if (!session)
        m_impl->secureMessagingOn = false;
}

void CCardChannel::EnableSecureMessaging()
{
    if (!m_impl->session)
        throw Exception(ccInvalidParameter);
    // Nothing is sent yet; the session is set up by the next command.
    m_impl->secureMessagingOn = true;
}

void CCardChannel::DisableSecureMessaging() { m_impl->secureMessagingOn = false; }

// Reads in steps of up to 256 bytes and goes on from wherever the last answer ended. If a request
// for 256 bytes brings 100, the next one starts 100 bytes further on. An error in a later step
// discards what was read before it.
Bytes CCardChannel::ReadBinary(int fileReference, int offset, int length)
{
    FileReference file(fileReference);
    if (offset < 0 || length < 1)
        throw Exception(ccInvalidParameter);
    Bytes result;
    auto remaining = static_cast<std::size_t>(length);
    while (remaining > 0) {
        // Checked for each step, because a range can begin within the limit and run past it: from
        // 0xFF00, 256 bytes can be read, and a further one raises the error.
        RequireOffset(offset);
        std::size_t chunk = std::min(remaining, kMaxResponse);
        Bytes data = ExecuteWithLe(file.ReadCommand(offset), static_cast<int>(chunk)).Data();
        // An answer that makes no progress or overruns the range is no answer to this read.
        if (data.empty() || data.size() > chunk)
            throw Exception(ccBadData);
        result.append(data);
        offset += static_cast<int>(data.size());
        remaining -= data.size();
    }
    return result;
}

// Writes piece by piece, with UpdateCommand deciding the size from the current offset. For a short
// identifier, 600 bytes from offset 0 go out as 255, 255 and 90, the last at offset 510 in the odd
// form. If a later piece fails, the earlier ones stay written.
void CCardChannel::UpdateBinary(int fileReference, int offset, const Bytes& data)
{
    FileReference file(fileReference);
    if (offset < 0 || data.empty())
        throw Exception(ccInvalidParameter);
    for (std::size_t position = 0; position < data.size();) {
        RequireOffset(offset);
        std::size_t written = 0;
        ExecuteNoResponse(file.UpdateCommand(offset, data, position, written));
        offset += static_cast<int>(written);
        position += written;
    }
}

void CCardChannel::EraseBinary(int fileReference, int startOffset, int endOffset)
{
    FileReference file(fileReference);
    // For the end offset -1 is accepted as the end of the file; for the start no negative value
    // is.
    if (startOffset < 0 || endOffset < -1)
        throw Exception(ccInvalidParameter);
    RequireOffset(startOffset);
    RequireOffset(endOffset);
    ExecuteNoResponse(file.EraseCommand(startOffset, endOffset));
}

} // namespace iso
