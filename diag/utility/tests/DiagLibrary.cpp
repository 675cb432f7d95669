// A diagnostic library for the loader's tests, built under two names.
#include "win/latin1.h"
#include "win/oleauto.h"
#include "win/text.h"

#include <string>

#define ENTRY extern "C" __attribute__((visibility("default"))) void

namespace {

void Answer(std::u16string_view text, BSTR* result, UINT* length)
{
    *result = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    *length = static_cast<UINT>(text.size());
}

} // namespace

ENTRY Abc(BSTR* result, UINT* length) { Answer(u"abc", result, length); }
ENTRY Nul(BSTR* result, UINT* length) { Answer(std::u16string_view(u"ab\0cd", 5), result, length); }
ENTRY Euro(BSTR* result, UINT* length) { Answer(u"\u20AC", result, length); }
ENTRY Name(BSTR* result, UINT* length) { Answer(u"" LIBRARY_NAME, result, length); }

// UTF-8 bytes widened one unit each, as a plug-in built on the C library does.
ENTRY Zurich(BSTR* result, UINT* length) { Answer(win::WidenLatin1("Z\xC3\xBCrich"), result, length); }

// The two-phase form: the length first, then the text in the caller's buffer,
// its terminating zero included.
ENTRY TwoPhase(BSTR* result, UINT* length)
{
    if (!*result) {
        *length = 5;
        return;
    }
    std::u16string_view text(u"hello", 6);
    for (std::size_t i = 0; i < text.size(); ++i)
        (*result)[i] = text[i];
    *length = 5;
}

// Fills the whole buffer without a terminator and claims a longer text.
ENTRY TwoPhaseLonger(BSTR* result, UINT* length)
{
    if (!*result) {
        *length = 5;
        return;
    }
    for (int i = 0; i < 6; ++i)
        (*result)[i] = static_cast<WCHAR>(u'a' + i);
    *length = 9;
}

ENTRY Echo(BSTR* result, UINT* length, BSTR input) { Answer(std::u16string_view(input, SysStringLen(input)), result, length); }

// The CSP card tests: the reader name given, back with the entry's mark, as
// an 8-bit report in UTF-8 widened one unit per byte.
std::u16string Marked(const char* mark, BSTR input)
{
    return win::WidenLatin1(mark + win::ToNarrow(std::u16string_view(input, SysStringLen(input))));
}
ENTRY CSPCardDiag(BSTR* result, UINT* length, BSTR input) { Answer(Marked("card ", input), result, length); }
ENTRY CSPSignDiag(BSTR* result, UINT* length, BSTR input) { Answer(Marked("sign ", input), result, length); }
