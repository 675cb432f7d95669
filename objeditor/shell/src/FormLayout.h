// The places of the form's controls in twips, as one table: the Digital IDs
// tab, the PIN tab with its frames, the Personalize tab's pages (the file-card
// pane frmPersoTab(0), the Java-card pane frmPersoTab(2)) with their logon
// frames, the head of the Card tab and the logon tab.
#pragma once

#include <QString>

#include <span>

class QWidget;

namespace vrlZeph {

struct ControlPlace {
    const char* name;
    int index;           // -1: not an element of a control array
    const char* caption; // tells apart controls of one name and index; null when the name is enough
    const char* parent;  // form name of the container
    double left, top, width, height;
};

std::span<const ControlPlace> FormLayout();

// The row of name(index) (with that caption where the row names one); std::logic_error for a control without one.
const ControlPlace& FormPlace(const QString& name, int index, const QString& caption = {});

// The container that the row of name(index) names, root itself or one under it; std::logic_error when missing.
QWidget& FormParent(QWidget& root, const QString& name, int index);

} // namespace vrlZeph
