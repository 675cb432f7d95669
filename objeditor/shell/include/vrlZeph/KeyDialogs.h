// The editor's key dialogs as the key-text properties find them: by form
// name ("frmChangeKeys", "frmRemovePerso"), a dialog that is loaded. Its key
// boxes and options are its children under their form names
// ("txtFields(3)", "txtKey(0)", "txtTransportKey(0)", "optAsciiHex(1)"), and
// the change-keys dialog tells which keys the user is selecting by its
// property "OldKeySelected".
#pragma once

#include <QString>
#include <QWidget>

#include <functional>

namespace vrlZeph {

inline constexpr const char* kChangeKeysDialog = "frmChangeKeys";
inline constexpr const char* kRemovePersoDialog = "frmRemovePerso";

// The loaded dialog of that name, or null. By default a top-level widget of
// that object name whose property "Loaded" is true.
QWidget* LoadedDialog(const QString& name);

// Replaces the lookup (an empty one restores the default); returns the previous one.
using DialogLookup = std::function<QWidget*(const QString& name)>;
DialogLookup SetDialogLookup(DialogLookup lookup);

} // namespace vrlZeph
