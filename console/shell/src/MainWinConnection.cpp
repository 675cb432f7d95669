// The connection steps of the main window: the reader choice, connect and
// disconnect, the card's arrival and removal, and what the window shows for
// each state of CConnectionState.
#include "MainWin.h"

#include "CardSpaceDisplay.h"
#include "GinaForm.h"
#include "Helpers.h"
#include "MainWinDetail.h"
#include "MyApp.h"
#include "PersoForm.h"
#include "PinForm.h"
#include "PwdDlg.h"

#include "gscp/GscCard.h"
#include "iop/IOP.h"
#include "qtapp/ImageCollection.h"
#include "scu/Exception.h"

#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QTreeWidget>

#include <algorithm>

using namespace mainwin;

namespace {

// The number of ATR bytes connectPKIVE puts into its message: a 24-byte ATR is cut to its first
// 20, a 12-byte one is shown whole.
constexpr std::size_t kAtrShown = 20;

} // namespace

// The reader is held twice, here and in the application object. PKI connects and CardEvent use
// this copy, while the application is asked for its card without naming a reader, so the two must
// change together.
void ImplGscisZephMainWin::SetCurrentReader(const QString& reader)
{
    m_currentReader = reader;
    if (CMyApp* app = CMyApp::Instance())
        app->SetReader(reader);
}

// Refills the reader list, treating a failed listing as no readers. While unconnected it chooses
// the first reader that holds a card, else the first of the list: with A, B and C and a card in B
// it takes B and reports a card present; with no card it takes A and reports none. While connected
// the current reader is kept.
void ImplGscisZephMainWin::setRdrs()
{
    MainWin_RdrComboBox->clear();
    std::vector<std::string> readers;
    try {
        readers = iop::CIOP::ListReaders();
    } catch (...) {
        readers.clear();
    }
    {
        // The first item added to an empty combo box becomes current and would signal a selection,
        // which is not the user's choice.
        QSignalBlocker quiet(MainWin_RdrComboBox);
        for (const auto& name : readers)
            MainWin_RdrComboBox->addItem(StdStringToQString(name));
    }
    CMyApp* app = CMyApp::Instance();
    if (readers.empty()) {
        SetCurrentReader(QString());
        return;
    }
    if (!m_connection.IsConnected() && !m_connection.IsLoggedIn()) {
        QString current = StdStringToQString(readers.front());
        bool present = false;
        for (const auto& name : readers)
            if (iop::CIOP::isCardPresentInReader(name)) {
                current = StdStringToQString(name);
                present = true;
                break;
            }
        MainWin_RdrComboBox->setCurrentIndex(MainWin_RdrComboBox->findText(current, Qt::MatchExactly));
        SetCurrentReader(current);
        if (app)
            app->SetCardPresent(present);
    } else {
        // findText gives -1 for a reader that is no longer listed, which leaves the box without a
        // selection while m_currentReader keeps its name.
        MainWin_RdrComboBox->setCurrentIndex(MainWin_RdrComboBox->findText(m_currentReader, Qt::MatchExactly));
        if (app)
            app->SetCardPresent(iop::CIOP::isCardPresentInReader(ReaderName(m_currentReader)));
    }
}

void ImplGscisZephMainWin::onRdrSelected(const QString& strRdr)
{
    // The answer is not used, so the change of reader goes ahead either way; onConnectionClicked,
    // in contrast, stops when the user declines.
    m_pinPage->ConfirmHelpDeskAbort(false);
    CMyApp* app = CMyApp::Instance();
    // The held card belongs to the old reader, so it is released before the new name is set.
    // Choosing the same reader again keeps it.
    if (strRdr != m_currentReader && app)
        app->ReleaseSmartCard();
    SetCurrentReader(strRdr);
    if (app)
        app->SetCardPresent(iop::CIOP::isCardPresentInReader(ReaderName(strRdr)));
}

void ImplGscisZephMainWin::ReleaseGscCard() { m_gscCard.reset(); }

// Closes the connection but keeps the card object, which connectPKIVE connects again later. It
// does not throw, so callers can use it in the middle of their own teardown.
void ImplGscisZephMainWin::PkiDisconnect()
{
    if (!m_pkiCard)
        return;
    try {
        m_pkiCard->Disconnect();
    } catch (...) {
        // A card that is gone closes all the same.
    }
}

// The common end of a connect or disconnect that could not finish; it also makes sure that a typed
// PIN does not outlive the attempt.
void ImplGscisZephMainWin::FailurePath()
{
    DigIdsDisconnect();
    WipePin();
}

