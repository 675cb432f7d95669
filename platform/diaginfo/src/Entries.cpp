// The eight entries of the diagnostic information library, in the diagnostic
// entry form: each answers a new BSTR and its length in UTF-16 units.
#include "Machine.h"

#include "win/module.h"
#include "win/oleauto.h"
#include "win/text.h"

#include <dlfcn.h>

#include <exception>
#include <functional>

namespace {

namespace fs = std::filesystem;

// The library's own folder; in an installation (<prefix>/lib/videvov) also
// the programs' and controls' folder <prefix>/bin; then <root>/lib.
std::vector<fs::path> SuiteFolders()
{
    std::vector<fs::path> folders;
    Dl_info info{};
    // dladdr on an address of this very code gives the file the library was loaded from, wherever
    // that is. Resolving links then leads to the real folder: /usr/lib/videvov yields that folder
    // and /usr/bin.
    if (dladdr(reinterpret_cast<void*>(&SuiteFolders), &info) && info.dli_fname) {
        std::error_code error;
        const fs::path own = fs::canonical(info.dli_fname, error);
        if (!error) {
            const fs::path folder = own.parent_path();
            folders.push_back(folder);
            if (folder.filename() == "videvov" && folder.parent_path().filename() == "lib")
                folders.push_back(folder.parent_path().parent_path() / "bin");
        }
    }
    // The order counts, because MiddlewareFiles takes a file from the first folder that has it.
    folders.push_back(win::LibraryDir());
    return folders;
}

// Runs make and hands its UTF-8 text over as a BSTR. With a null result pointer make is not run at
// all. If the allocation fails the length is 0 as well.
void Answer(BSTR* result, UINT* length, const std::function<std::string()>& make)
{
    if (!result || !length)
        return;
    *result = nullptr;
    *length = 0;
    std::u16string wide;
    try {
        // Both the gathering and the conversion run inside the try, so a standard exception from
        // either leaves the caller with null and 0 instead of crossing the C interface.
        wide = win::ToWide(make());
    } catch (const std::exception&) {
        return;
    }
    *result = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
    *length = *result ? static_cast<UINT>(wide.size()) : 0;
}

} // namespace

// Opens the definition only; the body follows at each use, since each entry gathers something
// different.
#define VRL_DIAG_ENTRY(name) extern "C" __attribute__((visibility("default"))) void name(BSTR* result, UINT* length)

VRL_DIAG_ENTRY(GetSummaryInfo)
{
    // The folders are worked out inside the callable, so a file system exception there is caught
    // by Answer too.
    Answer(result, length, [] { return diaginfo::Summary(SuiteFolders()); });
}
VRL_DIAG_ENTRY(GetCAMState)
{
    Answer(result, length, [] { return diaginfo::CamState(); });
}
VRL_DIAG_ENTRY(GetSCRMState)
{
    Answer(result, length, [] { return diaginfo::ScrmState(); });
}
VRL_DIAG_ENTRY(GetSCRMReaderInfo)
{
    Answer(result, length, [] { return diaginfo::ScrmReaderInfo(); });
}
VRL_DIAG_ENTRY(GetPnPSCReaderNames)
{
    Answer(result, length, [] { return diaginfo::ReaderNames(diaginfo::ReaderNameList()); });
}
VRL_DIAG_ENTRY(GetPnPReaderInfo)
{
    Answer(result, length, [] { return diaginfo::ReaderInfoText(diaginfo::ReaderInfos()); });
}
VRL_DIAG_ENTRY(GetMiddlewareFiles)
{
    Answer(result, length, [] { return diaginfo::FileList(diaginfo::MiddlewareFiles(SuiteFolders())); });
}
VRL_DIAG_ENTRY(GetBaseComponentFiles)
{
    Answer(result, length, [] { return diaginfo::FileList(diaginfo::BaseComponentFiles()); });
}
