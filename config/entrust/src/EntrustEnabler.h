// Pointing the Entrust client at the suite's PKCS#11 module, and back.
#pragma once

#include <optional>
#include <string>

namespace entrust {

// The dialogs of an interactive enable.
class CEntrustUi {
public:
    virtual ~CEntrustUi() = default;
    virtual void Notice(const std::string& text) = 0;
    // true for OK, false for Cancel.
    virtual bool Question(const std::string& text) = 0;
    // The path the user chose, none for Cancel.
    virtual std::optional<std::string> ChooseFile(const std::string& prompt) = 0;
};

// The installed Entrust major version; 0 when none is found.
int InstalledVersion();

// The settings file "entrust.ini" in the Windows folder.
std::string DefaultSettingsFile();

// Writes the module entry for the module folder (ending in a separator) into
// the settings file; ui is null for a run without dialogs.
bool Enable(const std::string& moduleFolder, CEntrustUi* ui);

// Removes the suite's module entries from the settings file.
bool Disable();

} // namespace entrust
