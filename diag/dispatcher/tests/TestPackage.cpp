// Entries for the dispatcher's tests, in the diagnostic entry form.
#include "win/oleauto.h"

#include <stdexcept>
#include <string>

namespace {

void Answer(const std::u16string& text, BSTR* result, UINT* length)
{
    *result = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    *length = static_cast<UINT>(text.size());
}

} // namespace

extern "C" {

// "report of <input>", or "report of nothing" for a null input.
__attribute__((visibility("default"))) void Report(BSTR* result, UINT* length, BSTR input)
{
    Answer(u"report of " + (input ? std::u16string(input, SysStringLen(input)) : std::u16string(u"nothing")), result,
           length);
}

// An entry without input, called in the form with input.
__attribute__((visibility("default"))) void NoInput(BSTR* result, UINT* length)
{
    Answer(u"100% plain", result, length);
}

// Leaves no text.
__attribute__((visibility("default"))) void Nothing(BSTR* result, UINT* length, BSTR)
{
    *result = nullptr;
    *length = 0;
}

__attribute__((visibility("default"))) void Throwing(BSTR*, UINT*, BSTR) { throw std::runtime_error("entry failed"); }

} // extern "C"
