// The resource library's string table: localized texts by numeric id.
//
// The texts come from one resource file of the suite (res/vrlIRes.txt in the
// source tree). VIDEVOV_RESOURCES names another file; otherwise the file is
// looked for beside the program (../share/videvov/vrlIRes.txt), then in the
// source tree the program was built from.
#pragma once

#include "win/types.h"

#include <filesystem>

namespace scu {

class CLocaleInterface {
public:
    // The text of an id, or null for an unknown id. Texts live as long as the program.
    static const char* GetLocaleStringA(unsigned int id);
    static const WCHAR* GetLocaleStringW(unsigned int id);

    // The resource file in use.
    static std::filesystem::path ResourceFile();

    // The table's language abbreviation ("ENU" unless the file names another).
    static const char* LanguageAbbreviation();
};

} // namespace scu
