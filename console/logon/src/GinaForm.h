// The logon identities page, as far as the main window uses it (filled in by the logon-identities work).
#pragma once

#include <QWidget>

class ImplGina_Form : public QWidget {
    Q_OBJECT
public:
    explicit ImplGina_Form(QWidget* parent = nullptr);

    // Whether the card holds a logon-identity store the page can show.
    bool IsStoreAvailable() const { return false; }
};
