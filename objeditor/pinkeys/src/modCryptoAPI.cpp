#include "vrlZeph/modCryptoAPI.h"

#include "vrlZeph/modMain.h"

#include "ax/Error.h"
#include "qtapp/Secret.h"
#include "win/lasterror.h"
#include "win/errors.h"

#include <chrono>
#include <random>

namespace vrlZeph::modCryptoAPI {
namespace {

Handles g_handles{0, 0, 0};

// The SIMPLEBLOB header: CALG_3DES, unwrapped by CALG_RSA_KEYX; the block's
// last two bytes (block type 2 and the leading 0).
constexpr const char* kSessionHeader = "010200000366000000A40000";
constexpr const char* kSessionTrailer = "0200";
constexpr int kPaddingLength = 37;

// The PRIVATEKEYBLOB header of a 512-bit key-exchange pair with public exponent 1.
constexpr const char* kPairHeader = "0702000000A40000" "52534132" "00020000" "01000000";

// A little-endian number of `bytes` bytes holding 1, as hex digits.
QString One(int bytes)
{
    return QStringLiteral("01") + QString(2 * (bytes - 1), '0');
}

QString Hex(const BYTE* data, std::size_t length)
{
    return ByteArrayToHexString(std::vector<std::uint8_t>(data, data + length));
}

// The 308 bytes of the exponent-of-one pair: the modulus, primes and
// coefficient of a pair made now, every exponent 1.
bool ExponentOfOneBlob(scu::SecureBytes& blob)
{
    HCRYPTKEY generated = 0;
    if (!CryptGenKey(g_handles.context, AT_KEYEXCHANGE, 512u << 16 | CRYPT_EXPORTABLE, &generated))
        return false;
    DWORD length = 0;
    scu::SecureBytes exported;
    bool ok = CryptExportKey(generated, 0, PRIVATEKEYBLOB, 0, nullptr, &length) && length == 308;
    if (ok) {
        exported.resize(length);
        ok = CryptExportKey(generated, 0, PRIVATEKEYBLOB, 0, exported.data(), &length);
    }
    CryptDestroyKey(generated);
    if (!ok)
        return false;
    const BYTE* material = exported.data();
    QString text = QString::fromLatin1(kPairHeader) + Hex(material + 20, 64) + Hex(material + 84, 32) +
                   Hex(material + 116, 32) + One(32) + One(32) + Hex(material + 212, 32) + One(64);
    std::vector<std::uint8_t> bytes;
    HexStringToByteArray(text, bytes);
    text.fill('0');
    blob = scu::SecureBytes(bytes.data(), bytes.size());
    scu::SecureZero(bytes.data(), bytes.size());
    return blob.size() == 308;
}

bool IsKeyText(const QString& text)
{
    return text.size() == 48 && isHex(text);
}

} // namespace

bool AcquireContext(const QString& sProvider)
{
    // A verify context: the user's key sets, and the key-exchange pair of
    // the default one, stay untouched.
    HCRYPTPROV context = 0;
    QByteArray name = sProvider.toLatin1();
    if (!CryptAcquireContextA(&context, nullptr, name.constData(), PROV_RSA_FULL, CRYPT_VERIFYCONTEXT))
        return false;
    g_handles.context = context;
    return true;
}

bool ImportExponentOfOne()
{
    scu::SecureBytes blob;
    if (!g_handles.context || !ExponentOfOneBlob(blob))
        return false;
    HCRYPTKEY key = 0;
    if (!CryptImportKey(g_handles.context, blob.data(), static_cast<DWORD>(blob.size()), 0, CRYPT_EXPORTABLE, &key))
        return false;
    g_handles.exponentOfOne = key;
    return true;
}

scu::SecureBytes SessionKeyBlob(const QString& strKey48)
{
    std::vector<std::uint8_t> header, trailer;
    HexStringToByteArray(kSessionHeader, header);
    HexStringToByteArray(kSessionTrailer, trailer);
    scu::SecureBytes blob(76);
    std::size_t at = 0;
    for (std::uint8_t b : header)
        blob[at++] = b;
    // The key bytes from the last pair of digits to the first.
    for (qsizetype i = strKey48.size() - 2; i >= 0; i -= 2)
        blob[at++] = HexStrToByte(strKey48.mid(i, 2));
    blob[at++] = 0;
    for (int i = 0; i < kPaddingLength; ++i)
        blob[at++] = RandGenByte(255, 1);
    for (std::uint8_t b : trailer)
        blob[at++] = b;
    return blob;
}

bool Create3DESSessionKey(QString& strhKey)
{
    // Extended in a new buffer: a growing key text would leave its old one behind.
    QString extended;
    extended.reserve(strhKey.size() + 16);
    extended.append(strhKey).append(QStringView(strhKey).left(16));
    qtapp::Wipe(strhKey);
    strhKey.swap(extended);
    if (!IsKeyText(strhKey) || !g_handles.context || !g_handles.exponentOfOne)
        return false;
    scu::SecureBytes blob = SessionKeyBlob(strhKey);
    HCRYPTKEY key = 0;
    if (!CryptImportKey(g_handles.context, blob.data(), static_cast<DWORD>(blob.size()), g_handles.exponentOfOne,
                        CRYPT_EXPORTABLE, &key))
        return false;
    g_handles.session = key;
    return true;
}

bool EncryptData(std::vector<std::uint8_t>& databyte, QString& cipherResult)
{
    DWORD n = static_cast<DWORD>(databyte.size());
    DWORD length = n;
    // The final block is padded, so the first call asks for room.
    std::vector<std::uint8_t> buffer = databyte;
    if (!CryptEncrypt(g_handles.session, 0, TRUE, 0, buffer.data(), &length, n)) {
        if (GetLastError() != ERROR_MORE_DATA)
            return false;
        SetLastError(0);
        buffer.resize(length);
        length = n;
        if (!CryptEncrypt(g_handles.session, 0, TRUE, 0, buffer.data(), &length,
                          static_cast<DWORD>(buffer.size())))
            return false;
    }
    buffer.resize(length);
    databyte = std::move(buffer);
    cipherResult = ByteArrayToHexString(databyte);
    return true;
}

void DestroySessionKey()
{
    if (g_handles.session)
        CryptDestroyKey(g_handles.session);
    g_handles.session = 0;
}

void DestroyExponentOfOne()
{
    if (g_handles.exponentOfOne)
        CryptDestroyKey(g_handles.exponentOfOne);
    g_handles.exponentOfOne = 0;
}

void ReleaseContext()
{
    if (g_handles.context)
        CryptReleaseContext(g_handles.context, 0);
    g_handles.context = 0;
}

std::uint8_t RandGenByte(std::int16_t UpperBound, std::int16_t LowerBound)
{
    // The padding needs no secrecy, only bytes in the range.
    static std::mt19937 generator(static_cast<std::mt19937::result_type>(
        std::random_device{}() ^ std::chrono::steady_clock::now().time_since_epoch().count()));
    float r = static_cast<float>(generator() >> 8) * (1.0f / 16777216.0f); // 0 <= r < 1
    float span = static_cast<float>(UpperBound - LowerBound + 1);
    int value = static_cast<int>(span * r + static_cast<float>(LowerBound));
    if (value > UpperBound && UpperBound >= LowerBound)
        value = UpperBound; // single-precision rounding at the top
    if (value < 0 || value > 255)
        throw ax::RuntimeError(ax::errOverflow);
    return static_cast<std::uint8_t>(value);
}

Handles CurrentHandles()
{
    return g_handles;
}

} // namespace vrlZeph::modCryptoAPI
