/*
 * Answers the screen-saver query and the opening and switching of the desktop from a state that
 * ReadState builds anew for each of these calls. Nothing is cached, so a changed state file or
 * lock hint takes effect at the next call. Fails turns a requested failure into a last error for
 * the one call it names.
 */
#include "win/desktop.h"

#include "logind.h"

#include "win/errors.h"
#include "win/lasterror.h"
#include "win/root.h"
#include "win/text.h"
#include "win/window.h"

#include <charconv>
#include <fstream>
#include <string>

// The handle holds no state of the desktop; only its being non-null counts.
struct HDESK__ {
    int unused;
};

namespace {

enum class Call { Spi, Open, Switch };

struct DesktopState {
    bool screenSaver = false;
    bool locked = false;
    bool failing = false;
    Call failingCall = Call::Spi;
    DWORD error = 0;
};

// The state file's word, else logind's LockedHint; no logind: unlocked.
DesktopState ReadState()
{
    DesktopState state;
    std::ifstream file(win::DesktopStateFile());
    if (!file) {
        state.locked = win::detail::LogindLockedHint().value_or(false);
        return state;
    }
    std::string word, number;
    file >> word >> number;
    if (word == "unlocked")
        return state;
    if (word == "locked") {
        state.locked = true;
        return state;
    }
    if (word == "screensaver") {
        state.screenSaver = true;
        return state;
    }
    state.failing = true;
    state.error = ERROR_INVALID_DATA; // an unknown word fails the first call
    // The whole text must be a number: "5" gives 5, but "5x" stops early and an empty text fails.
    // Both then report ERROR_INVALID_DATA from the screen-saver query, because failingCall keeps
    // its initial Spi.
    auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), state.error);
    bool numbered = !number.empty() && error == std::errc() && end == number.data() + number.size();
    if (!numbered)
        state.error = ERROR_INVALID_DATA;
    else if (word == "fail-open")
        state.failingCall = Call::Open;
    else if (word == "fail-switch")
        state.failingCall = Call::Switch;
    else if (word != "fail-spi")
        state.error = ERROR_INVALID_DATA;
    return state;
}

// Sets the last error only when it returns true. With "fail-open 1307" the query and the switch
// pass, and only OpenDesktopW fails with 1307.
bool Fails(const DesktopState& state, Call call)
{
    if (!state.failing || state.failingCall != call)
        return false;
    SetLastError(state.error);
    return true;
}

} // namespace

namespace win {

std::filesystem::path DesktopStateFile()
{
    return videvov::RootDir() / "logon" / ("session-" + std::to_string(CurrentSessionId())) / "desktop";
}

} // namespace win

BOOL SystemParametersInfoW(UINT action, UINT, void* pvParam, UINT)
{
    if (action != SPI_GETSCREENSAVERRUNNING || !pvParam) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    DesktopState state = ReadState();
    if (Fails(state, Call::Spi))
        return FALSE;
    *static_cast<BOOL*>(pvParam) = state.screenSaver ? TRUE : FALSE;
    return TRUE;
}

HDESK OpenDesktopW(LPCWSTR name, DWORD, BOOL, ACCESS_MASK)
{
    // The null test comes first because a string_view cannot be built from a null pointer.
    if (!name || !win::EqualNoCase(std::u16string_view(name), u"Default")) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    if (Fails(ReadState(), Call::Open))
        return nullptr;
    return new HDESK__{0};
}

BOOL SwitchDesktop(HDESK desktop)
{
    if (!desktop) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    DesktopState state = ReadState();
    if (Fails(state, Call::Switch))
        return FALSE;
    if (state.locked) {
        // The zero is what lets a caller tell a locked session from a switch that failed, so a
        // stale error must not remain.
        SetLastError(0);
        return FALSE;
    }
    return TRUE;
}

BOOL CloseDesktop(HDESK desktop)
{
    if (!desktop) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Each successful OpenDesktopW allocates its own handle, so each must be closed exactly once.
    delete desktop;
    return TRUE;
}
