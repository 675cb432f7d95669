// The unblock settings: HKLM "SOFTWARE\Vorlent\Videvov\ScUnblock".
#pragma once

#include "win/types.h"

#include <optional>
#include <string>
#include <vector>

namespace unblock {

constexpr const char* kUnblockSettingsKey = "SOFTWARE\\Vorlent\\Videvov\\ScUnblock";

// Without the key every field keeps its zero value (empty texts); a missing or
// unreadable value takes the default written beside it.
struct CUnblockSettings {
    bool Debug = false;          // DWORD Debug non-zero
    DWORD CodeType = 0;          // 1 decimal, otherwise alphanumeric
    DWORD MRU = 0;               // the help-desk pair shown first
    std::string CardModule;      // "vrlCmPC.dll"
    std::string LogFile;         // environment references expanded; "SCUnblk.log"
    // Name and information pairs in stored order; absent when missing or unreadable.
    std::optional<std::vector<std::string>> HelpDeskInformation;
    DWORD MatchPinPolicy = 0;
};

// The record as the registry holds it now.
CUnblockSettings ReadUnblockSettings();

// The process-wide record: read at the first call, under a process mutex,
// and kept (never freed) for the rest of the run.
const CUnblockSettings& GetUnblockSettings();

} // namespace unblock
