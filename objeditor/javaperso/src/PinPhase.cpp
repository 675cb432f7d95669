// The PIN phase of a Java-card personalisation, both generations: the
// personalisation PIN verified, the policies and PINs written (a refused PIN
// goes round the retry dialog), the label, the personalisation PIN
// invalidated, the reconnection and the completion; and the clean-ups that
// end it early.
#include "vrlZeph/AppletDeletions.h"
#include "vrlZeph/JavaPerso.h"
#include "vrlZeph/PinPolicyBuilder.h"
#include "vrlZeph/Zeph.h"
#include "vrlZeph/frmSetPIN.h"

#include "MsgBoxMembers.h"
#include "ax/Error.h"
#include "ax/Runtime.h"
#include "qtapp/Secret.h"
#include "ax/StdControls.h"

#include <memory>

namespace vrlZeph::javaperso {
namespace {

// How often the label is written before the run gives up on it.
constexpr int kLabelWrites = 3;

using Dialog = std::unique_ptr<frmSetPIN>;

using qtapp::Wipe;

// A PIN text replaced, the old value wiped first.
void Assign(QString& target, const QString& value)
{
    Wipe(target);
    target = value;
}

class PinPhaseRun {
public:
    PinPhaseRun(Zeph& cv, Run& run) : cv(cv), run(run), second(!run.firstGeneration) {}
    void Go();
    void CleanUp(Dialog* dialog);

private:
    bool Step(const std::function<bool()>& operation, bool onCardError)
    {
        return CardStep(cv, run, operation, onCardError);
    }
    void Pass(const std::function<bool()>& operation) { CardStep(cv, run, operation, true); }
    void Texts(const char* title, const char* error)
    {
        run.stepTitle = title;
        run.stepError = error;
    }
    bool VerifyPersoPin();
    void Policy(int number, const PolicyColumn& column);
    bool SetPinLoop(int number, bool initial);
    void Label();
    void Reconnect();
    void Complete();