// One button for both directions, chosen by the connection state. Connecting goes from the
// application's card to the GSC-IS test, the PKI connect, the log-in and the object list, and any
// step that fails leaves through FailurePath. Both directions then meet in the display update.
void ImplGscisZephMainWin::onConnectionClicked()
{
    if (!m_pinPage->ConfirmHelpDeskAbort(true))
        return;
    CWaitCursor wait;
    CMyApp* app = CMyApp::Instance();
    if (!app)
        return;
    try {
        if (!m_connection.IsConnected()) {
            app->ReleaseSmartCard();
            ReleaseGscCard();
            iop::CSmartCard* card = app->GetSmartCard();
            if (!card)
                return;
            m_connection.On(CConnectionState::Event::Opened);
            m_gscCard = std::make_unique<gscp::CGscCard>();
            try {
                // This is how the kind of card is found out: a failed Init leaves m_gscCard null,
                // and updateConnectionDisp later chooses between the Card and GINA tabs by that
                // pointer.
                m_gscCard->Init(card, true);
            } catch (...) {
                m_gscCard.reset(); // not a GSC-IS card
            }
            // The order matters: the log-in is not tried unless the PKI connect has succeeded, so
            // an unrecognized card brings up no PIN prompt.
            if (!connectPKIVE() || !LoginToCard()) {
                FailurePath();
                return;
            }
            MainWinProgress->setValue(20);
            statusBar()->showMessage(tr("Reading information from card"));
            // Presence is asked again after reading, as the card may have been pulled out without
            // the listing reporting a failure.
            if (!ListCardObjects() || !CheckCardPresent()) {
                FailurePath();
                return;
            }
            statusBar()->showMessage(tr("Logged in."), kStatusMs);
            SetCurrentReader(m_currentReader);
            // Reported only once the objects are listed and the card is still there, so an attempt
            // that fails earlier does not count as logged in.
            m_connection.On(CConnectionState::Event::LoggedIn);
        } else {
            try {
                MainWin_RdrComboBox->setEnabled(true);
                RemoveTokenFromList();
                app->ReleaseSmartCard();
                ReleaseGscCard();
                PkiDisconnect();
                m_connection.On(CConnectionState::Event::Closed);
                onDigIds_RefreshClicked();
            } catch (...) {
                // The disconnect goes on whatever fails.
            }
        }
        // Reached after connecting and after disconnecting; a card missing at this point skips the
        // display update below.
        if (!CheckCardPresent()) {
            FailurePath();
            return;
        }
        statusBar()->showMessage(tr("Creating card space chart."));
        updateConnectionDisp(m_connection.IsConnected(), m_connection.IsLoggedIn());
        MainWinProgress->reset();
        // Checked a second time because the update can prompt for the GSC-IS PIN, and the card may
        // be removed while that prompt is open.
        if (!CheckCardPresent()) {
            FailurePath();
            return;
        }
        statusBar()->showMessage(tr("Done."), kStatusMs);
        ZephDigIdsListView->viewport()->update();
        // The reader is locked while connected, since m_currentReader names the card in use.
        // CardEvent and onCardPersonalized unlock it again.
        MainWin_RdrComboBox->setEnabled(!m_connection.IsConnected());
        // The PIN must last until here, as ShowGscCardSpace, called from updateConnectionDisp, may
        // use the window's copy. After that it is not kept, even on success.
        WipePin();
    } catch (const iop::CSmartCard::Exception& error) {
        // An error caused by pulling the card out gets no box: CheckCardPresent has then already
        // put the removal in the status bar.
        if (CheckCardPresent())
            ShowErrMsgBox(CardStatusText(error), mkCritical, this);
        FailurePath();
    } catch (...) {
        if (CheckCardPresent())
            ShowErrMsgBox(tr("Unknown error."), mkCritical, this);
        FailurePath();
    }
}

// Also called when the PIN page asks for a connection, so it shows its own messages and returns
// only success or failure. Exceptions other than scu::Exception go to the caller.
bool ImplGscisZephMainWin::connectPKIVE()
{
    CMyApp* app = CMyApp::Instance();
    iop::CSmartCard* card = app ? app->GetSmartCard() : nullptr;
    if (!card)
        return false;
    if (card->Properties().Type() == 0) {
        QString text;
        try {
            scu::Blob atr = card->Atr();
            // Without the minimum, resize would pad a shorter ATR with zero bytes that the card
            // never sent.
            atr.resize(std::min(atr.size(), kAtrShown));
            text = tr("Card is unrecognized -- unknown card ") + "(" + BlobToHexString(atr).toUpper() + ")";
        } catch (const scu::Exception& error) {
            text = AnsiToQString(error.DescriptionA());
        }
        ShowErrMsgBox(text, mkCritical, this);
        return false;
    }
    try {
        if (!m_pkiCard)
            m_pkiCard = MakePkiCard();
        m_pkiCard->Connect(ReaderName(m_currentReader));
        // The PIN page gets the card before any log-in, hence false; updateConnectionDisp passes
        // it again with the real state.
        m_pinPage->SetCard(m_pkiCard->Card(), false);
        return true;
    } catch (const scu::Exception& error) {
        ShowErrMsgBox(AnsiToQString(error.DescriptionA()), mkCritical, this);
        return false;
    }
}

