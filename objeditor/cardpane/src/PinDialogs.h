// What the change-PIN and unblock dialogs share: their layout of three
// masked boxes and the messages of a refused entry.
#pragma once

#include <QString>

#include <vector>

class QWidget;

namespace ax {
class TextBox;
}

namespace vrlZeph {

class Zeph;

std::vector<ax::TextBox*> AddPinBoxes(QWidget& dialog, const char* const captions[3]);
// A notice through the editor's message box (MsgStandardMsg).
void PinNotice(Zeph& cv, const QString& text);
// An error through the editor's message box (MsgStandardError).
void PinError(Zeph& cv, const QString& text, const QString& action);

} // namespace vrlZeph
