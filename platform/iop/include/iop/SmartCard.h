// The connected card of the card I/O layer.
#pragma once

#include "iop/CardProperties.h"
#include "iop/Errors.h"
#include "iop/KeyBlobs.h"
#include "iop/Lock.h"
#include "iop/Marker.h"
#include "iop/VisaOP.h"
#include "scu/Exception.h"
#include "scu/Strings.h"

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>

namespace iop {

namespace detail {
class CConnection;
class CReaderState;
}

// Causes of the card's refusals, from the status word (see README.md).
enum CardCauseCode : std::uint32_t {
    scUnknownStatus = 0,
    scWrongLength = 1,          // 67 00
    scWrongLe = 2,              // 6C xx
    scWrongParameters = 3,      // 6A 86, 6B 00
    scInsNotSupported = 4,      // 6D 00
    scClaNotSupported = 5,      // 6E 00
    scFileNotFound = 6,         // 6A 82
    scRecordNotFound = 7,       // 6A 83
    scDataNotFound = 8,         // 6A 88
    scSecurityNotSatisfied = 9,  // 69 82
    scChvFailed = 10,           // 63 00, 63 Cx
    scChvBlocked = 11,          // 69 83
    scConditionsNotSatisfied = 12,  // 69 85
    scCommandNotAllowed = 13,   // 69 86
    scSecureMessaging = 14,     // 68 82, 69 87, 69 88
    scFileIncompatible = 15,    // 69 81
    scNotEnoughMemory = 16,     // 6A 84
    scFunctionNotSupported = 17,  // 6A 81
    scEndOfFile = 18,           // 62 82
    scMemoryFailure = 19,       // 65 81
    scWarning = 20,             // other 62 xx and 63 xx
    scPinPolicy = 21,           // 64 xx
    scLastCommandExpected = 22,  // 68 83
    scInvalidData = 23,         // 6A 80, 69 84: data refused (a decipher that fails)
};

const char* DescribeCauseA(CardCauseCode cause);
const WCHAR* DescribeCauseW(CardCauseCode cause);
extern const CauseDescriptionEntry kCardCauseTexts[];
extern const std::size_t kCardCauseTextCount;

// The control parameters of a selected file.
struct CFileInfo {
    WORD fileId = 0;
    WORD fileSize = 0;       // transparent EF: its size
    BYTE descriptor = 0xFF;  // 01 transparent EF, 38 DF
    // The file-system card's own tags: a DF's child DFs (C1) and EFs (C2),
    // the one-byte status field (C3), the ACL (C4, 8 bytes) and the access
    // conditions (C5, 7 bytes); zero when the card sends none.
    BYTE numDirs = 0;
    BYTE numFiles = 0;
    BYTE status = 0;
    BYTE acl[8] = {};
    BYTE conditions[7] = {};
    bool IsDirectory() const { return descriptor == 0x38; }
};

// The creation record of CSmartCard::CreateFile.
struct CFileCreation {
    WORD fileId = 0;
    WORD fileSize = 0;
    bool directory = false;
    BYTE status = 0;
    BYTE acl[8] = {};
    BYTE conditions[7] = {};
};

class CSmartCard {
public:
    // A status word other than 90 00 and 61 xx.
    class Exception : public scu::ExcTemplate<3, CardCauseCode> {
    public:
        explicit Exception(WORD status);

        WORD Status() const { return m_status; }
        static CardCauseCode CauseOf(WORD status);

        scu::Exception* Clone() const override;
        [[noreturn]] void Raise() const override;

    private:
        WORD m_status;
    };

    ~CSmartCard();
    CSmartCard(const CSmartCard&) = delete;
    CSmartCard& operator=(const CSmartCard&) = delete;

    const std::string& ReaderName() const { return m_reader; }
    std::string getCardName() const { return m_properties.Name(); }
    scu::Blob Atr() const;
    // PC/SC state (1 absent ... 6 specific: protocol negotiated) and protocol (1 T=0, 2 T=1).
    void GetState(DWORD& state, DWORD& protocol);
    const CCardProperties& Properties() const { return m_properties; }

    // One command APDU. Lc data bytes are sent; an Le byte follows when le is
    // above 0 (256 is sent as 00). A 61 xx answer is completed with GET
    // RESPONSE up to le bytes (hold the card's lock around such a command).
    // The reply buffer holds le bytes. Returns on 90 00 and 61 xx; any other
    // status raises Exception after the reply has been stored.
    void SendCardAPDU(BYTE cla, BYTE ins, BYTE p1, BYTE p2, BYTE lc, const BYTE* data, WORD le, BYTE* reply);

    // One command APDU without GET RESPONSE. replyLength holds the reply
    // buffer's size on entry (0: no Le byte is sent) and the bytes received on
    // return; status gets the status word. Returns on 90 00 and 61 xx; any
    // other status raises Exception after reply, replyLength and status have
    // been filled.
    void SendCardAPDUEx(BYTE cla, BYTE ins, BYTE p1, BYTE p2, BYTE lc, const BYTE* data, DWORD& replyLength,
                        BYTE* reply, BYTE leByte, WORD& status);

