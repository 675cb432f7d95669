// The channel that sends one logical command to the card: secure messaging on
// demand, command chaining, GET RESPONSE and one re-establishment of the
// session when the card no longer accepts it.
#pragma once

#include "iso/Apdu.h"

#include <memory>

namespace iop {
class CSmartCard;
}

namespace iso {

class CCardTransport;
class CSecureMessaging;
struct CCardChannelImpl;

class CCardChannel {
public:
    using Bytes = scu::SecureArray<unsigned char>;

    // File references of READ / UPDATE / ERASE BINARY: 0 the current EF,
    // 1..30 a short EF identifier, 32 and above a file identifier.
    static constexpr int kCurrentFile = 0;
    static constexpr int kLastSfi = 30;
    static constexpr int kFirstFileId = 32;

    // A channel without a card raises ccInvalidState on Execute and Reset.
    CCardChannel();
    // The card is not owned.
    explicit CCardChannel(iop::CSmartCard* card);
    // A card reached other than through the card I/O layer; not owned.
    explicit CCardChannel(CCardTransport* card);
    // Copies the card, the session and the secure-messaging flag.
    CCardChannel(const CCardChannel& other);
    CCardChannel& operator=(const CCardChannel& other);
    virtual ~CCardChannel();

    // Resets the card and invalidates the attached session.
    virtual void Reset();

    // Le: 0 no response data expected, 1..255, or 256 as much as the card sends.
    CResponseAPDU Execute(const CCommandAPDU& command, int le);
    CResponseAPDU ExecuteNoResponse(const CCommandAPDU& command);
    CResponseAPDU ExecuteMaxResponse(const CCommandAPDU& command);
    // Le = n & 0xFF, 0 meaning 256.
    CResponseAPDU ExecuteWithLe(const CCommandAPDU& command, int n);

    // Attaches a session (not owned); null also switches protection off.
    void SetSecureMessaging(CSecureMessaging* session);
    void EnableSecureMessaging();
    void DisableSecureMessaging();

    Bytes ReadBinary(int fileReference, int offset, int length);
    void UpdateBinary(int fileReference, int offset, const Bytes& data);
    // endOffset -1 erases to the end of the file.
    void EraseBinary(int fileReference, int startOffset, int endOffset);

private:
    std::unique_ptr<CCardChannelImpl> m_impl;
};

} // namespace iso
