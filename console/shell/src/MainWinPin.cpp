// The PIN of the main window: the PIN prompt, the login with the PKI card
// (verify, or change a PIN that must be changed), the GSC-IS card's PIN for
// the card page, and the wiping of the window's PIN text.
#include "MainWin.h"

#include "CardSpaceDisplay.h"
#include "Helpers.h"
#include "MainWinDetail.h"
#include "MyApp.h"
#include "PwdDlg.h"

#include "gscp/GscCard.h"
#include "iop/SmartCard.h"
#include "scu/Exception.h"

#include <QApplication>
#include <QProgressBar>
#include <QStatusBar>

using namespace mainwin;

void ImplGscisZephMainWin::WipePin() { Wipe(m_pinText); }

bool ImplGscisZephMainWin::RunPinDialog(bool showError, bool changePin)
{
    bool waiting = QApplication::overrideCursor() != nullptr;
    if (waiting)
        QApplication::restoreOverrideCursor();
    popUpPinDlg(showError, changePin);
    if (m_pinDialog->ClosedByCardRemoval())
        ShowErrMsgBox(tr("The card was removed from the reader while its PIN was asked for."), mkWarning, this);
    if (waiting)
        SetWaitCursor();
    int rc = 0;
    m_pinDialog->getRetCode(&rc);
    return rc == 1;
}

void ImplGscisZephMainWin::popUpPinDlg(bool bShowErrText, bool changePin)
{
    m_pinDialog->popUp(bShowErrText, changePin);
    m_pinDialog->popUp(bShowErrText, changePin);
}

void ImplGscisZephMainWin::getPin(QString& strPin)
{
    strPin.clear();
    if (!RunPinDialog(false, false))
        return;
    m_pinDialog->getPwd(strPin);
    m_pinDialog->WipeFields();
}

bool ImplGscisZephMainWin::LoginToCard()
{
    bool showError = false;
    for (;;) {
        bool change = false;
        try {
            if (m_pkiCard->getPinState(0) == 1)
                change = true;
            else if (m_pkiCard->getVerification() == 1)
                return true;
        } catch (...) {
            // Ask for the PIN.
        }
        if (!RunPinDialog(showError, change)) {
            clearStatusBar();
            return false;
        }
        MainWinProgress->setRange(0, 200);
        MainWinProgress->setValue(0);
        QString newPin;
        if (change)
            m_pinDialog->getPwds(m_pinText, newPin);
        else
            m_pinDialog->getPwd(m_pinText);
        m_pinDialog->WipeFields();
        statusBar()->showMessage(tr("Logging in to card"));
        try {
            if (change) {
                m_pkiCard->ChangeCHV(qtapp::Latin1Secret(m_pinText), qtapp::Latin1Secret(newPin));
                Wipe(m_pinText);
                m_pinText = newPin;
            } else {
                m_pkiCard->VerifyCHV(qtapp::Latin1Secret(m_pinText));
            }
            Wipe(newPin);
            return true;
        } catch (const scu::Exception& error) {
            Wipe(newPin);
            if (!CheckCardPresent())
                return false;
            MainWinProgress->reset();
            if (error.Facility() == 3) {
                const auto* card = dynamic_cast<const iop::CSmartCard::Exception*>(&error);
                WORD status = card ? card->Status() : 0;
                // 63 C0: no tries left, the PIN is blocked; asking again cannot help.
                const bool blocked = status == 0x63C0;
                if (!blocked && (error.Error() == iop::scChvFailed || (status >= 0x63C1 && status <= 0x63CF))) {
                    statusBar()->showMessage(tr("Authentication failed, invalid PIN."));
                    showError = true;
                    continue;
                }
                ShowErrMsgBox(card ? CardStatusText(*card) : AnsiToQString(error.DescriptionA()), mkCritical, this);
                return false;
            }
            ShowErrMsgBox(tr("Unable to verify PIN,") + AnsiToQString(error.DescriptionA()), mkCritical, this);
            return false;
        }
    }
}

bool ImplGscisZephMainWin::ShowGscCardSpace()
{
    CMyApp* app = CMyApp::Instance();
    std::string reader = ReaderName(m_currentReader);
    scu::SecureBytes pin = qtapp::Latin1Secret(m_pinText);
    bool fromCache = false;
    if (pin.empty() && app) {
        pin = app->m_pinCacheClient.GetPin(reader, kUserPin, 255);
        fromCache = !pin.empty();
    }
    if (pin.empty()) {
        if (!RunPinDialog(false, false))
            return false;
        QString typed;
        m_pinDialog->getPwd(typed);
        m_pinDialog->WipeFields();
        pin = qtapp::Latin1Secret(typed);
        Wipe(typed);
    }
    try {
        unsigned long session = m_gscCard->VerifyPin(pin);
        if (!fromCache && app)
            app->m_pinCacheClient.SetPin(reader, kUserPin, pin, true);
        if (!m_labelConnected) {
            connect(m_cardPage, &CardSpaceDisplay::LabelUpdated, this, [this](QString& label) { UpdateLabel(label); });
            m_labelConnected = true;
        }
        m_cardPage->cardStateChanged(m_gscCard.get(), m_pkiCard->Card());
        m_gscCard->EndSession(session);
    } catch (const iop::CSmartCard::Exception& error) {
        unsigned long code = error.Error();
        if (fromCache && app && (code == 3 || code == 10 || code == 58))
            app->m_pinCacheClient.ClearPin(reader, kUserPin);
        throw;
    }
    return true;
}

bool ImplGscisZephMainWin::VerifyPin()
{
    try {
        if (m_gscCard) {
            m_gscCard->EndSession(m_gscCard->VerifyPin(qtapp::Latin1Secret(m_pinText)));
            return true;
        }
        if (m_pkiCard) {
            m_pkiCard->VerifyCHV(qtapp::Latin1Secret(m_pinText));
            return true;
        }
    } catch (...) {
    }
    return false;
}
