/*
 * Decodes base64 text through an OpenSSL chain, a base64 filter reading from a memory BIO that
 * holds a copy of the text. `decoded` is assigned only after a successful read; empty or
 * undecodable text gives kResultBadData.
 */
#include "Core.h"

#include "win/errors.h"

#include <openssl/bio.h>
#include <openssl/evp.h>

#include <cstring>
#include <limits>

namespace pkcs12 {

HRESULT DecodeBase64(const char* text, scu::SecureBytes& decoded, std::size_t* bufferSize)
{
    if (!text)
        return E_POINTER;
    const std::size_t length = std::strlen(text);
    if (length > static_cast<std::size_t>(std::numeric_limits<int>::max() / 2))
        return kResultBadData;
    BIO* memory = BIO_new(BIO_s_mem());
    if (!memory)
        return kResultNoMemory;
    if (BIO_write(memory, text, static_cast<int>(length)) != static_cast<int>(length)) {
        BIO_free(memory);
        return kResultBadData;
    }
    // Makes the exhausted memory BIO report the end of data; by default it returns -1, which asks
    // for a retry.
    BIO_set_mem_eof_return(memory, 0);
    BIO* base64 = BIO_new(BIO_f_base64());
    if (!base64) {
        BIO_free(memory);
        return kResultNoMemory;
    }
    BIO_push(base64, memory);
    // Rounds up past the text, 1500 characters giving 2048 bytes. Decoded data is shorter than its
    // base64 text, so one read suffices.
    const std::size_t size = (length / 1024 + 1) * 1024;
    if (bufferSize)
        *bufferSize = size;
    HRESULT result = S_OK;
    try {
        scu::SecureBytes buffer(size, 0);
        const int read = BIO_read(base64, buffer.data(), static_cast<int>(size));
        if (read <= 0)
            result = kResultBadData;
        else
            decoded = scu::SecureBytes(buffer.data(), static_cast<std::size_t>(read));
    } catch (const std::bad_alloc&) {
        result = kResultNoMemory;
    }
    // The memory BIO held the text: wipe it before it is freed.
    BUF_MEM* held = nullptr;
    BIO_get_mem_ptr(memory, &held);
    if (held && held->data)
        OPENSSL_cleanse(held->data, held->max);
    BIO_free_all(base64);
    return result;
}

} // namespace pkcs12
