// Filling the Java-card profile dialogs from the profile values. Every value
// goes through the controls, so the handlers of the boxes run nested inside
// the writes and leave their lasting effects.
#include "vrlZeph/CPFAdvancedForm.h"

#include "Procedure.h"

#include "vrlZeph/CIndexTab.h"
#include "vrlZeph/TextNumber.h"

#include "ax/Error.h"
#include "ax/StdControls.h"
#include "ax/UpDown.h"

namespace vrlZeph {
namespace {

// An up-down given a number outside its Min to Max refuses it (error 380)
// and keeps its value; the dialog shows the text as handed in either way.
void Give(ax::UpDown& updown, std::int32_t value)
{
    try {
        updown.SetValue(value);
    } catch (const ax::RuntimeError& error) {
        if (error.Number() != ax::errInvalidPropertyValue)
            throw;
    }
}

// The number of the text (error 6 beyond 32 bits).
void Give(ax::UpDown& updown, const QString& text)
{
    Give(updown, TextWholeNumber(text));
}

// The values of one PIN policy in the order Init uses them.
struct Policy {
    const QString& minPIN;
    const QString& maxPIN;
    std::int16_t repeat;
    const QString& repeatChar;
    std::int16_t all;
    const JavaProfileArgs::PinClass (&classes)[8];
    const QString& attempts;
    std::int16_t change;
    const QString& history;
};

// Count i of a tab: its text box and up-down.
struct Counts {
    CPFAdvancedForm::PinTab& tab;
    const JavaProfileArgs::PinClass (&classes)[8];

    ax::CheckBox& Box(int i) const { return *tab.chkAllow[static_cast<std::size_t>(i)]; }
    ax::TextBox& Text(int i) const { return *tab.txtAllow[static_cast<std::size_t>(i)]; }
    ax::UpDown& UpDown(int i) const { return *tab.updnAllow[static_cast<std::size_t>(i)]; }
    const QString& Require(int i) const { return classes[i].require; }

    void Load(int i) const
    {
        Text(i).SetText(Require(i));
        Give(UpDown(i), Require(i));
    }
    void Enable(int i) const
    {
        Text(i).SetEnabled(true);
        UpDown(i).SetEnabled(true);
    }
    void Reset(int i) const
    {
        Text(i).SetText("0");
        Give(UpDown(i), 0);
        Text(i).SetEnabled(false);
        UpDown(i).SetEnabled(false);
    }
    // A class under a checked node: checked, its box disabled, its count enabled.
    void Force(int i) const
    {
        Box(i).SetEnabled(false);
        Text(i).SetEnabled(true);
        UpDown(i).SetEnabled(true);
        Box(i).SetValue(1);
    }
    // The minimums of the forced classes: all texts first, then all up-downs.
    void LoadForced(std::initializer_list<int> classes) const
    {
        for (int i : classes)
            Text(i).SetText(Require(i));
        for (int i : classes)
            Give(UpDown(i), Require(i));
    }
    // A class on its own: its flag decides whether its count is loaded or reset.
    void Single(int i) const
    {
        Box(i).SetValue(classes[i].allow);
        if (Box(i).Value() == 1) {
            Load(i);
            Enable(i);
        } else {
            Reset(i);
        }
    }
};

void InitLengths(CPFAdvancedForm::PinTab& tab, const Policy& p)
{
    tab.txtLength[0]->SetText(p.minPIN);
    tab.txtLength[1]->SetText(p.maxPIN);
    Give(*tab.updnLength[0], p.minPIN);
    Give(*tab.updnLength[1], p.maxPIN);
    const std::int32_t max = TextWholeNumber(p.maxPIN);
    tab.updnLength[0]->SetMax(max);
    tab.updnRepeat->SetMax(max);
}

void InitRepeat(CPFAdvancedForm::PinTab& tab, const Policy& p)
{
    tab.chkRepeat->SetValue(p.repeat);
    if (tab.chkRepeat->Value() == 1) {
        tab.txtRepeat->SetText(p.repeatChar);
        Give(*tab.updnRepeat, p.repeatChar);
        tab.txtRepeat->SetEnabled(true);
        tab.updnRepeat->SetEnabled(true);
    } else {
        tab.txtRepeat->SetText("1");
        Give(*tab.updnRepeat, 1);
        tab.txtRepeat->SetEnabled(false);
        tab.updnRepeat->SetEnabled(false);
    }
}

void InitClasses(CPFAdvancedForm::PinTab& tab, const Policy& p)
{
    const Counts c{tab, p.classes};
    tab.chkAll->SetValue(p.all);
    if (tab.chkAll->Value() == 1) {
        for (int i = 0; i < 8; ++i)
            c.Force(i);
        c.LoadForced({0, 1, 2, 3, 4, 5, 6, 7});
        return;
    }
    c.Box(0).SetValue(p.classes[0].allow);
    if (c.Box(0).Value() == 1) {
        c.Load(0);
        c.Enable(0);
        for (int j = 1; j <= 4; ++j)
            c.Force(j);
        c.LoadForced({1, 2, 3, 4});
    } else {
        c.Reset(0);
        c.Box(1).SetValue(p.classes[1].allow);
        if (c.Box(1).Value() == 1) {
            c.Load(1);
            c.Enable(1);
            for (int j = 2; j <= 3; ++j)
                c.Force(j);
            c.LoadForced({2, 3});
        } else {
            c.Reset(1);
            c.Single(2);
            c.Single(3);
        }
        c.Single(4);
    }
    for (int i = 5; i <= 7; ++i)
        c.Single(i);
}

void InitAttempts(CPFAdvancedForm::PinTab& tab, const Policy& p)
{
    tab.txtPINAttempts->SetText(p.attempts);
    Give(*tab.updnPINAttempts, p.attempts);
}

void InitChange(CPFAdvancedForm::PinTab& tab, const Policy& p)
{
    tab.chkPIN[0]->SetValue(p.change);
    const bool on = tab.chkPIN[0]->Value() == 1;
    if (on) {
        tab.txtLength[2]->SetText(p.history);
        Give(*tab.updnLength[2], p.history);
    } else {
        tab.txtLength[2]->SetText("0");
        Give(*tab.updnLength[2], 0);
    }
    tab.txtLength[2]->SetEnabled(on);
    tab.updnLength[2]->SetEnabled(on);
    tab.lblHistory->SetEnabled(on);
}

// The non-printable class never has a minimum count.
void ResetNonPrintable(CPFAdvancedForm::PinTab& tab, const Policy& p)
{
    Counts{tab, p.classes}.Reset(6);
}

// The restriction of a right (unblocking or offline unblocking): its box,
// count text and up-down, and the two labels beside them.
struct Restriction {
    ax::CheckBox& box;
    ax::TextBox& text;
    ax::UpDown& updown;
    ax::Label& label1;
    ax::Label& label2;