    Zeph& cv;
    Run& run;
    const bool second;
};

bool PinPhaseRun::VerifyPersoPin()
{
    Texts("Verify Perso PIN", "Error: Could not verify Perso PIN");
    // A card error here is a failed verification, not a passed one.
    if (Step([&] { return cv.m_cciCard->VerifyPin(run.persoPin, 1); }, false))
        return true;
    RunErrorBox(cv, "Verify Perso PIN failed");
    CleanUp(nullptr);
    FinalSteps(cv);
    return false;
}

void PinPhaseRun::Policy(int number, const PolicyColumn& column)
{
    const BuiltPolicy built = BuildPolicy(column);
    const RUDEdi::PinPolicyPtr policy = cv.m_cciCard->GetPinPolicy();
    WritePolicy(*policy, number, built, second, [&](const std::function<void()>& operation) {
        Pass([&] {
            operation();
            return true;
        });
    });
}

// Sets PIN 0 or 2 until the card takes it; False after an Abort, whose
// clean-up has then run.
bool PinPhaseRun::SetPinLoop(int number, bool initial)
{
    const bool user = number == 0;
    if (user)
        Texts("Set User PIN", "Error: Could not set User PIN");
    else
        Texts("Set Unblock PIN", "Error: Could not set Unblock PIN");
    QString& pin = user ? run.userPin : run.unblockPin;
    const int mode = user && initial ? 1 : 2;
    for (;;) {
        const bool set = Step(
            [&] {
                try {
                    return cv.m_cciCard->SetPin(number, pin, mode);
                } catch (const ax::RuntimeError& error) {
                    // Refused for the card's policy: the retry dialog shows the policy.
                    if (IsPinPolicyRefusal(error.Number()))
                        return false;
                    throw;
                }
            },
            false);
        if (set)
            return true;
        ax::Screen::SetMousePointer(ax::vbDefault);
        const PolicyColumn c = user ? UserColumn(cv) : UnblockColumn(cv);
        Dialog dialog = std::make_unique<frmSetPIN>(cv);
        dialog->Init(user, pin, c.minLength, c.maxLength, c.maxRepeat, c.maxRepeatChar, c.allCharAllow, c.allow[0],
                     c.require[0], c.allow[1], c.require[1], c.allow[2], c.require[2], c.allow[3], c.require[3],
                     c.allow[4], c.require[4], c.allow[5], c.require[5], c.allow[6], c.require[6], c.allow[7],
                     c.require[7], c.attempts, c.allowChange, c.history, c.allowUnblock, c.restrictUnblock,
                     c.restrictUnblockTimes);
        dialog->ShowModal();
        if (!dialog->bRetry()) {
            CleanUp(&dialog);
            FinalSteps(cv);
            return false;
        }
        Wipe(pin);
        pin = dialog->txtPIN->Text();
        cv.txtPerso[user ? 1 : 2]->SetText(pin);
        if (user)
            Assign(cv.m_strUserPIN, pin);
        dialog.reset();
        ax::Screen::SetMousePointer(ax::vbHourglass);
    }
}

void PinPhaseRun::Label()
{
    const QString label = cv.txtPerso[0]->Text();
    if (cv.chkPerso[0]->Value() != 1 || ax::Trim(label).isEmpty())
        return;
    cv.SetStatusText("Setting the card's label");
    for (int write = 0; write < kLabelWrites; ++write) {
        Pass([&] {
            cv.m_cciCard->SetLabel(label);
            return true;
        });
        // The read-back reaches the card: the card library keeps the label it
        // wrote until its cache is dropped. An interrupted read-back counts as
        // a differing label.
        QString read;
        if (Step(
                [&] {
                    cv.m_cciCard->Refresh();
                    read = cv.m_cciCard->Label();
                    return true;
                },
                false) &&
            read == label)
            return;
    }
    RunErrorBox(cv, "Could not set the card's label");
}

// The second generation's full clean-up, or the first generation's package
// clean-up with reconnection; dialog is the retry dialog an Abort came from.
void PinPhaseRun::CleanUp(Dialog* dialog)
{
    run.cleanedUp = true;
    const QByteArray loaderAid = AidBytes(cv.LoaderAID());
    Pass([&] { return run.loader->SelectAID(loaderAid); });
    Pass([&] { return run.loader->OpenSecureChannel(0, run.auth, run.mac, run.kek); });
    cv.SetStatusText("Cleaning up files");
    const QStringList aids =
        second ? QStringList{kOldLogonStoreAid,    kOldCryptoAppletAid, kOldPinAppletAid,  cv.GINAInstanceAID(),
                             cv.PKIInstanceAID(),  cv.PinInstanceAID(), cv.GINAPackageAID(), cv.PKIPackageAID(),
                             cv.PinPackageAID(),   cv.AuthPackageAID()}
               : QStringList{kOldLogonStoreName, kOldCryptoAppletName, cv.PackageAID()};
    for (const QString& aid : aids) {
        const QByteArray bytes = AidBytes(aid);
        Pass([&] { return run.loader->Delete(bytes); });
    }
    if (dialog)
        dialog->reset();
    Pass([&] { return run.loader->EndSession(); });
    Pass([&] { return run.iop->EndTransaction(); });
    cv.DisconnectFromReader();
    Reconnect();
    cv.SetStatusText("");
}

// The remembered reader again, its I/O object handed to the host, and the Personalize tab.
void PinPhaseRun::Reconnect()
{
    run.loader.reset();
    run.iop.reset();
    cv.ConnectToReader("");
    IOPLib::CardPtr iop;
    if (cv.m_bConnected && cv.m_cciCard)
        iop = cv.m_cciCard->GetIOPCard();
    cv.iopCardEvents = iop;
    QObject* handed = iop.get();
    emit cv.SyncLog(handed);
    cv.vsTabMain->SetCurrTab(Zeph::TabPersonalize);
}

void PinPhaseRun::Complete()
{
    const bool initial = cv.chkPerso[1]->Value() == 1;
    const QByteArray loaderAid = AidBytes(cv.LoaderAID());
    Pass([&] { return run.loader->SelectAID(loaderAid); });
    Pass([&] { return run.loader->EndSession(); });
    Pass([&] { return run.iop->EndTransaction(); });
    cv.SetStatusText("Reloading card information");
    Assign(cv.m_strUserPIN, run.userPin);
    run.loader.reset();
    run.iop.reset();
    cv.DisconnectFromReader();
    if (!initial) {
        cv.m_bPINVerified = true;
        Assign(cv.m_strUserPIN, run.userPin);
        Reconnect();
    }
    cv.SetStatusText("Personalization Completed");
    handleMsgBox(cv, cv.ksmMsgBox, mwsOk, RecordValue(MsgKind::StandardMsg), StandardMsg, 2,
                 "Personalization completed!", kInformation, 0, 0, kPersonalizeTitle, kPersonalizeTitle, false);
    emit cv.PersoCompleted();
    bool enabled = true;
    emit cv.ButtonConnect(enabled);
    ClosingSteps(cv, run);
}

void PinPhaseRun::Go()
{
    if (!VerifyPersoPin())
        return;
    const bool initial = cv.chkPerso[1]->Value() == 1;
    const bool unblock = cv.m_AllowUnblock == 1;
    if (second) {
        // The user PIN holds the personalisation PIN's value until it gets its own.
        Texts("Set User PIN", "Error: Could not set User PIN");
        Pass([&] { return cv.m_cciCard->SetPin(0, run.persoPin, 2); });
        Texts("Verify User PIN", "Error: Could not verify User PIN");
        Pass([&] { return cv.m_cciCard->VerifyPin(run.persoPin, 0); });
        Label();
        Policy(0, UserColumn(cv));
        if (unblock) {
            Policy(2, UnblockColumn(cv));
            if (!SetPinLoop(2, false))
                return;
        }
        if (!SetPinLoop(0, initial))
            return;
        if (!initial) {
            Texts("Verify User PIN", "Error: Could not verify User PIN");
            Pass([&] { return cv.m_cciCard->VerifyPin(run.userPin, 0); });
        }
    } else {
        Policy(0, UserColumn(cv));
        if (!SetPinLoop(0, initial))
            return;
        if (unblock) {
            Policy(2, UnblockColumn(cv));
            if (!SetPinLoop(2, false))
                return;
        }
        Label();
    }
    if (!Step([&] { return cv.m_cciCard->InvalidatePin(1); }, false)) {
        RunErrorBox(cv, "Invalidate Perso PIN failed");
        CleanUp(nullptr);
        FinalSteps(cv);
        return;
    }
    Complete();
}

} // namespace

void CleanUpAndReconnect(Zeph& cv, Run& run)
{
    PinPhaseRun(cv, run).CleanUp(nullptr);
}

void PinPhase(Zeph& cv, Run& run)
{
    PinPhaseRun(cv, run).Go();
}

} // namespace vrlZeph::javaperso
