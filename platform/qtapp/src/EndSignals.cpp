/*
 * Passes end signals to a callback from Qt's event loop: a notifier watches the signal descriptor,
 * and each signal taken from it is handed on in turn.
 */
#include "qtapp/EndSignals.h"

#include <QSocketNotifier>

namespace qtapp {

CEndSignalWatch::CEndSignalWatch(std::function<void(int)> ended)
{
    if (m_signals.Descriptor() < 0)
        return;
    m_notifier = std::make_unique<QSocketNotifier>(m_signals.Descriptor(), QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this, ended = std::move(ended)] {
        for (int signal : m_signals.Take())
            ended(signal);
    });
}

CEndSignalWatch::~CEndSignalWatch() = default;

} // namespace qtapp
