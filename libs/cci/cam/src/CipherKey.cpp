/*
 * Turns a logon identifier into a 3DES key by hashing it with machine data, and uses that key to
 * encrypt blobs and sealed messages. Both ends derive the key independently, so they can read each
 * other's data only while the identifier, the library file's time and the machine id all match.
 * Sealing prepends a header and goes through Encrypt; opening runs Decrypt, checks the header and
 * hands its random bytes and time back as a stamp. Encryption and decryption share one key handle,
 * so each holds the lock during its CryptoAPI call.
 */
#include "cam/CipherKey.h"

#include "cam/Errors.h"

#include "scu/AuxProvider.h"
#include "scu/OsException.h"
#include "win/errors.h"
#include "win/lasterror.h"
#include "win/version.h"

#include <openssl/crypto.h>

#include <cerrno>
#include <dlfcn.h>
#include <fstream>
#include <map>
#include <memory>
#include <sys/stat.h>

namespace cam {
namespace {

constexpr std::size_t kBlockLength = 8;
// 100 ns intervals between 1601 and 1970.
constexpr std::uint64_t kFileTimeOf1970 = 116444736000000000ull;

[[noreturn]] void ThrowErrno() { throw scu::OsException(static_cast<unsigned long>(win::Win32FromErrno(errno))); }

// Writes all eight bytes whatever the value: 0x0102 becomes 02 01 and six zero bytes. Open reads
// the time back in the same order.
void AppendLittleEndian(scu::SecureBytes& bytes, std::uint64_t value)
{
    for (int i = 0; i < 8; ++i)
        bytes.append(1, static_cast<unsigned char>(value >> (8 * i)));
}

bool IsAtLeastWindows2000()
{
    OSVERSIONINFOA version{};
    version.dwOSVersionInfoSize = sizeof version;
    if (!GetVersionExA(&version))
        scu::ThrowLastError();
    // Windows 2000 reports major version 5 and NT 4 reports 4.
    return version.dwMajorVersion > 4;
}

void AppendMachineData(scu::SecureBytes& material)
{
    Dl_info library{};
    struct stat status {};
    // The address of OpenSSL_version leads to the file it was loaded from. Replacing or touching
    // that file changes its time, and so every key derived afterwards.
    if (!dladdr(reinterpret_cast<void*>(&OpenSSL_version), &library) || !library.dli_fname)
        throw scu::OsException(static_cast<unsigned long>(ERROR_MOD_NOT_FOUND));
    if (stat(library.dli_fname, &status) != 0)
        ThrowErrno();
    // Seconds count as 10,000,000 intervals and nanoseconds are divided by 100: 1 s and 500 ns
    // after 1970 adds 10,000,005.
    AppendLittleEndian(material, kFileTimeOf1970 + static_cast<std::uint64_t>(status.st_mtim.tv_sec) * 10000000u
                                     + static_cast<std::uint64_t>(status.st_mtim.tv_nsec) / 100);

    std::string machineId;
    for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
        std::ifstream file(path);
        // Extraction stops at white space, so the file's trailing newline never enters the key.
        // The second path is tried only when the first yields no word.
        if (file >> machineId)
            break;
    }
    if (machineId.empty())
        throw scu::OsException(static_cast<unsigned long>(ERROR_FILE_NOT_FOUND));
    material.append(reinterpret_cast<const unsigned char*>(machineId.data()), machineId.size());
    scu::SecureZero(machineId.data(), machineId.size());
}

} // namespace

scu::SecureBytes KeyMaterial(const CLogonId& id)
{
    scu::SecureBytes material = id.ToBytes();
    if (IsAtLeastWindows2000())
        AppendMachineData(material);
    return material;
}

CCipherKey& CCipherKey::ForLogonId(const CLogonId& id)
{
    // Kept until the process ends, past the CryptoAPI's own teardown.
    static auto* lock = new std::mutex;
    static auto* ciphers = new std::map<CLogonId, std::unique_ptr<CCipherKey>>;
    // Held through construction, so two threads asking for the same new session cannot both build
    // a cipher. Entries are never erased, which keeps the returned references valid.
    std::lock_guard guard(*lock);
    auto found = ciphers->find(id);
    if (found == ciphers->end())
        found = ciphers->emplace(id, std::make_unique<CCipherKey>(id)).first;
    return *found->second;
}

