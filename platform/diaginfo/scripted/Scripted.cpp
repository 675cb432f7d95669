// The diagnostic information library's entries, each answering the UTF-8 text
// of <root>/diaginfo/<entry>.txt as UTF-16, or null and 0 without the file.
#include "win/oleauto.h"
#include "win/root.h"
#include "win/text.h"

#include <fstream>
#include <iterator>
#include <string>

namespace {

// Without both result pointers nothing is written. Otherwise both are cleared before the file is
// opened, so a missing file needs no further handling.
void Answer(const char* entry, BSTR* result, UINT* length)
{
    if (!result || !length)
        return;
    *result = nullptr;
    *length = 0;
    std::ifstream file(videvov::RootDir() / "diaginfo" / (std::string(entry) + ".txt"), std::ios::binary);
    if (!file)
        return;
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const std::u16string wide = win::ToWide(text);
    *result = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
    *length = *result ? static_cast<UINT>(wide.size()) : 0;
}

} // namespace

// The entry's name serves as the exported symbol and, turned into a string, as the file name:
// GetCAMState reads GetCAMState.txt.
#define VRL_DIAG_ENTRY(name) \
    extern "C" __attribute__((visibility("default"))) void name(BSTR* result, UINT* length) \
    { \
        Answer(#name, result, length); \
    }

// The same eight names are exported by platform/diaginfo/src/Entries.cpp, so a caller that looks
// them up by name can load either library. A new entry belongs in both lists.
VRL_DIAG_ENTRY(GetSummaryInfo)
VRL_DIAG_ENTRY(GetCAMState)
VRL_DIAG_ENTRY(GetSCRMState)
VRL_DIAG_ENTRY(GetSCRMReaderInfo)
VRL_DIAG_ENTRY(GetPnPSCReaderNames)
VRL_DIAG_ENTRY(GetPnPReaderInfo)
VRL_DIAG_ENTRY(GetMiddlewareFiles)
VRL_DIAG_ENTRY(GetBaseComponentFiles)
