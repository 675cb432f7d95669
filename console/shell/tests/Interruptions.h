// The card's removal (and its return) as the console's tests interrupt a
// flow with them: the simulated reader changes and the monitor's event is
// delivered in the event loop that runs, as the monitor's thread posts it.
#pragma once

#include "MyApp.h"

#include "iop/EventMonitor.h"
#include "iop/SimulatedReaders.h"
#include "iop/testing/SimulatedCard.h"
#include "qttesting/Interruption.h"

#include <QCoreApplication>

#include <string>
#include <vector>

namespace ksvtest {

inline void ReportCardEvent(int code, const std::string& reader = iop::testing::kReader)
{
    static int context = 0;
    OnCardMonitorEvent(&context, code, reader.size(), reinterpret_cast<const unsigned char*>(reader.data()));
    QCoreApplication::sendPostedEvents(CMyApp::Instance());
}

inline void TakeCardOut(QWidget* = nullptr)
{
    iop::CSimulatedReaders::RemoveCard(iop::testing::kReader);
    ReportCardEvent(iop::evCardRemoved);
}

inline void PutCardBack(QWidget* = nullptr)
{
    iop::CSimulatedReaders::InsertCard(iop::testing::kReader);
    ReportCardEvent(iop::evCardInserted);
}

// The two passes: the card taken out at the dialog, and taken out and put back at once.
inline std::vector<qttesting::CInterruption> CardInterruptions()
{
    return {{"card out", [](QWidget* dialog) { TakeCardOut(dialog); }},
            {"card out and in", [](QWidget* dialog) {
                 TakeCardOut(dialog);
                 PutCardBack(dialog);
             }}};
}

} // namespace ksvtest