// Works in three stages. Unconnected, it clears the pages and the PIN and returns; connected
// without a log-in, it sets only the PIN page and the captions; logged in, it goes on to the tabs
// that depend on the card and to the space chart. It may be called repeatedly in the same state,
// so tabs are inserted only when absent.
void ImplGscisZephMainWin::updateConnectionDisp(bool bConnected, bool loggedIn)
{
    MainWin_LtBulbPixmapLabel->setPixmap(PixmapFromCollection(bConnected ? "LtBulbOn.png" : "LtBulbOff.png"));
    MainWin_CnxnPushBtn->setText(bConnected ? tr("&Disconnect") : tr("&Connect"));
    MainWin_CnxnPushBtn->setToolTip(bConnected ? tr("Disconnect Card") : tr("Connect to Card"));
    int persoIndex = MainWin_TabWidget->indexOf(MainWin_PagePersonalize);
    if (!bConnected) {
        if (m_labelConnected) {
            disconnect(m_cardPage, &CardSpaceDisplay::LabelUpdated, this, nullptr);
            m_labelConnected = false;
        }
        int ginaIndex = MainWin_TabWidget->indexOf(MainWin_PageGina);
        if (ginaIndex >= 0)
            MainWin_TabWidget->removeTab(ginaIndex);
        // The card may go while a command of the page runs a nested loop.
        if (m_ginaForm) {
            m_ginaStack->removeWidget(m_ginaForm);
            m_ginaForm->Dismiss();
        }
        m_ginaForm = nullptr;
        if (persoIndex >= 0)
            MainWin_TabWidget->setTabText(persoIndex, tr("Personalize"));
        // Id 1 is the page itself, not the not-connected form with id 0: without a card the pages
        // stay in front and are emptied by the null cards passed below.
        m_cardStack->raiseWidget(1);
        m_pinStack->raiseWidget(1);
        m_pinPage->SetCard(nullptr, false);
        ResetObjectCounts();
        m_cardPage->cardStateChanged(nullptr, nullptr);
        WipePin();
        UpdateNoPagesNote();
        return;
    }
    m_persoStack->raiseWidget(1);
    m_pinStack->raiseWidget(1);
    m_pinPage->SetCard(m_pkiCard ? m_pkiCard->Card() : nullptr, loggedIn);
    if (!loggedIn) {
        if (persoIndex >= 0)
            MainWin_TabWidget->setTabText(persoIndex, tr("Personalize"));
        return;
    }
    m_cardPage->SetObjectCounts(m_publicKeys, m_privateKeys, m_certificates, m_dataObjects, m_containers);
    // The GINA form is only for cards that are not GSC-IS, and needs its library and its store.
    // The index test keeps a repeated update from making a second form while the tab is shown.
    if (!m_gscCard && m_ginaTab != 0 && IsLibraryLoadable("vrlHGina.dll") &&
        MainWin_TabWidget->indexOf(MainWin_PageGina) < 0) {
        m_ginaForm = new ImplGina_Form(m_ginaStack);
        if (m_ginaForm->IsStoreAvailable()) {
            // Qt appends when the index is past the end, so with only two tabs left by the
            // settings this one becomes the third.
            MainWin_TabWidget->insertTab(4, MainWin_PageGina, tr("GINA/PAM"));
            m_ginaStack->addWidget(m_ginaForm, 0);
            m_ginaForm->show();
            // init() applied the setting to the tab page before this form existed, so the form
            // gets it here.
            if (m_ginaTab == 2)
                m_ginaForm->setEnabled(false);
            else if (m_ginaTab == 3)
                m_ginaForm->setEnabled(true);
        } else {
            delete m_ginaForm;
            m_ginaForm = nullptr;
        }
    }
    // A GSC-IS card puts the Card tab back even when the settings removed it at the start.
    if (m_gscCard && MainWin_TabWidget->indexOf(MainWin_PageCard) < 0)
        MainWin_TabWidget->insertTab(1, MainWin_PageCard, tr("Card"));
    // Follows both possible insertions, so a note shown for an empty tab set gives way to the new
    // tab.
    UpdateNoPagesNote();
    m_cardStack->raiseWidget(1);
    MainWinProgress->setValue(100);
    if (m_pkiCard && m_gscCard) {
        // A cancelled prompt ends the update early and leaves the Personalize caption as it was; a
        // card error passes through to the caller.
        if (!ShowGscCardSpace())
            return;
    } else {
        m_cardPage->cardStateChanged(nullptr, m_pkiCard ? m_pkiCard->Card() : nullptr);
    }
    if (persoIndex >= 0)
        MainWin_TabWidget->setTabText(persoIndex, tr("Repersonalize"));
}

