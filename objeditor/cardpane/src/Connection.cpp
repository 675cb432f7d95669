// The reader connection: connecting and disconnecting the card object, the
// nested card transaction, the reset of the views after a disconnection, and
// the system's card and reader events.
#include "vrlZeph/Zeph.h"
#include "vrlZeph/PinCards.h"

#include "Procedure.h"
#include "MsgBoxMembers.h"
#include "vrlZeph/ZephDialog.h"
#include "vrlZeph/frmEnterPIN.h"

#include "ax/Dispatch.h"
#include "ax/Error.h"
#include "ax/Runtime.h"

#include <QPointer>

#include <algorithm>
#include <limits>

namespace vrlZeph {
namespace {

// ax::CallMethod takes a method name, so the id is looked up in the control's own dispatch table
// first.
QString BoxMethod(ax::Control& box, ax::DISPID id)
{
    return ax::Lookup(box.Dispids(), id, ax::DispEntry::Method).name;
}

// m_sys_CardRemoved casts a form with one of these names to ProfileDialog without a check, so a
// name may be added only if its form derives from that class.
bool IsProfileDialog(const QString& name)
{
    return name == "frmCPFAdvanced" || name == "frmCPFAdvanced2048" || name == "frmCPFAdvancedFile" ||
           name == "frmCPFAdvancedFile2048";
}

// The dialogs that change something on the connected card: the PIN change
// and unblock, the transport and master keys, a logon identity.
bool IsCardDialog(const QString& name)
{
    return name == "frmChangeUserPIN" || name == "frmUnblockUserPIN" || name == "frmChangeTransportKey" ||
           name == "frmChangeKeys" || name == "frmAddGina";
}

} // namespace

bool Zeph::ConnectToReader(const QString& strReader)
{
    return Procedure("ConnectToReader", [&] {
        // Counts connections in progress and drops the count on each way out, exceptions included.
        // WaitingOnPerson reads it, so a card event handled during the connection opens no prompt.
        struct Under {
            std::int16_t& depth;
            explicit Under(std::int16_t& d) : depth(d) { ++depth; }
            ~Under() { --depth; }
        } under(m_iConnecting);
        // An empty name means the reader used last; if none is remembered, the call ends without
        // touching the card.
        if (!strReader.isEmpty())
            m_strReader = strReader;
        if (m_strReader.isEmpty())
            return false;
        bool connected = false;
        long number = 0;
        QString description;
        // Both steps run; the first error they raise is the one reported.
        auto captured = [&](auto&& step) {
            // A number of 0 stands for no error so far, so a second failure cannot replace the
            // first. Exceptions of other types are reported as the internal error.
            try {
                step();
            } catch (const ax::RuntimeError& e) {
                if (number == 0) {
                    number = e.Number();
                    description = QString::fromStdString(e.Description());
                }
            } catch (...) {
                if (number == 0) {
                    number = ax::errInternal;
                    description = QString::fromStdString(ax::StandardDescription(ax::errInternal));
                }
            }
        };
        captured([&] {
            if (!m_cciCard)
                throw ax::RuntimeError(ax::errNoObject, kModuleName);
            connected = m_cciCard->Connect(m_strReader);
        });
        captured([] { ax::DoEvents(); });
        // Success needs both a connection and no error from either step. The flag is set before
        // On_Connect because BeginTransaction does nothing while it is clear.
        if (number == 0 && connected) {
            m_bConnected = true;
            On_Connect();
            return true;
        }
        // When Connect returns false without raising, the message carries the number 0 and an
        // empty description.
        QString status =
            "Connect Failed! (0x" + pincards::HexNumber(static_cast<std::int32_t>(number)) + ") " + description;
        emit StatusMsg(status);
        return false;
    });
}

bool Zeph::DisconnectFromReader()
{
    bool result = false;
    Procedure("DisconnectFromReader", [&] {
        bool captured = false;
        // The signals go out before the card is disconnected, so their receivers run while
        // m_bConnected is still true.
        if (m_bConnected) {
            QObject* none = nullptr;
            emit SyncLog(none);
            emit Disconnected();
            iopCardEvents.reset();
            bool done = false;
            // A missing card object, a false result and an exception all count as a failed
            // disconnection; the flag then stays set and the views are not reset.
            try {
                done = m_cciCard && m_cciCard->Disconnect();
            } catch (...) {
                done = false;
            }
            if (done) {
                m_bConnected = false;
                m_bCardSpaceRead = false;
                On_Disconnect();
                result = true;
            } else {
                QString status = "Disconnect Failed!";
                emit StatusMsg(status);
                captured = true;
            }
        }
        // The card object is replaced whether or not there was a connection. The new object is
        // also how TransactionLevel::End can tell that its card has gone.
        try {
            m_cciCard.reset();
            m_cciCard = RUDEdi::CreateCard();
        } catch (...) {
            // A failure to create the object is passed on only if no failed disconnection was
            // reported before it. m_cciCard is then empty, which ConnectToReader answers with the
            // no-object error.
            if (!captured)
                throw;
        }
    });
    return result;
}

void Zeph::BeginTransaction()
{
    Procedure("BeginTransaction", [&] {
        if (!m_bConnected)
            return;
        m_cciCard->GetIOPCard()->BeginTransaction();
        // Tested before the increment so that the 16-bit count cannot wrap.
        if (m_iTransCount == std::numeric_limits<std::int16_t>::max())
            throw ax::RuntimeError(ax::errOverflow, kModuleName);
        ++m_iTransCount;
        // The tabs stay blocked until the outermost level ends: two begins and one end leave the
        // count at 1 and the tabs disabled, and the second end enables them.
        if (m_iTransCount > 0) {
            vsTabMain->setEnabled(false);
            ax::Screen::SetMousePointer(ax::vbHourglass);
        }
    });
}

void Zeph::EndTransaction()
{
    Procedure("EndTransaction", [&] {
        if (!m_bConnected) {
            m_iTransCount = 0;
            return;
        }
        // The card's own call comes before the count changes. If it throws, the count stays as it
        // was, which is what EndAllTransactions looks for.
        m_cciCard->GetIOPCard()->EndTransaction();
        if (m_iTransCount == std::numeric_limits<std::int16_t>::min())
            throw ax::RuntimeError(ax::errOverflow, kModuleName);
        --m_iTransCount;
        if (m_iTransCount <= 0) {
            vsTabMain->setEnabled(true);
            ax::Screen::SetMousePointer(ax::vbDefault);
        }
    });
}

TransactionLevel::TransactionLevel(Zeph& zeph, bool begin) : m_zeph(zeph)
{
    if (begin)
        Begin();
}

void TransactionLevel::Begin()
{
    // If this throws, m_open stays false and End does nothing. The card is remembered without
    // keeping it alive, hence the lock() in End.
    m_zeph.BeginTransaction();
    m_open = true;
    m_card = m_zeph.m_cciCard;
}

void TransactionLevel::End()
{
    if (!m_open)
        return;
    // Cleared before the call, so a second End does nothing even if the first one threw.
    m_open = false;
    // After a disconnection m_cciCard is another object; ending the level then would lower a count
    // that no longer belongs to it.
    if (m_zeph.m_cciCard == m_card.lock())
        m_zeph.EndTransaction();
}

void Zeph::EndAllTransactions()
{
    Procedure("EndAllTransactions", [&] {
        if (!m_bConnected) {
            m_iTransCount = 0;
            return;
        }
        while (m_iTransCount > 0) {
            const std::int16_t before = m_iTransCount;
            EndTransaction();
            // An end that failed on the card leaves the count: stop rather than loop for ever.
            if (m_iTransCount == before)
                break;
        }
    });
}

void Zeph::On_Disconnect()
{
    Procedure("On_Disconnect", [&] {
        QString empty;
        emit StatusMsg(empty);
        if (m_interfaceStyle == AdminStyle && vsTabMain->NumTabs() > TabPersonalize)
            vsTabMain->setTabText(TabPersonalize, "Personalize");
        m_bPINVerified = false;
        // The characters are overwritten first, because clear() alone lets go of the buffer
        // without erasing it.
        m_strUserPIN.fill(QChar(0));
        m_strUserPIN.clear();
        SetErrorMsg("Not connected");
        m_CardState = 0;
        vsTabMain->SetCurrTab(TabDigitalIDs);
        if (NodeExists("Card")) {
            CNode& card = tvwDigIDs->Nodes().Item("Card");
            DeleteNodesChildren(card);
            // The node is looked up again because deleting its children may have shifted the
            // indexes.
            tvwDigIDs->Nodes().Remove(tvwDigIDs->Nodes().Item("Card").Index());
        }
        for (ax::Shape* shape : shpSpace)
            shape->SetTag("1");
        lblSpace[0]->SetCaption("0 / 0 bytes used");
        lblSpace[1]->SetCaption("0 / 0 bytes used");
        txtCardLabel->clear();
        // No PIN or key typed for the card that went stays in the PIN tab.
        for (ax::TextBox* box : txtChange)
            box->clear();
        if (txtTransportKey.size() > 1)
            txtTransportKey[1]->clear();
        cmdDigID[0]->SetEnabled(false);
        cmdDigID[5]->SetEnabled(false);
        // Read after the Card node is gone, so it is the selection that remains. A node whose key
        // starts with the eight characters "regcert:" keeps its buttons, two of them subject to
        // style or rights; with nothing selected, buttons 1, 2 and 4 stay as they are.
        if (CNode* selected = tvwDigIDs->SelectedItem()) {
            if (selected->Key().left(8) == "regcert:") {
                const bool admin = m_interfaceStyle == AdminStyle;
                cmdDigID[1]->SetEnabled(admin || m_deleteObject);
                cmdDigID[2]->SetEnabled(admin || m_clearCard);
                cmdDigID[4]->SetEnabled(true);
            } else {
                cmdDigID[1]->SetEnabled(false);
                cmdDigID[2]->SetEnabled(false);
                cmdDigID[4]->SetEnabled(false);
            }
        }
    });
}

void Zeph::m_sys_CardInserted(const QString& ReaderName)
{
    Procedure("m_sys_CardInserted", [&] {
        if (m_bConnected || !m_autoConnect || m_bSavePromptOpen || WaitingOnPerson())
            return;
        // Prompts can nest, since another insertion may be handled while a box is open; n is this
        // one's level and its slot in ksmMsgBoxAuto, counted from 1.
        const std::int16_t n = ++m_iAutoPrompts;
        // The prompt's box goes and the count drops once the box returns,
        // before any connection: a removal during the connection (in the PIN
        // entry) finds no prompt to close.
        struct Prompt {
            Zeph& zeph;
            std::int16_t n;
            bool open = true;
            void Close()
            {
                // Close is called once by hand and again by the destructor, which covers an
                // exception from the box; the flag makes the second call do nothing.
                if (!open)
                    return;
                open = false;
                // With two prompts open, the inner one cuts the list to two slots and the outer
                // one to a single slot. If no box was stored at n, there is nothing to delete.
                if (static_cast<int>(zeph.ksmMsgBoxAuto.size()) > n) {
                    delete zeph.ksmMsgBoxAuto[n];
                    zeph.ksmMsgBoxAuto.resize(n);
                }
                --zeph.m_iAutoPrompts;
            }
            ~Prompt() { Close(); }
        } prompt{*this, n};
        ax::Control* box = CreateAutoMsgBox(n);
        // Stays 0 if no box could be made, which is not vbYes, so no connection follows.
        std::int32_t answer = 0;
        if (box) {
            const QString text =
                "You just inserted a card into the " + ReaderName + " reader.  Do you want to connect to it?";
            answer = ax::CallMethod(*box, BoxMethod(*box, kMessageBox),
                                    {text, int(ax::vbQuestion), int(ax::vbYesNo), 0, QString("AutoConnect")})
                         .toInt();
        }
        prompt.Close();
        if (answer == ax::vbYes)
            ConnectToReader(ReaderName);
    });
}

bool Zeph::WaitingOnPerson() const
{
    // Covers a connection under way, an open question and, below, any visible modal form.
    if (m_iConnecting > 0 || m_iQuestionsOpen > 0)
        return true;
    return std::any_of(m_forms.begin(), m_forms.end(),
                       [](const QWidget* form) { return form->isVisible() && form->isModal(); });
}

void Zeph::m_sys_CardRemoved(const QString& ReaderName)
{
    Procedure("m_sys_CardRemoved", [&] {
        // The newest prompt is closed first, since it runs on top of the older ones. The size is
        // tested at each step because DoEvents may let a handler shrink the list.
        for (int i = m_iAutoPrompts; i >= 1; --i) {
            if (i < static_cast<int>(ksmMsgBoxAuto.size()) && ksmMsgBoxAuto[i]) {
                ax::Control& box = *ksmMsgBoxAuto[i];
                ax::CallMethod(box, BoxMethod(box, kCloseWindow));
            }
            ax::DoEvents();
        }
        QString empty;
        emit StatusMsg(empty);
        // Prompts are closed whichever reader lost its card; the rest applies only to the reader
        // in use.
        if (ReaderName != m_strReader || !m_bConnected)
            return;
        // Walks backwards and tests the size again, as closing a form or handling events can take
        // forms off the list.
        for (int i = static_cast<int>(m_forms.size()) - 1; i >= 0; --i) {
            if (i >= static_cast<int>(m_forms.size()))
                continue;
            // A QPointer turns null when its form is destroyed, so the delete after close() does
            // no harm if the form has already gone.
            QPointer<QWidget> form = m_forms[i];
            const QString name = form->objectName();
            if (IsProfileDialog(name)) {
                // Set before hiding, so that whoever waits for the dialog finds it cancelled.
                static_cast<ProfileDialog*>(form.data())->bOK = false;
                form->hide();
                ax::DoEvents();
            } else if (name == "frmEnterPIN") {
                form->close();
                delete form.data();
            } else if (IsCardDialog(name)) {
                // A dialog that works on this card ends as a cancellation; hidden, not
                // deleted: its own handler may be running under a message of its own.
                form->hide();
                ax::DoEvents();
            }
        }
        // Has to precede the disconnection: once m_bConnected is false it would only zero the
        // count and leave the tabs disabled.
        EndAllTransactions();
        emit StatusMsg(empty);
        DisconnectFromReader();
        // Needed even after the transactions have ended, since an end that failed on the card
        // leaves the hourglass showing.
        ax::Screen::SetMousePointer(ax::vbDefault);
    });
}

void Zeph::m_sys_ReaderRemoved(const QString& ReaderName)
{
    Procedure("m_sys_ReaderRemoved", [&] { m_sys_CardRemoved(ReaderName); });
}

void Zeph::m_iopCardWriteEvents_DataSent(const QByteArray& Data)
{
    Procedure("m_iopCardWriteEvents_DataSent", [&] {
        const double n = static_cast<double>(Data.size());
        // A block counts for its size less 5: 133 bytes move the bar by 128, and a block under 5
        // bytes moves it back.
        SetProgressValue(static_cast<float>(static_cast<double>(ProgressValue()) + (n - 5)));
    });
}

void Zeph::SetCardWriteEvents(const IOPLib::CardPtr& iopCard)
{
    Procedure("SetCardWriteEvents", [&] {
        // Removes every connection from the old card to this object, not just DataSent. Without
        // it, setting the same card twice would count each block twice. A null card simply ends
        // the watching.
        if (auto* previous = m_iopCardWriteEvents.get())
            disconnect(previous, nullptr, this, nullptr);
        m_iopCardWriteEvents = iopCard;
        if (iopCard)
            connect(iopCard.get(), &IOPLib::Card::DataSent, this,
                    [this](const QByteArray& data) { m_iopCardWriteEvents_DataSent(data); });
    });
}

void Zeph::ConnectedProc(QObject* iopCard, const QString& strReader)
{
    Procedure("ConnectedProc", [&] {
        // Remembered because m_sys_CardRemoved compares against it and ConnectToReader falls back
        // on it.
        m_strReader = strReader;
        emit Connected(iopCard);
    });
}

void Zeph::DisconnectedProc()
{
    Procedure("DisconnectedProc", [&] { emit Disconnected(); });
}

} // namespace vrlZeph
