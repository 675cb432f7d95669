// Creating controls by ProgID from the control libraries.
//
// A control library exports
//     extern "C" ax::Control* AxCreateControl(const char* progId, QWidget* parent);
// which creates the control of that ProgID, or returns null for a ProgID it
// does not serve.
#pragma once

#include "ax/Control.h"

#include <QStringList>

namespace ax {

using CreateControlFunction = Control* (*)(const char* progId, QWidget* parent);

// Tries every shared library (lib*.so) in the folders, in order, and keeps the
// one that served the ProgID loaded. Null when none serves it.
Control* LoadControl(const QString& progId, const QStringList& folders, QWidget* parent = nullptr);

// The folders named by VIDEVOV_CONTROL_PATH (colon-separated).
QStringList ControlPath();

} // namespace ax
