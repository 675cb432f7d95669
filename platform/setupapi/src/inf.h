// The INF reader of the SetupAPI stand-in.
#pragma once

#include "win/com.h"
#include "win/types.h"

#include <optional>
#include <string>
#include <vector>

namespace setupapi {

struct InfLine {
    bool hasKey = false;
    std::vector<std::string> fields; // fields[0] is the key, or empty without one
};

struct InfSection {
    std::string name;
    std::vector<InfLine> lines;
};

struct InfFile {
    std::string path;
    std::vector<InfSection> sections;

    const InfSection* Section(const std::string& name) const;
    // Field `index` of the first line with that key in that section.
    std::optional<std::string> Value(const std::string& section, const std::string& key,
                                     std::size_t index = 1) const;
};

// Parses the file; 0, else the Win32 or SetupAPI code of the failure.
DWORD ReadInf(const std::string& path, InfFile& inf);

// "{xxxxxxxx-xxxx-...}" (with or without braces) into a GUID.
bool ParseGuid(const std::string& text, GUID& guid);
std::string GuidText(const GUID& guid);

} // namespace setupapi
