// The PIN page, as far as the main window uses it (filled in by the PIN-page work).
#pragma once

#include <QWidget>

namespace pkv {
class CCard;
}

class ImplKSV_PIN_Form : public QWidget {
    Q_OBJECT
public:
    explicit ImplKSV_PIN_Form(QWidget* parent = nullptr);

    // The card binding: the PKI card (null for none) and whether the user is logged in.
    void SetCard(pkv::CCard* card, bool loggedIn);
    // The card of the reader was removed.
    void ClearCard();
    // False when the page cannot work (its tab is then removed).
    bool IsInitialized() const { return true; }
    // The help-desk check: false when a help-desk unblock in progress is kept.
    bool ConfirmHelpDeskAbort(bool ask);
    void selectedTabChanged(QWidget* currentTab);

    pkv::CCard* Card() const { return m_card; }
    bool LoggedIn() const { return m_loggedIn; }

signals:
    void PKIVEConnectRequired();

private:
    pkv::CCard* m_card = nullptr;
    bool m_loggedIn = false;
};
