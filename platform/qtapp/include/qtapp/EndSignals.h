// scu::CEndSignals in a Qt event loop: for each SIGINT, SIGTERM or SIGHUP,
// `ended(signal)` runs on the thread that made the watch, as the loop gets to
// it. The tray programs end there as on their own quit.
#pragma once

#include "scu/EndSignals.h"

#include <functional>
#include <memory>

class QSocketNotifier;

namespace qtapp {

class CEndSignalWatch {
public:
    explicit CEndSignalWatch(std::function<void(int)> ended);
    ~CEndSignalWatch();
    CEndSignalWatch(const CEndSignalWatch&) = delete;
    CEndSignalWatch& operator=(const CEndSignalWatch&) = delete;

private:
    scu::CEndSignals m_signals;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

} // namespace qtapp
