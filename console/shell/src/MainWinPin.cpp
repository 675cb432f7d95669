// The PIN of the main window: the PIN prompt, the login with the PKI card
// (verify, or change a PIN that must be changed), the GSC-IS card's PIN for
// the card page, and the wiping of the window's PIN text.
#include "MainWin.h"

#include "CardSpaceDisplay.h"
#include "Helpers.h"
#include "MainWinDetail.h"
#include "MyApp.h"
#include "PwdDlg.h"

#include "cci/Errors.h"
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
    if (PinDialog()->ClosedByCardRemoval())
        ShowErrMsgBox(tr("The card was removed from the reader while its PIN was asked for."), mkWarning, this);
    if (waiting)
        SetWaitCursor();
    int rc = 0;
    PinDialog()->getRetCode(&rc);
    return rc == 1;
}

void ImplGscisZephMainWin::popUpPinDlg(bool bShowErrText, bool changePin)
{
    PinDialog()->popUp(bShowErrText, changePin);
    PinDialog()->popUp(bShowErrText, changePin);
}

void ImplGscisZephMainWin::getPin(QString& strPin)
{
    strPin.clear();
    if (!RunPinDialog(false, false))
        return;
    PinDialog()->getPwd(strPin);
    PinDialog()->WipeFields();
}

namespace {

// The ISO file-system models (the suite's own card and the 16K card).
bool IsFileSystemModel(DWORD type) { return type == 1 || type == 9; }
constexpr BYTE kUserChv = 1;

// The card library's refusals of a new PIN by the PIN policy, raised before
// the old PIN is tried or by the card's own check of the new one.
bool IsNewPinRefusal(const scu::Exception& error)
{
    const auto* library = dynamic_cast<const cci::Exception*>(&error);
    if (!library)
        return false;
    switch (library->Cause()) {
    case cci::ccTooShort:
    case cci::ccTooLong:
    case cci::ccBadPinCharacter:
    case cci::ccPinRejected6404:
    case cci::ccPinRejected6405:
    case cci::ccPinRejected6406: return true;
    default: return false;
    }
}

// Whether the card says its user PIN is blocked without spending a try: the
// file-system cards answer a VERIFY without data with its tries (63 Cx) or
// 69 83. Other models cannot be asked so (their VERIFY counts a try), and a
// card that does not answer counts as not blocked.
bool CardSaysPinBlocked(iop::CSmartCard* card)
{
    if (!card || !IsFileSystemModel(card->Properties().Type()))
        return false;
    try {
        card->SendCardAPDU(0x00, 0x20, 0x00, kUserChv, 0, nullptr, 0, nullptr);
    } catch (const iop::CSmartCard::Exception& error) {
        return error.Status() == 0x6983 || error.Status() == 0x63C0;
    } catch (...) {
    }
    return false;
}

} // namespace

QString ImplGscisZephMainWin::NewPinRefusalText(const scu::Exception& error)
{
    const auto* library = dynamic_cast<const cci::Exception*>(&error);
    const bool length = library && (library->Cause() == cci::ccTooShort || library->Cause() == cci::ccTooLong);
    QString text = (length ? PinPolicyErrorText(1, tr("new PIN")) : tr("The new PIN does not comply with the policy.")) +
                   " " + AnsiToQString(error.DescriptionA());
    // The rules the new PIN must meet, as the card's policy states them.
    try {
        if (pkv::CCard* card = m_pkiCard ? m_pkiCard->Card() : nullptr)
            for (const std::string& rule : card->getPinPolicyDescriptionA(0))
                text += "\n" + AnsiToQString(rule.c_str());
    } catch (...) {
        // The refusal says enough without them.
    }
    return text;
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
        CMyApp* app = CMyApp::Instance();
        if (!showError && CardSaysPinBlocked(app ? app->GetSmartCard() : nullptr)) {
            clearStatusBar();
            ShowErrMsgBox(tr("The PIN is blocked."), mkCritical, this);
            return false;
        }
        if (!RunPinDialog(showError, change)) {
            clearStatusBar();
            return false;
        }
        MainWinProgress->setRange(0, 200);
        MainWinProgress->setValue(0);
        QString newPin;
        if (change)
            PinDialog()->getPwds(m_pinText, newPin);
        else
            PinDialog()->getPwd(m_pinText);
        PinDialog()->WipeFields();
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
                clearStatusBar();
                ShowErrMsgBox(card ? CardStatusText(*card) : AnsiToQString(error.DescriptionA()), mkCritical, this);
                return false;
            }
            clearStatusBar();
            if (change && IsNewPinRefusal(error)) {
                ShowErrMsgBox(NewPinRefusalText(error), mkCritical, this);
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
        PinDialog()->getPwd(typed);
        PinDialog()->WipeFields();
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
