// The card operations by role: ISO 7816-4 commands and the layer's class-80
// commands (README.md has the table). RSA numbers cross this interface least
// significant byte first; the card takes them big-endian.
#include "iop/SmartCard.h"

#include "ScardCodes.h"

#include "scu/OsException.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <sstream>

namespace iop {
namespace {

constexpr BYTE kIso = 0x00;
constexpr BYTE kRole = 0x80;
constexpr BYTE kUnblockKey = 0x80;  // key reference of the unblocking key of CHV n: 0x80 | n
constexpr std::size_t kBlock = 8;   // CHV, unblocking key and transport key blocks

[[noreturn]] void Invalid(const std::string& what) { throw iop::Exception(ccInvalidParameter, what); }

// Works on a copy, so the caller's number stays as it was: 01 02 03 comes back as 03 02 01.
scu::SecureBytes Reversed(const BYTE* data, std::size_t size)
{
    scu::SecureBytes out(data, size);
    std::reverse(out.begin(), out.end());
    return out;
}

// Each number of a key is turned round on its own. Reversing the joined data instead would also
// swap the order of the numbers.
void AppendReversed(scu::SecureBytes& out, const scu::SecureBytes& number)
{
    out.append(Reversed(number.data(), number.size()));
}

struct ParsedPath {
    bool absolute = false;
    scu::Blob fids;     // the file ids after 3F00 (absolute) or all of them (relative)
    std::string key;    // normalised absolute path, empty for a relative one
};

// Splits the text at slashes and turns each part of four hex digits into two bytes, high byte
// first. "/3F00/5000/0001" gives the bytes 50 00 00 01 and a key, while "5000/0001" gives the same
// bytes and leaves the key empty. Anything else throws ccInvalidParameter.
ParsedPath ParsePath(const char* text)
{
    if (!text || !*text)
        Invalid("empty file path");
    ParsedPath path;
    path.absolute = text[0] == '/';
    std::istringstream in(text);
    bool first = true;
    for (std::string part; std::getline(in, part, '/');) {
        // The leading slash of an absolute path yields an empty part, as do doubled and trailing
        // slashes; they carry no file id.
        if (part.empty())
            continue;
        if (part.size() != 4 || part.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
            Invalid(std::string("file path \"") + text + "\"");
        unsigned fid = static_cast<unsigned>(std::stoul(part, nullptr, 16));
        // The root is checked but not stored, because the card's select-from-root form takes the
        // path without 3F00.
        if (path.absolute && first) {
            if (fid != 0x3F00)
                Invalid(std::string("file path \"") + text + "\" does not start at 3F00");
            first = false;
            continue;
        }
        path.fids.push_back(static_cast<BYTE>(fid >> 8));
        path.fids.push_back(static_cast<BYTE>(fid));
        first = false;
    }
    // Still true when no part was found at all, as for "/" or "//".
    if (first)
        Invalid(std::string("file path \"") + text + "\"");
    // Built from the parsed bytes and not from the text, so spellings that differ in letter case
    // or extra slashes compare equal. A relative path gets no key because its target depends on
    // the current directory.
    if (path.absolute)
        path.key = "/3F00/" + scu::AsHexString(path.fids);
    return path;
}

// Reads the tag-length-value list in a 62 or 6F template. For 62 04 80 02 01 00 the loop starts at
// 2, reads tag 80 with length 2 as file size 0x0100 = 256, moves to 6 and ends. Tags that are
// unknown or have another length than expected are skipped, and their fields keep what CFileInfo
// starts with.
CFileInfo ParseFcp(const scu::Blob& fcp)
{
    CFileInfo info;
    if (fcp.size() < 2 || (fcp[0] != 0x62 && fcp[0] != 0x6F) || fcp[1] > 0x7F || fcp.size() < 2u + fcp[1])
        throw iop::Exception(ccBadResponse, "file control parameters " + scu::AsHexString(fcp));
    for (std::size_t at = 2; at + 2 <= 2u + fcp[1];) {
        BYTE tag = fcp[at], length = fcp[at + 1];
        const BYTE* value = fcp.data() + at + 2;
        // Checked before the value is used, so no field is read past the template's end. Lengths
        // above 7F would be the multi-byte form, which is refused.
        if (length > 0x7F || at + 2 + length > 2u + fcp[1])
            throw iop::Exception(ccBadResponse, "file control parameters " + scu::AsHexString(fcp));
        if (tag == 0x80 && length == 2)
            info.fileSize = static_cast<WORD>(value[0] << 8 | value[1]);
        else if (tag == 0x82 && length >= 1)
            info.descriptor = value[0];
        else if (tag == 0x83 && length == 2)
            info.fileId = static_cast<WORD>(value[0] << 8 | value[1]);
        else if (tag == 0xC1 && length == 1)
            info.numDirs = value[0];
        else if (tag == 0xC2 && length == 1)
            info.numFiles = value[0];
        else if (tag == 0xC3 && length == 1)
            info.status = value[0];
        else if (tag == 0xC4 && length == sizeof info.acl)
            std::memcpy(info.acl, value, sizeof info.acl);
        else if (tag == 0xC5 && length == sizeof info.conditions)
            std::memcpy(info.conditions, value, sizeof info.conditions);
        at += 2u + length;
    }
    return info;
}

} // namespace

// ---- files ----------------------------------------------------------------

void CSmartCard::SelectFile(const char* pathText, CFileInfo* info)
{
    ParsedPath path = ParsePath(pathText);
    CLockWrap hold(m_lock);
    // The SELECT is saved only if no file information is wanted, the path is absolute and the
    // shared selection marker still equals the one stored after the last SELECT. A moved marker
    // means the selection may have changed elsewhere, so the command is sent again.
    if (!info && !path.key.empty() && path.key == m_selectedPath && Marker(mtSelection) == m_selectedMarker)
        return;
    // P1 is 08 for a path from the root, 09 for one from the current directory and 00 for the root
    // itself, which is then named by its id 3F00.
    BYTE p1 = path.fids.empty() ? 0x00 : (path.absolute ? 0x08 : 0x09);
    scu::Blob data = path.fids.empty() ? scu::Blob{0x3F, 0x00} : path.fids;
    // P2 00 asks for the file's control information and 0C for none, so Le is given only when the
    // caller passed info.
    scu::Blob answer = Command(kIso, 0xA4, p1, info ? 0x00 : 0x0C, data.data(), data.size(), info ? 256 : 0);
    if (info)
        *info = ParseFcp(answer);
    // Must follow Command: on its way a SELECT clears m_selectedPath and may move the marker.
    // After a relative path the key is empty, so the next SelectFile goes to the card.
    m_selectedPath = path.key;
    m_selectedMarker = Marker(mtSelection);
}

void CSmartCard::ChildFileInfo(BYTE number, CFileInfo& info)
{
    info = ParseFcp(Command(0x80, 0xA8, 0x00, number, nullptr, 0, 256));
}

void CSmartCard::CreateFile(const CFileCreation& file)
{
    // The layout is fixed: id and size with the high byte first, 00 for a directory or 01 for a
    // file, the status, then the access bytes and conditions.
    scu::Blob data{static_cast<BYTE>(file.fileId >> 8), static_cast<BYTE>(file.fileId),
                   static_cast<BYTE>(file.fileSize >> 8), static_cast<BYTE>(file.fileSize),
                   static_cast<BYTE>(file.directory ? 0x00 : 0x01), file.status};
    data.append(file.acl, sizeof file.acl);
    data.append(file.conditions, sizeof file.conditions);
    CLockWrap hold(m_lock);
    // Moved ahead of the command, so content cached elsewhere counts as stale even if the command
    // fails half-way or its answer is lost.
    UpdateMarker(mtContent);
    Command(0x80, 0xE0, 0x00, 0x00, data.data(), data.size(), 0);
}

void CSmartCard::DeleteFile(WORD fileId)
{
    const BYTE data[] = {static_cast<BYTE>(fileId >> 8), static_cast<BYTE>(fileId)};
    CLockWrap hold(m_lock);
    UpdateMarker(mtContent);
    Command(0x80, 0xE4, 0x00, 0x00, data, sizeof data, 0);
}

void CSmartCard::ReadBinary(WORD offset, WORD length, BYTE* out)
{
    if (!out && length)
        Invalid("null read buffer");
    // The sum is computed as int and cannot wrap: 0xFFFF + 2 is 0x10001 and is refused. Offsets
    // end at 7FFF because the top bit of P1 has another meaning in this command.
    if (offset + length > 0x8000)
        Invalid("read beyond offset 7FFF");
    CLockWrap hold(m_lock);
    while (length) {
        WORD chunk = std::min<WORD>(length, 256);
        scu::Blob data = Command(kIso, 0xB0, static_cast<BYTE>(offset >> 8), static_cast<BYTE>(offset), nullptr,
                                 0, chunk);
        // A shorter answer is accepted and the loop goes on from where it ended. An empty one has
        // to throw, since the loop would make no progress.
        if (data.empty() || data.size() > chunk)
            throw iop::Exception(ccBadResponse, "READ BINARY answered " + std::to_string(data.size()) + " of " +
                                               std::to_string(chunk) + " bytes");
        std::memcpy(out, data.data(), data.size());
        out += data.size();
        offset = static_cast<WORD>(offset + data.size());
        length = static_cast<WORD>(length - data.size());
    }
}

void CSmartCard::WriteBinary(WORD offset, WORD length, const BYTE* data)
{
    if (!data && length)
        Invalid("null write buffer");
    if (offset + length > 0x8000)
        Invalid("write beyond offset 7FFF");
    CLockWrap hold(m_lock);
    UpdateMarker(mtContent);
    while (length) {
        // At most 255 bytes, so that Command sends each piece unchained with its own offset.
        // Writing 600 bytes at 0 takes pieces of 255, 255 and 90 at offsets 0, 255 and 510.
        WORD chunk = std::min<WORD>(length, 255);
        Command(kIso, 0xD6, static_cast<BYTE>(offset >> 8), static_cast<BYTE>(offset), data, chunk, 0);
        data += chunk;
        offset = static_cast<WORD>(offset + chunk);
        length = static_cast<WORD>(length - chunk);
    }
}

void CSmartCard::GetChallenge(WORD length, BYTE* out)
{
    if (!out && length)
        Invalid("null challenge buffer");
    CLockWrap hold(m_lock);
    while (length) {
        WORD chunk = std::min<WORD>(length, 256);
        scu::Blob random = Command(kIso, 0x84, 0, 0, nullptr, 0, chunk);
        // Unlike a file read, a short answer is an error here and is not topped up.
        if (random.size() != chunk)
            throw iop::Exception(ccBadResponse, "GET CHALLENGE answered " + std::to_string(random.size()) + " bytes");
        std::memcpy(out, random.data(), chunk);
        out += chunk;
        length = static_cast<WORD>(length - chunk);
    }
}

// ---- keys -----------------------------------------------------------------

void CSmartCard::RsaOperation(BYTE mode, BYTE keyNumber, WORD length, const BYTE* input, BYTE* output)
{
    if (!input || !output || !length || length > 256)
        Invalid("RSA operation of " + std::to_string(length) + " bytes");
    // The input is copied before the output is written, so both may be the same buffer. A 256-byte
    // input is one byte too long for a single command, and Command sends it as 255 + 1.
    scu::SecureBytes data = Reversed(input, length);
    scu::Blob result = Command(kRole, 0x42, mode, keyNumber, data.data(), data.size(), length);
    if (result.size() != length)
        throw iop::Exception(ccBadResponse, "RSA operation answered " + std::to_string(result.size()) + " bytes");
    std::reverse_copy(result.begin(), result.end(), output);
    // The result may be a decrypted secret, so the plain Blob is wiped once it has been copied
    // out.
    scu::SecureZero(result.data(), result.size());
}

void CSmartCard::RsaOperationEx(BYTE mode, BYTE keyNumber, WORD length, const BYTE* input, BYTE* output,
                                const CRsaPublicKeyBlob& publicKey)
{
    if (!input || !output || !length || length > 256 || publicKey.ModulusLength() != length)
        Invalid("RSA operation of " + std::to_string(length) + " bytes");
    // Input, modulus and exponent follow each other without lengths, so the modulus has to be as
    // long as the input for the card to find the borders.
    scu::SecureBytes data = Reversed(input, length);
    AppendReversed(data, publicKey.bModulus);
    AppendReversed(data, publicKey.bExponent);
    // The top bit of P1 marks a request that carries its public key, so the caller's mode must
    // leave that bit free.
    scu::Blob result = Command(kRole, 0x42, static_cast<BYTE>(mode | 0x80), keyNumber, data.data(), data.size(),
                               length);
    if (result.size() != length)
        throw iop::Exception(ccBadResponse, "RSA operation answered " + std::to_string(result.size()) + " bytes");
    std::reverse_copy(result.begin(), result.end(), output);
    scu::SecureZero(result.data(), result.size());
}

void CSmartCard::WritePrivateKey(BYTE keyNumber, const CRsaPrivateKeyBlob& key)
{
    std::size_t length = key.ModulusLength();
    // The length must be even because the primes and the values derived from them are half as long
    // as the modulus.
    if (length < 64 || length > 256 || length % 2)
        Invalid("private key of " + std::to_string(length) + " bytes");
    scu::SecureBytes data;
    // The parts are sent without tags or lengths, so this order is part of the command's format
    // and must not change.
    for (const auto* part : {&key.bModulus, &key.bPublicExponent, &key.bPrivateExponent, &key.bPrime1,
                             &key.bPrime2, &key.bExponent1, &key.bExponent2, &key.bCoefficient})
        AppendReversed(data, *part);
    CLockWrap hold(m_lock);
    UpdateMarker(mtContent);
    Command(kRole, 0xD8, 0, keyNumber, data.data(), data.size(), 0);
}

void CSmartCard::WritePublicKey(BYTE keyNumber, const CRsaPublicKeyBlob& key)
{
    std::size_t length = key.ModulusLength();
    if (length < 64 || length > 256)
        Invalid("public key of " + std::to_string(length) + " bytes");
    scu::SecureBytes data;
    AppendReversed(data, key.bModulus);
    AppendReversed(data, key.bExponent);
    CLockWrap hold(m_lock);
    UpdateMarker(mtContent);
    Command(kRole, 0xDA, 0, keyNumber, data.data(), data.size(), 0);
}

void CSmartCard::GenerateKeyPair(BYTE keyNumber, WORD modulusLength, const BYTE* exponent, BYTE exponentLength)
{
    // P1 carries the modulus length divided by 8, so other lengths could not be expressed: 64
    // bytes is sent as 8 and 256 bytes as 32.
    if (modulusLength < 64 || modulusLength > 256 || modulusLength % 8 || !exponent || !exponentLength ||
        exponentLength > 4)
        Invalid("key generation of " + std::to_string(modulusLength) + " bytes");
    // Right-aligns the exponent in four big-endian bytes. The input 01 00 01 fills e[3], e[2] and
    // e[1] and becomes 00 01 00 01.
    scu::SecureBytes e(4, 0);
    for (BYTE i = 0; i < exponentLength; ++i)
        e[3 - i] = exponent[i];
    CLockWrap hold(m_lock);
    UpdateMarker(mtContent);
    Command(kRole, 0x46, static_cast<BYTE>(modulusLength / 8), keyNumber, e.data(), e.size(), 0);
}

void CSmartCard::GenerateKeyPair(BYTE keyNumber, WORD modulusLength, const BYTE* exponent, BYTE exponentLength,
                                 CRsaPublicKeyBlob& publicKey)
{
    // Held over both steps, so no other holder of the lock can replace the key between its
    // generation and the read.
    CLockWrap hold(m_lock);
    GenerateKeyPair(keyNumber, modulusLength, exponent, exponentLength);
    ReadPublicKey(keyNumber, publicKey);
}

void CSmartCard::ReadPublicKey(BYTE keyNumber, CRsaPublicKeyBlob& publicKey)
{
    scu::Blob answer = Command(kRole, 0x48, 0, keyNumber, nullptr, 0, 256);
    // The answer is the modulus followed by a four-byte exponent, both big-endian. A 256-byte
    // modulus makes 260 bytes, more than one answer holds, and Command collects the rest.
    if (answer.size() < 64 + 4 || answer.size() > 256 + 4)
        throw iop::Exception(ccBadResponse, "public key of " + std::to_string(answer.size()) + " bytes");
    std::size_t length = answer.size() - 4;
    publicKey = CRsaPublicKeyBlob(static_cast<DWORD>(length));
    std::reverse_copy(answer.begin(), answer.begin() + static_cast<long>(length), publicKey.bModulus.begin());
    std::reverse_copy(answer.end() - 4, answer.end(), publicKey.bExponent.begin());
}

// ---- CHVs and keys ----------------------------------------------------------

void CSmartCard::BlockCommand(BYTE cla, BYTE ins, BYTE p1, BYTE reference, std::initializer_list<const BYTE*> blocks)
{
    // Every pointer must lead to kBlock readable bytes; shorter PINs have to be padded by the
    // caller. The blocks are joined in the order given, old value before new.
    scu::SecureBytes data;
    for (const BYTE* block : blocks) {
        if (!block)
            Invalid("null PIN or key block");
        data.append(block, kBlock);
    }
    Command(cla, ins, p1, reference, data.data(), data.size(), 0);
    // Reached only when the card accepted the command, as Command throws otherwise. A plain
    // verification leaves the marker alone.
    if (ins != 0x20)  // a PIN or key changed
        UpdateMarker(mtPin);
}

void CSmartCard::VerifyCHV(BYTE chv, const BYTE* pin) { BlockCommand(kIso, 0x20, 0, chv, {pin}); }

void CSmartCard::ChangeCHV(BYTE chv, const BYTE* oldPin, const BYTE* newPin)
{
    BlockCommand(kIso, 0x24, 0, chv, {oldPin, newPin});
}

void CSmartCard::UnblockCHV(BYTE chv, const BYTE* unblockKey, const BYTE* newPin)
{
    BlockCommand(kIso, 0x2C, 0x00, chv, {unblockKey, newPin});
}

// P1 02 sends the new PIN alone, whereas UnblockCHV uses P1 00 and puts the unblocking key in
// front.
void CSmartCard::SetCHV(BYTE chv, const BYTE* newPin) { BlockCommand(kIso, 0x2C, 0x02, chv, {newPin}); }

void CSmartCard::VerifyUnblockKey(BYTE chv, const BYTE* unblockKey)
{
    // The reference for CHV 1 becomes 0x81, which separates its unblocking key from the PIN itself
    // at 0x01.
    BlockCommand(kIso, 0x20, 0, static_cast<BYTE>(kUnblockKey | chv), {unblockKey});
}

void CSmartCard::ChangeUnblockKey(BYTE chv, const BYTE* oldKey, const BYTE* newKey)
{
    BlockCommand(kIso, 0x24, 0, static_cast<BYTE>(kUnblockKey | chv), {oldKey, newKey});
}

void CSmartCard::SetUnblockKey(BYTE chv, const BYTE* newKey)
{
    BlockCommand(kIso, 0x2C, 0x02, static_cast<BYTE>(kUnblockKey | chv), {newKey});
}

// Key reference 0 of the class-80 commands; VerifyKey with number 0 sends the same command.
void CSmartCard::VerifyTransportKey(const BYTE* key) { BlockCommand(kRole, 0x20, 0, 0, {key}); }

void CSmartCard::VerifyKey(BYTE number, const BYTE* key) { BlockCommand(kRole, 0x20, 0, number, {key}); }

void CSmartCard::ChangeKey(BYTE number, const BYTE* newKey) { BlockCommand(kRole, 0x24, 0, number, {newKey}); }

void CSmartCard::GetSerialNumber(BYTE* serial, DWORD& length)
{
    scu::Blob answer = Command(kRole, 0xF2, 0, 0, nullptr, 0, 256);
    // A null buffer asks only for the size. If the buffer is too small, the exception leaves
    // length as the caller set it.
    if (serial) {
        if (length < answer.size())
            throw scu::OsException(scard::kInsufficientBuffer);
        std::memcpy(serial, answer.data(), answer.size());
    }
    length = static_cast<DWORD>(answer.size());
}

void CSmartCard::LogoutAll()
{
    Command(kRole, 0xF0, 0, 0, nullptr, 0, 0);
}

} // namespace iop
