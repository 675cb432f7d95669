// The resource library's pictures and dialog templates, as Qt images and forms.
//
// Icons 14024 to 14031 are the tray launcher's eight states (bit 1 the
// middleware, bit 2 a card, bit 4 an alert); bitmap 14038 is its picture.
// Dialog 14023 is the tray launcher's main window: a list (14033), three
// texts (14034 to 14036), a picture (14037) and a button (1, IDOK). Each
// control carries its id as the property "controlId".
#pragma once

#include <QImage>

#include <memory>

class QDialog;
class QWidget;

namespace scu {

// The image of an icon or bitmap id; a null image for an id the library lacks.
QImage LoadResourceImage(unsigned int id);

// A new dialog from a template id; null for an id the library lacks.
std::unique_ptr<QDialog> CreateResourceDialog(unsigned int id, QWidget* parent = nullptr);

// The control of a dialog by its id; null when there is none.
QWidget* DialogItem(QWidget* dialog, int id);

} // namespace scu
