// The icon data the tray tests and the benchmark add: icon 1 of the window,
// with the callback message 0x800B, an icon and a tip (cut to fit).
#pragma once

#include "win/tray.h"

#include <cstring>
#include <string>

namespace traytesting {

inline NOTIFYICONDATAA Icon(HWND window, HICON icon, const std::string& tip)
{
    NOTIFYICONDATAA data{};
    data.cbSize = sizeof data;
    data.hWnd = window;
    data.uID = 1;
    data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    data.uCallbackMessage = 0x800B;
    data.hIcon = icon;
    std::strncpy(data.szTip, tip.c_str(), sizeof data.szTip - 1);
    return data;
}

} // namespace traytesting
