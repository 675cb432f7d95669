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

// Loads what LoadControl(progId, folders) loads when the library named after
// the ProgID's first part (libvrlZeph.so for vrlZeph.Zeph) serves it: the
// libraries tried before that one, and that one, in LoadControl's order and
// as it loads them, so that it finds them loaded. Nothing when no library has
// that name. Made for a thread that runs while the application object is
// made, before LoadControl is called: the control libraries' static
// initialisers must need no application object.
void LoadAhead(const QString& progId, const QStringList& folders);

// The folders named by VIDEVOV_CONTROL_PATH (colon-separated).
QStringList ControlPath();

} // namespace ax
