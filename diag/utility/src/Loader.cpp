/*
 * Carries one call at a time into a diagnostic library: LoadedEntry loads the library and finds
 * the entry, the call hands back a wide string, and Narrow or Ansi turns it into bytes before the
 * library is unloaded. The string itself is freed after that. CallEntry gives the bytes as Latin-1
 * characters, and AnsiToQString can later read them as UTF-8.
 */
#include "Loader.h"

#include "win/latin1.h"
#include "win/module.h"
#include "win/oleauto.h"
#include "win/text.h"

#include <string>
#include <vector>

namespace diag {
namespace {

using Entry = void (*)(BSTR*, UINT*);
using InputEntry = void (*)(BSTR*, UINT*, BSTR);

// One byte per unit, up to the first NUL and at most limit units.
QByteArray Narrow(const WCHAR* text, std::size_t limit)
{
    if (!text)
        return {};
    std::size_t length = 0;
    while (length < limit && text[length])
        ++length;
    const std::string bytes = win::NarrowLatin1(std::u16string_view(text, length));
    return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// The text up to its first NUL in the ANSI code page.
QByteArray Ansi(const WCHAR* text)
{
    if (!text)
        return {};
    const std::string bytes = win::ToNarrow(std::u16string_view(text, win::WideLength(text)));
    return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

bool NarrowingGroup(const QString& library, const QString& entry)
{
    return library == "vrlCkDiag" || library == "vrlCspDiag" || (library == "vrlDiag" && entry == "GetSummaryInfo");
}

// The library, loaded for one call, and the address of one of its entries.
class LoadedEntry {
public:
    LoadedEntry(const QString& library, const QString& entry)
        : m_module(win::LoadProgramLibrary(library.toUtf8().constData()))
    {
        // With no library or no such entry the address stays null, so callers need only test what
        // As() returns.
        if (m_module)
            m_address = GetProcAddress(m_module, entry.toLatin1().constData());
    }
    ~LoadedEntry()
    {
        if (m_module)
            FreeLibrary(m_module);
    }
    // A copy would free the library a second time for a single load.
    LoadedEntry(const LoadedEntry&) = delete;
    LoadedEntry& operator=(const LoadedEntry&) = delete;

    template <class T>
    T As() const
    {
        return reinterpret_cast<T>(m_address);
    }

private:
    HMODULE m_module;
    FARPROC m_address = nullptr;
};

} // namespace

QString CallEntry(const QString& library, const QString& entry)
{
    QByteArray bytes;
    BSTR result = nullptr;
    {
        LoadedEntry loaded(library, entry);
        if (auto call = loaded.As<Entry>()) {
            UINT length = 0;
            call(&result, &length);
            // Null with length 0 is an empty report and goes to the branches below, which accept
            // null.
            if (!result && length != 0) {
                // The two-phase form: the callee fills a buffer of ours, sized by its first answer.
                const std::size_t units = std::size_t{length} + 1;
                // A length of 5 gives 6 units, all zero at first, so the text ends even if the
                // callee writes no NUL. The sum is made in size_t because a UINT could wrap to 0.
                std::vector<WCHAR> buffer(units, 0);
                result = buffer.data();
                call(&result, &length);
                bytes = Narrow(buffer.data(), units);
                // SysFreeString must not get the vector's memory. If the callee put a string of
                // its own in result, that one is still freed below.
                if (result == buffer.data())
                    result = nullptr; // ours, not a BSTR
            } else if (NarrowingGroup(library, entry)) {
                bytes = Narrow(result, std::size_t{length} + 1);
            } else {
                bytes = Ansi(result);
            }
        }
    }
    SysFreeString(result);
    return QString::fromLatin1(bytes);
}

QByteArray CallEntryWithInput(const QString& library, const QString& entry, const QString& input)
{
    const QByteArray utf8 = input.toUtf8();
    const std::u16string wide = win::ToWide(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
    // The input stays ours: it must live through the call and is freed below, whether or not the
    // entry was found.
    BSTR text = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
    QByteArray bytes;
    BSTR result = nullptr;
    {
        LoadedEntry loaded(library, entry);
        if (auto call = loaded.As<InputEntry>()) {
            UINT length = 0;
            call(&result, &length, text);
            bytes = Narrow(result, std::size_t{length} + 1);
        }
    }
    SysFreeString(text);
    SysFreeString(result);
    return bytes;
}

} // namespace diag

QString AnsiToQString(const QString& text)
{
    // The two characters U+00C3 U+00A9 go back to the bytes C3 A9 and are read as the single
    // character U+00E9.
    return QString::fromUtf8(text.toLatin1());
}
