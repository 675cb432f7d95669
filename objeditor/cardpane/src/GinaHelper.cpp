/*
 * Passes calls on to functions in a DLL that is loaded on first use and looked up by name. Each
 * wrapper keeps its function pointer in a static slot that Bind fills through Library. The calls
 * on users also pass a token held in this process, so InitGINAKey has to run before them; until
 * then they pass an empty string.
 */
#include "GinaHelper.h"

#include "Procedure.h"

#include "vrlZeph/rizIVOD.h"

#include "ax/Error.h"
#include "win/module.h"

#include "gina/Records.h"
#include "vrlHGina.h"

#include <cstring>

namespace vrlZeph {
namespace hgina {
namespace {

constexpr const char* kLibrary = "vrlHGina.dll";

// Loaded at the first call that needs it; kept for the process.
HMODULE Library()
{
    // A failed load leaves the handle null, so the next call tries again.
    static HMODULE module = nullptr;
    if (!module) {
        module = LoadLibraryA(kLibrary);
        if (!module)
            throw ax::RuntimeError(53, kModuleName, std::string("File not found: ") + kLibrary);
    }
    return module;
}

template <class F>
F Bind(F& slot, const char* name)
{
    // The slot belongs to the calling wrapper, so a name is looked up once; a failed lookup leaves
    // it null and is repeated next time.
    if (!slot) {
        void* address = reinterpret_cast<void*>(GetProcAddress(Library(), name));
        if (!address)
            throw ax::RuntimeError(453, kModuleName,
                                   std::string("Can't find DLL entry point ") + name + " in " + kLibrary);
        slot = reinterpret_cast<F>(address);
    }
    return slot;
}

const WCHAR* Token()
{
    const auto& token = rizIVOD::GetGINAKey();
    static const WCHAR empty[1] = {0};
    // The pointer leads into the shared token array and holds only until InitGINAKey replaces it.
    return token.empty() ? empty : reinterpret_cast<const WCHAR*>(token.data());
}

const WCHAR* Wide(const char16_t* text)
{
    return reinterpret_cast<const WCHAR*>(text);
}

} // namespace

DWORD GetStorage(DWORD card)
{
    static GetStorageFn f = nullptr;
    return Bind(f, "GetStorage")(card);
}

DWORD ReleaseStorage(DWORD store)
{
    static ReleaseStorageFn f = nullptr;
    return Bind(f, "ReleaseStorage")(store);
}

DWORD GetUserCount(DWORD store)
{
    static GetUserCountFn f = nullptr;
    return Bind(f, "vrlGetUserCountW")(store, Token());
}

DWORD ReadUser(BYTE index, char16_t* user, char16_t* domain, DWORD store)
{
    static ReadUserFn f = nullptr;
    // The third argument, where WriteUser passes the password, is null here.
    return Bind(f, "vrlReadUserW")(index, reinterpret_cast<WCHAR*>(user), nullptr,
                                   reinterpret_cast<WCHAR*>(domain), store, Token());
}

DWORD WriteUser(BYTE index, const char16_t* user, const char16_t* password, const char16_t* domain, DWORD store)
{
    static WriteUserFn f = nullptr;
    return Bind(f, "vrlWriteUserW")(index, Wide(user), Wide(password), Wide(domain), store, Token());
}

DWORD RemoveUser(BYTE index, DWORD store)
{
    static RemoveUserFn f = nullptr;
    return Bind(f, "vrlRemoveUserW")(index, store, Token());
}

BOOL BuildTrustList(const char16_t* server, std::int32_t comboBox)
{
    static BuildTrustListFn f = nullptr;
    return Bind(f, "BuildTrustList")(Wide(server), comboBox);
}

Store::~Store()
{
    // Zero means no store is held. Exceptions stop here because one leaving a destructor would end
    // the program.
    if (m_store != 0) {
        try {
            ReleaseStorage(m_store);
        } catch (...) {
            // Bound already when the store was opened.
        }
    }
}

QString BufferText(const char16_t* buffer, std::size_t size)
{
    // The scan stops at size, so a full buffer without a terminating zero is not read past its
    // end.
    std::size_t length = 0;
    while (length < size && buffer[length] != 0)
        ++length;
    return QString(reinterpret_cast<const QChar*>(buffer), static_cast<qsizetype>(length));
}

} // namespace hgina

namespace rizIVOD {
namespace {

scu::SecureArray<char16_t>& Token()
{
    static scu::SecureArray<char16_t> token;
    return token;
}

} // namespace

void InitGINAKey()
{
    const scu::SecureBytes text = gina::CallerToken();
    // The extra element stays 0 and terminates the string: three bytes of text make four elements.
    scu::SecureArray<char16_t> wide(text.size() + 1, 0);
    for (std::size_t i = 0; i < text.size(); ++i)
        wide[i] = static_cast<char16_t>(text[i]);
    Token() = std::move(wide);
}

const scu::SecureArray<char16_t>& GetGINAKey()
{
    return Token();
}

} // namespace rizIVOD
} // namespace vrlZeph