    // Warm reset: the master file is current, the security state cleared.
    void ResetCard();
    // Connects again after the card was reset or replaced by someone else.
    void ReConnect();
    // Forgets which file the layer believes selected.
    void ResetSelect();

    CVisaOP& VisaOP() { return m_visa; }
    CIOPLock& Lock() { return m_lock; }

    CMarker Marker(MarkerType type) const;
    void UpdateMarker(MarkerType type);

    // ---- card operations by role (see README.md for the commands) ----

    // Selects "/3F00/3F11/0012" (file ids in hexadecimal; a trailing "/" is
    // allowed); a missing file raises Exception (6A 82). With info, the file's
    // control parameters are read.
    void SelectFile(const char* path, CFileInfo* info = nullptr);
    void ReadBinary(WORD offset, WORD length, BYTE* out);
    void WriteBinary(WORD offset, WORD length, const BYTE* data);
    void GetChallenge(WORD length, BYTE* out);

    // The RSA private-key operation (mode 3) of key keyNumber of the current
    // key file over length bytes; the result is as long as the input.
    void RsaOperation(BYTE mode, BYTE keyNumber, WORD length, const BYTE* input, BYTE* output);
    // The same, handing the card the key's public part as well.
    void RsaOperationEx(BYTE mode, BYTE keyNumber, WORD length, const BYTE* input, BYTE* output,
                        const CRsaPublicKeyBlob& publicKey);
    void WritePrivateKey(BYTE keyNumber, const CRsaPrivateKeyBlob& key);
    void WritePublicKey(BYTE keyNumber, const CRsaPublicKeyBlob& key);
    // Generates a key pair of modulusLength bytes in keyNumber; exponent is
    // least significant byte first (at most 4 bytes).
    void GenerateKeyPair(BYTE keyNumber, WORD modulusLength, const BYTE* exponent, BYTE exponentLength);
    // The same, returning the public key.
    void GenerateKeyPair(BYTE keyNumber, WORD modulusLength, const BYTE* exponent, BYTE exponentLength,
                         CRsaPublicKeyBlob& publicKey);
    void ReadPublicKey(BYTE keyNumber, CRsaPublicKeyBlob& publicKey);

    // CHVs (8-byte blocks) and their unblocking keys.
    void VerifyCHV(BYTE chv, const BYTE* pin);
    void ChangeCHV(BYTE chv, const BYTE* oldPin, const BYTE* newPin);
    void UnblockCHV(BYTE chv, const BYTE* unblockKey, const BYTE* newPin);
    void SetCHV(BYTE chv, const BYTE* newPin);
    void VerifyUnblockKey(BYTE chv, const BYTE* unblockKey);
    void ChangeUnblockKey(BYTE chv, const BYTE* oldKey, const BYTE* newKey);
    void SetUnblockKey(BYTE chv, const BYTE* newKey);
    void VerifyTransportKey(const BYTE* key);
    // Card key number (1..63) of the file-system card; 0 is the transport key.
    void VerifyKey(BYTE number, const BYTE* key);
    // The key's new value, after that key was verified.
    void ChangeKey(BYTE number, const BYTE* newKey);

    // File management of the file-system card in the current DF (after the
    // transport key): the control parameters of the number-th child (from 1;
    // past the last, Exception 6A 82), creation and deletion.
    void ChildFileInfo(BYTE number, CFileInfo& info);
    void CreateFile(const CFileCreation& file);
    void DeleteFile(WORD fileId);

    // Called with each write or load command (UPDATE BINARY, LOAD) this
    // connection sends, before it goes; never with another command. An
    // empty function ends it.
    using CommandObserver = std::function<void(const scu::Blob& apdu)>;
    void SetCommandObserver(CommandObserver observer) { m_observer = std::move(observer); }

    // The serial number; with a null buffer only its length.
    void GetSerialNumber(BYTE* serial, DWORD& length);
    // Drops every verification of the card.
    void LogoutAll();

private:
    friend class CIOP;
    friend class CVisaOP;
    CSmartCard(std::string reader, std::unique_ptr<detail::CConnection> connection);

    // One exchange: the raw answer (data || SW), at least two bytes.
    scu::Blob Exchange(const scu::Blob& apdu);
    // A command whose data may exceed 255 bytes (chained) and whose answer
    // may come in parts; card errors raise Exception.
    scu::Blob Command(BYTE cla, BYTE ins, BYTE p1, BYTE p2, const BYTE* data, std::size_t size, WORD le);
    // A command carrying 8-byte PIN or key blocks; one that changes a PIN or
    // key announces marker type 0.
    void BlockCommand(BYTE cla, BYTE ins, BYTE p1, BYTE reference, std::initializer_list<const BYTE*> blocks);
    void NoteSelect(BYTE p1, const BYTE* data, BYTE lc, bool success);
    std::uint64_t SelectorId() const { return m_selectorId; }

    std::string m_reader;
    std::unique_ptr<detail::CConnection> m_connection;
    detail::CReaderState& m_state;
    CIOPLock m_lock;
    CVisaOP m_visa;
    CCardProperties m_properties;
    std::uint64_t m_selectorId;
    std::string m_selectedPath;  // what SelectFile last selected; empty when unknown
    CMarker m_selectedMarker;
    CommandObserver m_observer;
};

} // namespace iop
