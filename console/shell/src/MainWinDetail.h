// What the main window's source files share: the status-bar time, the user
// PIN's reference, the reader name for the card libraries and the PIN texts'
// wiping (qtapp/Secret.h).
#pragma once

#include "Helpers.h"

#include "qtapp/Secret.h"

#include <QString>

#include <string>

namespace mainwin {

constexpr int kStatusMs = 2000;
constexpr BYTE kUserPin = 1;

using qtapp::Wipe;

inline std::string ReaderName(const QString& reader) { return QStringToStdString(reader); }

} // namespace mainwin