// Insertions count only while unconnected, when they select the reader; removals count only for
// the current reader. Connected to reader A, for example, a card put into or taken out of B
// changes nothing.
void ImplGscisZephMainWin::CardEvent(QString& qtstrReader, unsigned int code)
{
    if (code == ceCardInserted && !m_connection.IsConnected()) {
        int index = MainWin_RdrComboBox->findText(qtstrReader, Qt::MatchExactly);
        if (index >= 0)
            MainWin_RdrComboBox->setCurrentIndex(index);
        onRdrSelected(qtstrReader);
        return;
    }
    if ((code != ceCardRemoved && code != ceReaderRemoved) || qtstrReader != m_currentReader)
        return;
    // The removal can arrive inside the prompt's own event loop, so the prompt is told before the
    // card it asks about is released.
    if (m_pinDialog) // an unmade prompt has nothing to close
        m_pinDialog->CardRemoved();
    if (CMyApp* app = CMyApp::Instance())
        app->ReleaseSmartCard();
    // The pages let go of the card before its objects are reset and disconnected below.
    m_pinPage->ClearCard();
    if (m_persoPage)
        m_persoPage->RefreshControls();
    ReleaseGscCard();
    PkiDisconnect();
    if (m_connection.IsConnected()) {
        RemoveTokenFromList();
        m_connection.On(CConnectionState::Event::Closed);
        updateConnectionDisp(false, false);
        ZephDigIdsListView->viewport()->update();
        WipePin();
    }
    MainWin_RdrComboBox->setEnabled(true);
}

// What the window knew of the card no longer holds after personalization, so it returns to the
// unconnected state and the user connects anew. The separate try blocks let the later parts run
// when an earlier one fails.
void ImplGscisZephMainWin::onCardPersonalized()
{
    try {
        updateConnectionDisp(false, false);
        MainWin_RdrComboBox->setEnabled(true);
        RemoveTokenFromList();
        ReleaseGscCard();
        if (m_pkiCard) {
            m_pkiCard->ClearPINCache();
            m_pkiCard->Disconnect();
        }
    } catch (...) {
        // Ignored, as every step here.
    }
    try {
        // The PIN is held in a second cache besides the card object's own; both are cleared so
        // that an old PIN is not tried on the newly personalized card.
        if (CMyApp* app = CMyApp::Instance())
            app->m_pinCacheClient.ClearPin(ReaderName(m_currentReader), kUserPin);
    } catch (...) {
    }
    // Outside the try blocks, so the state is closed even when a cleanup step above has thrown,
    // and before the refresh that follows.
    m_connection.On(CConnectionState::Event::Closed);
    try {
        onDigIds_RefreshClicked();
    } catch (...) {
    }
}

// More than a question: when it answers false it has also reset the progress bar and announced the
// removal. Without an application object the card counts as absent.
bool ImplGscisZephMainWin::CheckCardPresent()
{
    CMyApp* app = CMyApp::Instance();
    if (app && app->IsCardPresent())
        return true;
    MainWinProgress->reset();
    statusBar()->showMessage(tr("Card removed."), kStatusMs);
    return false;
}

// A card counts as personalized when the PKI connect succeeds. With a connection already open and
// a card object at hand the answer is true without another connect.
bool ImplGscisZephMainWin::IsCardPersonalized()
{
    bool created = false;
    if (!m_pkiCard) {
        m_pkiCard = MakePkiCard();
        created = true;
    }
    bool personalized = true;
    if (!m_connection.IsConnected() || created) {
        try {
            m_pkiCard->Connect(ReaderName(m_currentReader));
        } catch (...) {
            personalized = false;
        }
    }
    // The connect above was only a probe if the window is unconnected, so it is closed again; a
    // window that is connected keeps its connection.
    if (!m_connection.IsConnected())
        PkiDisconnect();
    return personalized;
}

// Resets only what the pages hold of the card; m_pkiCard and the connection state stay as they
// are.
void ImplGscisZephMainWin::ResetCard()
{
    if (m_persoPage)
        m_persoPage->ResetCardInit();
    if (m_pinPage)
        m_pinPage->SetCard(nullptr, false);
}
