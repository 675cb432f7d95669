// Hashes: MD2 (nettle), MD5 and SHA-1 (OpenSSL).
#include "crypt/crypt.h"

#include "Handles.h"

#include "win/errors.h"

#include <nettle/md2.h>
#include <openssl/evp.h>

#include <cstring>
#include <memory>
#include <vector>

namespace cryptapi {
namespace {

// A digest that accepts data until its value is first asked for. Value() runs DoFinish() once and
// caches the bytes, so reading and signing can repeat in either order and see the same digest.
class Hash {
public:
    virtual ~Hash() = default;

    // Does not test m_finished itself; CryptHashData checks Finished() first, because data added
    // later would not reach the cached value.
    void Update(const BYTE* data, DWORD length) { DoUpdate(data, length); }

    // The value; the first call finishes the hash.
    const std::vector<BYTE>& Value()
    {
        if (!m_finished) {
            m_value = DoFinish();
            m_finished = true;
        }
        return m_value;
    }

    bool Finished() const { return m_finished; }

    // The handle, not a reference: it keeps no context alive, and CryptSignHashA resolves it again
    // at each signing.
    std::uintptr_t provider = 0;
    ALG_ID algorithm = 0;

private:
    virtual void DoUpdate(const BYTE* data, DWORD length) = 0;
    virtual std::vector<BYTE> DoFinish() = 0;

    bool m_finished = false;
    std::vector<BYTE> m_value;
};

class Md2Hash : public Hash {
public:
    Md2Hash() { md2_init(&m_context); }
    ~Md2Hash() override { std::memset(&m_context, 0, sizeof m_context); }

private:
    void DoUpdate(const BYTE* data, DWORD length) override { md2_update(&m_context, length, data); }
    std::vector<BYTE> DoFinish() override
    {
        std::vector<BYTE> value(MD2_DIGEST_SIZE);
        // Nettle also resets the context here, so a second call would give the digest of an empty
        // message; the cache in Value() prevents that.
        md2_digest(&m_context, value.size(), value.data());
        return value;
    }

    md2_ctx m_context;
};

class EvpHash : public Hash {
public:
    // Null when OpenSSL cannot set up the digest.
    static std::shared_ptr<Hash> Create(const EVP_MD* md)
    {
        // The private constructor is out of reach of std::make_shared, hence the plain new.
        auto hash = std::shared_ptr<EvpHash>(new EvpHash);
        if (!hash->m_context || EVP_DigestInit_ex(hash->m_context.get(), md, nullptr) != 1)
            return nullptr;
        return hash;
    }

private:
    EvpHash() : m_context(EVP_MD_CTX_new(), EVP_MD_CTX_free) {}

    void DoUpdate(const BYTE* data, DWORD length) override
    {
        EVP_DigestUpdate(m_context.get(), data, length);
    }
    std::vector<BYTE> DoFinish() override
    {
        // Sized for the largest digest OpenSSL has, then cut to the length it reports: 16 bytes
        // for MD5, 20 for SHA-1.
        std::vector<BYTE> value(EVP_MAX_MD_SIZE);
        unsigned int length = 0;
        EVP_DigestFinal_ex(m_context.get(), value.data(), &length);
        value.resize(length);
        return value;
    }

    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> m_context;
};

HandleTable<Hash>& Hashes()
{
    // Never destroyed: a holder of static storage may release its handle at exit.
    static auto* table = new HandleTable<Hash>;
    return *table;
}

} // namespace
} // namespace cryptapi

using namespace cryptapi;