    void Grant(std::int16_t restrict, const QString& times) const
    {
        box.SetEnabled(true);
        text.SetEnabled(true);
        updown.SetEnabled(true);
        label1.SetEnabled(true);
        label2.SetEnabled(true);
        box.SetValue(restrict);
        if (box.Value() == 1) {
            text.SetText(times);
            Give(updown, times);
            text.SetEnabled(true);
        } else {
            Neutral();
        }
    }
    void Deny() const
    {
        box.SetValue(0);
        box.SetEnabled(false);
        label1.SetEnabled(false);
        label2.SetEnabled(false);
        Neutral();
    }
    void Neutral() const
    {
        text.SetText("1");
        Give(updown, 1);
        text.SetEnabled(false);
        updown.SetEnabled(false);
    }
};

} // namespace

void CPFAdvancedForm::Init(const JavaProfileArgs& args)
{
    Procedure("Init", [&] {
        m_cv = args.CV;
        for (int i : m_headerTexts)
            txtPerso[static_cast<std::size_t>(i)]->SetText(args.newText[i]);
        for (int i : m_headerUpDowns)
            Give(*updPerso[static_cast<std::size_t>(i)], args.newText[i]);
        for (int i = 0; i < 4; ++i)
            chkPerso[static_cast<std::size_t>(i)]->SetValue(args.newCheck[i]);

        const Policy u{args.newMinPIN,       args.newMaxPIN,      args.newMaxRepeat,      args.newMaxRepeatChar,
                       args.newAllCharAllow, args.classes,        args.newPINAttempts,    args.newAllowPINChange,
                       args.newHistoryPIN};
        InitLengths(user, u);
        InitRepeat(user, u);
        InitClasses(user, u);
        InitAttempts(user, u);
        InitChange(user, u);

        const Restriction unblocks{*chkUnblock[1], *txtUnblock, *updnUnblock, *lblMain[9], *lblMain[15]};
        chkUnblock[0]->SetValue(args.newAllowUnblock);
        // The offline right still holds its design value here.
        if (chkUnblock[0]->Value() == 1 || chkOffline[0]->Value() == 1)
            unblocks.Grant(args.newRestrictUnblock, args.newRestrictUnblockTimes);
        else
            unblocks.Deny();

        // lblMain(32) "to:" is enabled before lblMain(33).
        const Restriction offline{*chkOffline[1], *txtOffline, *updnOffline, *lblMain[32], *lblMain[33]};
        chkOffline[0]->SetValue(args.newAllowOffline);
        if (chkOffline[0]->Value() == 1)
            offline.Grant(args.newRestrictOffline, args.newRestrictOfflineTimes);
        else
            offline.Deny();
        ResetNonPrintable(user, u);

        const Policy b{args.newMinPINUnblock,       args.newMaxPINUnblock,   args.newMaxRepeatUnblock,
                       args.newMaxRepeatCharUnblock, args.newAllCharAllowUnblock, args.classesUnblock,
                       args.newUnblockAttempts,     args.newAllowPINChangeUnblock, args.newHistoryPINUnblock};
        InitLengths(unblock, b);
        InitRepeat(unblock, b);
        InitClasses(unblock, b);
        ResetNonPrintable(unblock, b);
        InitAttempts(unblock, b);
        InitChange(unblock, b);
    });
}

} // namespace vrlZeph
