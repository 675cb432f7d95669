// Card recognition on connect: the family by the card type, the PIN tab
// fitted to it, the available space of a file-system card, the card state
// and the status captions of the panes.
#include "Recognition.h"

#include "Procedure.h"
#include "vrlZeph/JavaPerso.h"
#include "vrlZeph/PinLimits.h"
#include "vrlZeph/Zeph.h"

#include "ax/Convert.h"
#include "ax/Error.h"
#include "ax/Runtime.h"

#include <vector>

namespace vrlZeph {

std::int16_t g_iMaxUserPINLen = 0;
std::int16_t g_iMaxUnblockPINLen = 0;

namespace {

constexpr const char* kNotCorrect = "The card is not personalized correctly, this view is not avaiable";
constexpr const char* kNotPersonalized = "Card is not personalized";
constexpr const char* kUnfinishedRun =
    "The card's last personalization did not finish. Its PINs were cleared: personalize the card again.";
const QString kLead = QStringLiteral("\r\n   ");

} // namespace

void Status(Zeph& z, const QString& text)
{
    QString status = text;
    emit z.StatusMsg(status);
}

void RaiseButtonConnect(Zeph& z, bool enabled)
{
    bool b = enabled;
    emit z.ButtonConnect(b);
}

bool Recognition::Step(const char* name, const std::function<void()>& body)
{
    for (;;) {
        try {
            errortrap::Scope scope(std::string(kModuleName) + ".On_Connect." + name);
            body();
            return true;
        } catch (const ax::RuntimeError& e) {
            if (e.Number() == RUDEdi::kUserPinNeeded) {
                if (z.VerifyPIN())
                    continue;
                return false;
            }
            TrapCurrentError("On_Connect");
            return false;
        } catch (...) {
            TrapCurrentError("On_Connect");
            return false;
        }
    }
}

void Zeph::On_Connect()
{
    Procedure("On_Connect", [&] {
        Recognition r(*this);
        auto failed = [&] {
            EndAllTransactions();
            DisconnectFromReader();
            ax::Screen::SetMousePointer(ax::vbDefault);
            RaiseButtonConnect(*this, true);
        };
        if (!r.Step("Connected", [&] {
                iopCardEvents = m_cciCard->GetIOPCard();
                QObject* card = iopCardEvents.get();
                emit Connected(card);
            }))
            return failed();
        if (!r.Step("ReadingCard", [&] {
                vsTabMain->setEnabled(true);
                Status(*this, "Reading card");
                RaiseButtonConnect(*this, false);
                BeginTransaction();
            }))
            return failed();
        std::int32_t type = 0;
        if (!r.Step("CardType", [&] {
                m_bSupports2048 = iopCardEvents->KeySizeSupported(4);
                type = iopCardEvents->CardType();
            }))
            return failed();
        Outcome outcome = Outcome::Done;
        switch (type) {
        case 1:
        case 2:
            outcome = r.FileSystemSteps();
            break;
        case 3:
        case 4:
            outcome = r.JavaCardSteps();
            break;
        default:
            r.UnrecognisedCard();
            outcome = Outcome::Disconnected;
            break;
        }
        if (outcome == Outcome::Failed)
            return failed();
        if (outcome == Outcome::Done) {
            Status(*this, "");
            EndAllTransactions();
        }
        RaiseButtonConnect(*this, true);
    });
}

Outcome Recognition::FileSystemSteps()
{
    const bool admin = z.InterfaceStyle() == AdminStyle;
    bool personalized = false;
    if (!Step("FileSystemLayout", [&] {
            z.fraPINS[1]->SetVisible(false);
            z.comChange[5]->SetVisible(false);
            z.comChange[6]->SetVisible(false);
            z.comChange[0]->SetLeft(1155);
            z.fraPINS[2]->SetVisible(admin);
            z.comChange[3]->SetVisible(admin);
            personalized = z.m_cciCard->IsPersonalized();
        }))
        return Outcome::Failed;
    if (personalized) {
        if (!Step("FileSystemPinLimits", [&] {
                g_iMaxUserPINLen = z.m_cciCard->MaxPinLength();
                g_iMaxUnblockPINLen = z.m_cciCard->MaxPinLength();
                for (int i : {0, 1, 2})
                    z.txtChange[i]->SetMaxLength(g_iMaxUserPINLen);
                for (int i : {7, 8})
                    z.txtChange[i]->SetMaxLength(g_iMaxUnblockPINLen);
                z.txtTransportKey[1]->clear();
                z.txtChange[7]->clear();
                z.txtChange[8]->clear();
                z.txtPersoFile[1]->SetMaxLength(g_iMaxUserPINLen);
                z.txtPersoFile[2]->SetMaxLength(g_iMaxUnblockPINLen);
                z.fraPINS[0]->SetEnabled(admin || z.ChangePIN());
                z.comChange[1]->SetEnabled(true);
                z.fraPINS[2]->SetEnabled(true);
                z.fraPINS[0]->SetToolTipText({});
                z.fraPINS[2]->SetToolTipText({});
                if (admin)
                    z.m_iAvailableSpace = 0;
            }))
            return Outcome::Failed;
    } else if (!Step("FileSystemNotPersonalized", [&] {
                   z.fraPINS[0]->SetEnabled(false);
                   z.fraPINS[2]->SetEnabled(false);
                   z.comChange[1]->SetEnabled(false);
                   z.fraPINS[0]->SetToolTipText(kNotPersonalized);
                   z.fraPINS[2]->SetToolTipText(kNotPersonalized);
                   if (admin)
                       z.m_iAvailableSpace = -40;
               })) {
        return Outcome::Failed;
    }
    if (admin && !Step("AvailableSpace", [&] {
            AvailableSpace();
            z.fileSelectFile->SetPath(z.fileSelectFile->Path()); // lists the folder afresh
        }))
        return Outcome::Failed;
    if (!personalized) {
        if (!Step("NotPersonalized", [&] {
                z.SetErrorMsg(kNotCorrect);
                z.m_CardState = 1;
                SwitchCurrentTab();
            }))
            return Outcome::Failed;
        return Outcome::Done;
    }
    std::int32_t check = 0;
    if (!Step("PersoCheck", [&] { check = z.m_cciCard->PersoCheck(); }))
        return Outcome::Failed;
    if (check == 1) {
        if (!Step("NotCorrect", [&] {
                z.SetErrorMsg(kNotCorrect);
                z.m_CardState = 1;
                SwitchCurrentTab();
                Status(z, "");
                z.EndAllTransactions();
            }))
            return Outcome::Failed;
        return Outcome::Finished;
    }
    if (!Step("Personalized", [&] {
            z.SetErrorMsg("personalized");
            z.m_CardState = 2;
            if (z.vsTabMain->NumTabs() > 3)
                z.vsTabMain->setTabText(Zeph::TabPersonalize, "Repersonalize");
        }))
        return Outcome::Failed;
    const Outcome pin = PinCheck(true);
    if (pin != Outcome::Done)
        return pin;
    if (!Step("Refresh", [&] { RefreshSequence(); }))
        return Outcome::Failed;
    return Outcome::Done;
}

Outcome Recognition::JavaCardSteps()
{
    const bool admin = z.InterfaceStyle() == AdminStyle;
    bool personalized = false;
    if (!Step("JavaCardLayout", [&] {
            z.fraPINS[2]->SetVisible(false);
            z.comChange[3]->SetVisible(false);
            z.comChange[6]->SetVisible(true);
            z.comChange[0]->SetLeft(120);
            if (admin) {
                z.fraPINS[1]->SetTop(z.fraPINS[2]->Top());
                z.comChange[5]->SetTop(z.comChange[3]->Top());
            }
            z.fraPINS[1]->SetVisible(admin);
            z.comChange[5]->SetVisible(admin);
            personalized = z.m_cciCard->IsPersonalized();
        }))
        return Outcome::Failed;
    // A card that a run left unfinished is one to personalise; one that
    // still took the personalisation PIN had its PINs cleared just now.
    if (personalized) {
        const javaperso::Unfinished unfinished = javaperso::ClearUnfinishedRun(*z.m_cciCard);
        personalized = unfinished == javaperso::Unfinished::No;
        if (unfinished == javaperso::Unfinished::Cleared)
            Notice(z, kUnfinishedRun);
    }
    if (!personalized) {
        if (!Step("JavaCardNotPersonalized", [&] {
                z.SetErrorMsg(kNotCorrect);
                z.fraPINS[0]->SetEnabled(false);
                z.fraPINS[1]->SetEnabled(false);
                z.comChange[1]->SetEnabled(false);
                z.fraPINS[0]->SetToolTipText(kNotPersonalized);
                z.fraPINS[1]->SetToolTipText(kNotPersonalized);
                z.m_CardState = 1;
                SwitchCurrentTab();
            }))
            return Outcome::Failed;
        return Outcome::Done;
    }
    RUDEdi::PinPolicyPtr policy;
    if (!Step("UserPinLength", [&] {
            policy = z.m_cciCard->GetPinPolicy();
            policy->SelectPin(0);
            g_iMaxUserPINLen = ToShort(policy->MaxLength());
        }))
        return Outcome::Failed;
    // The unblock PIN's length: a failed selection leaves the user PIN's
    // policy selected, a failed read the previous length.
    try {
        policy->SelectPin(2);
    } catch (...) {
    }
    try {
        g_iMaxUnblockPINLen = ToShort(policy->MaxLength());
    } catch (...) {
    }
    if (!Step("JavaCardPersonalized", [&] {
            for (int i = 0; i < 6; ++i) {
                z.txtChange[i]->SetMaxLength(i < 3 ? g_iMaxUserPINLen : g_iMaxUnblockPINLen);
                z.txtChange[i]->clear();
            }
            z.SetErrorMsg("personalized");
            z.m_CardState = 2;
            z.fraPINS[0]->SetEnabled(admin || z.ChangePIN());
            z.comChange[1]->SetEnabled(true);
            z.fraPINS[1]->SetEnabled(true);
            z.fraPINS[0]->SetToolTipText({});
            z.fraPINS[1]->SetToolTipText({});
            if (z.vsTabMain->NumTabs() > 3)
                z.vsTabMain->setTabText(Zeph::TabPersonalize, "Repersonalize");
        }))
        return Outcome::Failed;
    const Outcome pin = PinCheck(false);
    if (pin != Outcome::Done)
        return pin;
    if (!Step("Refresh", [&] { RefreshSequence(); }))
        return Outcome::Failed;
    return Outcome::Done;
}

void Recognition::AvailableSpace()
{
    IOPLib::FileSystemPtr fs = z.iopCardEvents->GetFileSystem();
    IOPLib::FileInfo info;
    bool found = false;
    fs->FindFile("/3F00", info, found);
    // The file system fills the information only for a file it found.
    if (found) {
        std::int32_t r = info.FileSize() % 4;
        if (r == 0)
            r = 4;
        const std::int32_t sum = z.m_iAvailableSpace + info.FileSize() + (4 - r) +
                                 z.GetCardDirTotalSize(*fs, "/3F00/3F11") +
                                 z.GetCardDirTotalSize(*fs, "/3F00/3F12");
        z.m_iAvailableSpace = ToShort(sum);
    }
    if (z.m_iAvailableSpace < 0)
        z.m_iAvailableSpace = 1;
    z.shpSpace[5]->SetTag(QString::number(z.m_iAvailableSpace));
    z.shpSpace[4]->SetTag("0");
    z.lblLabels[27]->SetCaption(QString("Space Required: 0") + " bytes");
    z.lblSpace[2]->SetCaption("0 / " + z.shpSpace[5]->Tag() + " bytes");
    const double required = ax::Val(z.shpSpace[4]->Tag());
    const double available = ax::Val(z.shpSpace[5]->Tag());
    const float pctFree = available != 0 ? static_cast<float>(1 - required / available)
                                         : static_cast<float>(1 - required);
    z.DrawPie(z.vsTabPerso->Page(0)->findChild<ax::PictureBox*>("picFileSpace"), z.shpSpace[4], z.shpSpace[5],
              pctFree, true);
}

void Recognition::UnrecognisedCard()
{
    QString message;
    Step("Unrecognised", [&] {
        const QByteArray atr = z.iopCardEvents->ATR();
        const std::vector<std::uint8_t> bytes(atr.begin(), atr.end());
        message = "\r\n   Card is unrecognized -- " + z.iopCardEvents->CardName() + " (" +
                  ByteArrayToHexString(bytes, true) + ").\r\n   Cannot connect to that card";
    });
    z.EndTransaction();
    z.DisconnectFromReader();
    z.m_CardState = 0;
    z.SetErrorMsg(message);
    handleMsgBox(z, z.ksmMsgBox, mwsOk, RecordValue(MsgKind::StandardError), ErrorMsg, 1, message, ax::vbCritical,
                 0, 0, "Zeph", "Zeph", true);
    Status(z, "");
}

void Recognition::SwitchCurrentTab()
{
    std::int16_t oldTab = 0, newTab = z.vsTabMain->CurrTab(), cancel = 0;
    z.vsTabMain_Switch(oldTab, newTab, cancel);
}

void Recognition::RefreshSequence()
{
    if (z.vsTabMain->CurrTab() != Zeph::TabGINA)
        SwitchCurrentTab();
    if (z.vsTabMain->CurrTab() == Zeph::TabCard) {
        z.RefreshCardPane();
        z.RefreshDigIDPane();
    } else {
        z.RefreshDigIDPane();
        z.RefreshCardPane();
    }
    SwitchCurrentTab();
}

void Zeph::SetErrorMsg(const QString& errMsg)
{
    Procedure("SetErrorMsg", [&] {
        QString text = errMsg;
        QString tip;
        if (m_interfaceStyle == AdminStyle) {
            if (text.left(5) != kLead)
                text = kLead + text;
            static const struct {
                const char* key;
                const char* tip;
            } tips[] = {
                {"Not connec", "Please insert a smart card"},
                {"Card is un", "The card you inserted is not supported"},
                {"personaliz", "This card is personalized correctly"},
                {"The card i", "This card must be personalized"},
                {"Cannot dis", "This card is personalized correctly, but PIN is not verified"},
            };
            const QString key = text.mid(5, 10);
            for (const auto& row : tips) {
                if (key == QLatin1String(row.key)) {
                    tip = row.tip;
                    break;
                }
            }
        }
        for (int i = 0; i <= 3; ++i) {
            frmTab[i]->SetCaption(text);
            frmTab[i]->SetToolTipText(tip);
        }
    });
}

} // namespace vrlZeph