BOOL CryptCreateHash(HCRYPTPROV provider, ALG_ID algorithm, HCRYPTKEY key, DWORD flags,
                     HCRYPTHASH* hash)
{
    if (DWORD injected = InjectedFailure("CryptCreateHash"))
        return Fail(injected);
    if (!hash)
        return Fail(ERROR_INVALID_PARAMETER);
    *hash = 0;
    if (!IsProvider(provider))
        return Fail(NTE_BAD_UID);
    if (key)
        return Fail(NTE_BAD_KEY);
    if (flags)
        return Fail(NTE_BAD_FLAGS);
    std::shared_ptr<Hash> object;
    switch (algorithm) {
    case CALG_MD2: object = std::make_shared<Md2Hash>(); break;
    case CALG_MD5: object = EvpHash::Create(EVP_md5()); break;
    case CALG_SHA1: object = EvpHash::Create(EVP_sha1()); break;
    default: return Fail(NTE_BAD_ALGID);
    }
    // Null comes from EvpHash::Create; the MD2 branch cannot leave it so.
    if (!object)
        return Fail(NTE_FAIL);
    // Filled in before Add() publishes the handle, so that no other thread can find the object
    // without them.
    object->provider = provider;
    object->algorithm = algorithm;
    *hash = Hashes().Add(std::move(object));
    return TRUE;
}

BOOL CryptHashData(HCRYPTHASH hash, const BYTE* data, DWORD dataLength, DWORD flags)
{
    if (DWORD injected = InjectedFailure("CryptHashData"))
        return Fail(injected);
    // The shared pointer keeps the object alive to the end of the call, even if another thread
    // destroys the handle meanwhile.
    std::shared_ptr<Hash> object = Hashes().Find(hash);
    if (!object)
        return Fail(NTE_BAD_HASH);
    if (flags)
        return Fail(NTE_BAD_FLAGS);
    if (object->Finished())
        return Fail(NTE_BAD_HASH_STATE);
    // A null pointer is accepted with length 0, which adds nothing.
    if (dataLength && !data)
        return Fail(ERROR_INVALID_PARAMETER);
    object->Update(data, dataLength);
    return TRUE;
}

BOOL CryptGetHashParam(HCRYPTHASH hash, DWORD param, BYTE* data, DWORD* dataLength, DWORD flags)
{
    std::shared_ptr<Hash> object = Hashes().Find(hash);
    if (!object)
        return Fail(NTE_BAD_HASH);
    if (flags)
        return Fail(NTE_BAD_FLAGS);
    if (param != HP_HASHVAL)
        return Fail(NTE_BAD_TYPE);
    // Finishes the hash even when the caller asks just for the size with a null buffer; after that
    // CryptHashData fails with NTE_BAD_HASH_STATE.
    const std::vector<BYTE>& value = object->Value();
    return CopyOut(value.data(), static_cast<DWORD>(value.size()), data, dataLength);
}

BOOL CryptDestroyHash(HCRYPTHASH hash)
{
    if (DWORD injected = InjectedFailure("CryptDestroyHash"))
        return Fail(injected);
    return Hashes().Remove(hash) ? TRUE : Fail(NTE_BAD_HASH);
}

BOOL CryptSignHashA(HCRYPTHASH hash, DWORD keySpec, LPCSTR /*description*/, DWORD flags, BYTE* signature,
                    DWORD* signatureLength)
{
    // Both the A and the W form answer to this one name.
    if (DWORD injected = InjectedFailure("CryptSignHash"))
        return Fail(injected);
    std::shared_ptr<Hash> object = Hashes().Find(hash);
    if (!object)
        return Fail(NTE_BAD_HASH);
    if (!signatureLength)
        return Fail(ERROR_INVALID_PARAMETER);
    ProviderBinding binding;
    if (!FindBinding(object->provider, binding))
        return Fail(NTE_BAD_UID);
    // Software contexts have no library to sign with. This comes before Value(), so the hash stays
    // open for more data.
    if (!binding.library)
        return Fail(NTE_NO_KEY);
    // Closes the hash, whatever the library then returns; a size query followed by the real call
    // signs the same cached digest.
    const std::vector<BYTE>& value = object->Value();
    return Result(binding.library->signHash(binding.inner, object->algorithm, value.data(),
                                            static_cast<DWORD>(value.size()), keySpec, flags, signature,
                                            signatureLength));
}

BOOL CryptSignHashW(HCRYPTHASH hash, DWORD keySpec, LPCWSTR /*description*/, DWORD flags, BYTE* signature,
                    DWORD* signatureLength)
{
    return CryptSignHashA(hash, keySpec, nullptr, flags, signature, signatureLength);
}
