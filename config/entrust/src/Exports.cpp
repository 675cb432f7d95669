// The enabler's exports, as the installation calls them.
#include "EntrustEnabler.h"
#include "QtUi.h"

#include <exception>

// Passes the installation's calls to the enabler, where enabling and disabling turn an exception
// into false, since none may cross the C boundary.
#define ENTRUST_EXPORT extern "C" __attribute__((visibility("default")))

ENTRUST_EXPORT int EntrustVersion() { return entrust::InstalledVersion(); }

ENTRUST_EXPORT bool EntrustSCardEnable(const char* moduleFolder, bool interactive)
{
    try {
        if (!moduleFolder)
            return false;
        if (!interactive)
            return entrust::Enable(moduleFolder, nullptr);
        // Asked before QtUi is built, because constructing a QApplication without a usable display
        // ends the process.
        if (!entrust::QtUi::CanShowDialogs())
            return false;
        entrust::QtUi ui;
        return entrust::Enable(moduleFolder, &ui);
    } catch (...) {
        return false;
    }
}

ENTRUST_EXPORT bool EntrustSCardDisable()
{
    try {
        return entrust::Disable();
    } catch (...) {
        return false;
    }
}