CCipherKey::CCipherKey(const CLogonId& id) : m_id(id)
{
    scu::SelectAuxProvider(&m_provider, MS_ENHANCED_PROV_A, 0);
    try {
        scu::SecureBytes material = KeyMaterial(id);
        HCRYPTHASH hash = 0;
        if (!CryptCreateHash(m_provider, CALG_SHA1, 0, 0, &hash))
            scu::ThrowLastError();
        bool derived = CryptHashData(hash, material.data(), static_cast<DWORD>(material.size()), 0)
                       && CryptDeriveKey(m_provider, CALG_3DES, hash, 0, &m_key);
        // Read before CryptDestroyHash, which may overwrite the last error.
        DWORD error = GetLastError();
        bool destroyed = CryptDestroyHash(hash);
        if (!derived)
            throw scu::OsException(static_cast<unsigned long>(error));
        if (!destroyed)
            scu::ThrowLastError();
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the handles are
        // released here.
        Release();
        throw;
    }
}

CCipherKey::~CCipherKey() { Release(); }

void CCipherKey::Release()
{
    // The key belongs to the provider context and must go before it.
    if (m_key)
        CryptDestroyKey(m_key);
    if (m_provider)
        CryptReleaseContext(m_provider, 0);
    m_key = 0;
    m_provider = 0;
    m_id = CLogonId();
}

scu::SecureBytes CCipherKey::Encrypt(const scu::SecureBytes& plain)
{
    // Always 1 to 8, so a full block is added to aligned input: 16 bytes become 24 here and 32
    // after the cipher's own padding.
    const std::size_t pad = kBlockLength - plain.size() % kBlockLength;
    scu::SecureBytes data(plain);
    data.append(pad, static_cast<unsigned char>(pad));
    const std::size_t padded = data.size();
    // CryptEncrypt works in place and needs room for the extra block; length still passes only the
    // padded input.
    data.resize(padded + kBlockLength);
    DWORD length = static_cast<DWORD>(padded);
    std::lock_guard guard(m_lock);
    if (!CryptEncrypt(m_key, 0, TRUE, 0, data.data(), &length, static_cast<DWORD>(data.size()))) {
        DWORD error = GetLastError();
        data.clear();
        throw scu::OsException(static_cast<unsigned long>(error));
    }
    data.resize(length);
    return data;
}

scu::SecureBytes CCipherKey::Decrypt(const scu::SecureBytes& cipher)
{
    if (cipher.size() % kBlockLength)
        throw scu::OsException(static_cast<unsigned long>(NTE_BAD_LEN));
    if (cipher.empty())
        return scu::SecureBytes();
    scu::SecureBytes data(cipher);
    DWORD length = static_cast<DWORD>(data.size());
    {
        std::lock_guard guard(m_lock);
        if (!CryptDecrypt(m_key, 0, TRUE, 0, data.data(), &length))
            scu::ThrowLastError();
    }
    data.resize(length);
    // The cipher's own padding is already gone, so the last byte is the inner pad count: 24 bytes
    // ending in 8 leave 16.
    const std::size_t pad = data.empty() ? 0 : data[data.size() - 1];
    if (pad == 0 || pad > data.size())
        throw Exception(ccSealBroken);
    data.resize(data.size() - pad);
    return data;
}

scu::SecureBytes CCipherKey::MakeHeader()
{
    scu::SecureBytes header(kRandomLength);
    if (!CryptGenRandom(m_provider, static_cast<DWORD>(kRandomLength), header.data()))
        scu::ThrowLastError();
    header.append(kCheckLength, kCheckByte);
    AppendLittleEndian(header, PerformanceCounter());
    return header;
}

scu::SecureBytes CCipherKey::Seal(const scu::SecureBytes& data)
{
    scu::SecureBytes message = MakeHeader();
    message.append(data);
    return Encrypt(message);
}

scu::SecureBytes CCipherKey::Open(const scu::SecureBytes& sealed, CMessageStamp& stamp)
{
    scu::SecureBytes message = Decrypt(sealed);
    // An empty sealed message also ends here, since Decrypt returns it as empty. Exactly 20 bytes
    // is valid and carries no data.
    if (message.size() < kHeaderLength)
        throw Exception(ccSealBroken);
    for (std::size_t i = kRandomLength; i < kRandomLength + kCheckLength; ++i)
        if (message[i] != kCheckByte)
            throw Exception(ccSealBroken);
    std::uint64_t time = 0;
    for (std::size_t i = 0; i < 8; ++i)
        time |= static_cast<std::uint64_t>(message[kRandomLength + kCheckLength + i]) << (8 * i);
    // Assigned only after the checks, so a rejected message leaves the caller's stamp unchanged.
    stamp = CMessageStamp(scu::Blob(message.data(), kRandomLength), time);
    return message.substr(kHeaderLength);
}

} // namespace cam
