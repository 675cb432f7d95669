/*
 * Carries a system code as an exception and finds its text on demand. The constructors reduce each
 * code to 32 bits; the description methods pass it to FindMessage, which asks the sources in turn,
 * and keep the answer in the object. Each object owns its texts, so copying or assigning carries
 * over the code but not the cached strings.
 */
#include "scu/OsException.h"

#include "win/lasterror.h"
#include "win/messages.h"
#include "win/text.h"

#include <atomic>
#include <cstring>
#include <dlfcn.h>
#include <string>
#include <string_view>

namespace scu {
namespace {

std::atomic<ProgramMessageTable> g_programTable{nullptr};

// pcsc-lite's texts, only when the library is already part of the process.
// pcsc_stringify_error answers every code, "Unknown error: ..." for those it
// does not know, in a buffer it shares between calls: the text is copied.
std::string PcscMessage(unsigned long code)
{
    // RTLD_NOLOAD gives a handle only if the library is already loaded. That handle still counts
    // as a reference, which the dlclose below gives back.
    void* module = dlopen("libpcsclite.so.1", RTLD_LAZY | RTLD_NOLOAD);
    if (!module)
        return {};
    using Stringify = const char* (*)(long);
    auto stringify = reinterpret_cast<Stringify>(dlsym(module, "pcsc_stringify_error"));
    std::string text;
    if (stringify) {
        // pcsc-lite's status codes are the 32-bit values widened to its long.
        const char* answer = stringify(static_cast<long>(static_cast<std::uint32_t>(code)));
        // rfind with position 0 tests the prefix only, so a text with these words further in is
        // kept.
        if (answer && std::string_view(answer).rfind("Unknown error", 0) != 0)
            text = answer;
    }
    dlclose(module);
    return text;
}

// The first source that returns a non-null text ends the search. An empty string means that no
// text was found.
std::string FindMessage(unsigned long code)
{
    if (const char* text = win::SystemMessage(static_cast<DWORD>(code)))
        return text;
    if (auto table = g_programTable.load())
        if (const char* text = table(code))
            return text;
    return PcscMessage(code);
}

} // namespace

void SetProgramMessageTable(ProgramMessageTable table) { g_programTable.store(table); }

void ThrowLastError() { throw OsException(static_cast<unsigned long>(GetLastError())); }

// Clears bits above the low 32, so that codes compare equal whichever constructor took them.
OsException::OsException(unsigned long code)
    : ExcTemplate<2, unsigned long>(code & 0xFFFFFFFFul)
{
}

// Going through 32 bits drops the sign extension of a 64-bit long: 0xFFFFFFFF80070057 becomes
// 0x80070057.
OsException::OsException(long code)
    : ExcTemplate<2, unsigned long>(static_cast<std::uint32_t>(code))
{
}

// Copies the base alone: the unique_ptr caches cannot be copied, and the new object looks up its
// own text when asked.
OsException::OsException(const OsException& other) : ExcTemplate<2, unsigned long>(other) {}

OsException::~OsException()
{
    m_narrow.reset();
    m_wide.reset();
}

OsException& OsException::operator=(const OsException& other)
{
    if (this != &other) {
        ExcTemplate<2, unsigned long>::operator=(other);
        // The cached texts belong to the old code. Pointers handed out earlier by this object
        // become invalid here.
        m_narrow.reset();
        m_wide.reset();
    }
    return *this;
}

// Overridden, as is Raise, because the base version would copy only the ExcTemplate part and lose
// the OsException type. Returns null when the object's storage cannot be allocated.
Exception* OsException::Clone() const { return new (std::nothrow) OsException(*this); }

void OsException::Raise() const { throw *this; }

const char* OsException::DescriptionA() const
{
    if (!m_narrow) {
        std::string text = FindMessage(Cause());
        // A miss is not cached, so a table installed later can still supply the text.
        if (text.empty())
            return nullptr;
        m_narrow = std::make_unique<char[]>(text.size() + 1);
        std::memcpy(m_narrow.get(), text.c_str(), text.size() + 1);
    }
    return m_narrow.get();
}

const WCHAR* OsException::DescriptionW() const
{
    if (!m_wide) {
        std::string text = FindMessage(Cause());
        if (text.empty())
            return nullptr;
        // The wide text is converted from a lookup of its own; it does not depend on DescriptionA
        // having run.
        std::u16string wide = win::ToWide(text);
        m_wide = std::make_unique<WCHAR[]>(wide.size() + 1);
        std::memcpy(m_wide.get(), wide.c_str(), (wide.size() + 1) * sizeof(WCHAR));
    }
    return m_wide.get();
}

} // namespace scu
