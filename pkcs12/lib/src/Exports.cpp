// The library's C exports.
#include "Core.h"

#include "win/errors.h"
#include "win/fd.h"
#include "win/text.h"

#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace {

// OpenSSL's providers are loaded with the library.
[[gnu::constructor]] void LoadProviders() { pkcs12::LoadOpenSslProviders(); }

// Deleter for the unique_ptr in InstallP12File, so that its returns close the stream; unique_ptr
// skips the deleter for null, which fclose must not get.
struct FileClose {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

} // namespace

extern "C" {

// Opens and decodes the file here, then leaves the key set work to InstallPkcs12. A null path and
// a file that cannot be opened both give kResultFileNotFound, while a file that opens but holds no
// PKCS#12 structure gives kResultBadData.
HRESULT InstallP12File(const WCHAR* file, const char* password,
                                                      const WCHAR* container, const WCHAR* provider,
                                                      const WCHAR* reader)
{
    if (!file)
        return pkcs12::kResultFileNotFound;
    std::unique_ptr<std::FILE, FileClose> stream;
    try {
        const std::string path = win::ToNarrow(std::u16string_view(file, win::WideLength(file)));
        // A FIFO, device or folder is no file to install, and is not waited on.
        const int fd = win::OpenRegularFile(path, O_RDONLY, 0, win::FileOwner::Anyone, true);
        stream.reset(fd >= 0 ? fdopen(fd, "rb") : nullptr);
        // fdopen takes over the descriptor only when it succeeds. After a failure it still belongs
        // to this function and would leak without this close.
        if (fd >= 0 && !stream)
            close(fd);
    } catch (const std::bad_alloc&) {
        // The path conversion allocates, and an exception must not leave through the C interface,
        // so it becomes a result code.
        return pkcs12::kResultNoMemory;
    }
    if (!stream)
        return pkcs12::kResultFileNotFound;
    PKCS12* message = d2i_PKCS12_fp(stream.get(), nullptr);
    if (!message)
        return pkcs12::kResultBadData;
    // InstallPkcs12 only borrows the message, so it is freed here whatever the result.
    HRESULT result = pkcs12::InstallPkcs12(message, password, container, provider, reader);
    PKCS12_free(message);
    return result;
}

HRESULT InstallP12Binary(const BYTE* data, DWORD length, const char* password,
                                                        const WCHAR* container, const WCHAR* provider,
                                                        const WCHAR* reader)
{
    return pkcs12::InstallBinary(data, length, password, container, provider, reader);
}

HRESULT InstallP12Base64(const char* base64, const char* password,
                                                        const WCHAR* container, const WCHAR* provider,
                                                        const WCHAR* reader)
{
    if (!base64)
        return E_POINTER;
    scu::SecureBytes decoded;
    // A decoding failure returns before a provider is touched; only decoded bytes go on to the
    // path that InstallP12Binary takes too.
    if (HRESULT result = pkcs12::DecodeBase64(base64, decoded); result != S_OK)
        return result;
    return pkcs12::InstallBinary(decoded.data(), static_cast<DWORD>(decoded.size()), password, container, provider,
                                 reader);
}

HRESULT InstallRawCertificate(const BYTE* certificate, DWORD length,
                                                             const WCHAR* container, const WCHAR* provider,
                                                             const WCHAR* reader)
{
    return pkcs12::InstallCertificate(certificate, length, container, provider, reader);
}

} // extern "C"
