// The form of the Java-card profile dialogs: controls in their design state.
#include "vrlZeph/CPFAdvancedForm.h"

#include "Place.h"
#include "Procedure.h"

#include "vrlZeph/CIndexTab.h"
#include "vrlZeph/NumberBox.h"
#include "vrlZeph/Zeph.h"

#include "ax/Convert.h"
#include "ax/StdControls.h"
#include "ax/UpDown.h"
#include "qtapp/Font.h"

#include <QFont>
#include <QPalette>

namespace vrlZeph {
namespace {

// The position in this table is the class number that chkAllow, txtAllow and updnAllow share, so
// kClassTips, kClassLeft and the branches drawn in BuildPolicyFrame must keep the same order.
constexpr const char* kClassNames[8] = {"Alphanumeric",     "Alphabetic",    "Lowercase", "Uppercase",
                                        "Numeric",          "Non-alphanumeric", "Non-printable", "Non-ASCII"};
constexpr const char* kClassTips[8] = {"Alphanumeric (A-Z, a-z, 0-9)", "Alphabetic (A-Z, a-z)",
                                       "Lowercase alphabetic (a-z)",   "Uppercase alphabetic (A-Z)",
                                       "Numeric (0-9)",                "", "", ""};
// Left of a class name by its level in the tree.
constexpr double kClassLeft[8] = {270, 450, 600, 600, 450, 270, 270, 270};
constexpr const char* kAttemptsTip = "Maximum number of failed PIN attempts";
constexpr const char* kChangeTip = "Allow user to change the PIN";

// Makes a right-aligned number box in its design state. Its height of 285 twips is the one
// UpDownFor gives the up-down beside it. No range is checked here; that starts once Wire has
// attached the handlers.
ax::TextBox* NumberText(QWidget* parent, const QString& name, int index, double left, double top, double width,
                        const QString& text, int maxLength)
{
    auto* box = vrlZeph::Place<ax::TextBox>(parent, name, index, left, top, width, 285);
    box->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    box->SetMaxLength(maxLength);
    box->SetText(text);
    return box;
}

// The buddy must already have its place, because the up-down takes its position from the buddy's
// right edge: a box at 2560 with width 380 puts it at 2940. The range goes in before the value, so
// the value meets the range it belongs to.
ax::UpDown* UpDownFor(QWidget* parent, const QString& name, int index, ax::TextBox* buddy, double width,
                      std::int32_t value, std::int32_t min, std::int32_t max, std::int32_t increment = 1)
{
    auto* updown = new ax::UpDown(parent);
    updown->SetName(name, index);
    updown->Move(buddy->Left() + buddy->Width(), buddy->Top(), width, 285);
    updown->SetMin(min);
    updown->SetMax(max);
    updown->SetValue(value);
    updown->SetIncrement(increment);
    updown->SetBuddyControl(buddy);
    return updown;
}

ax::CheckBox* Check(QWidget* parent, const QString& name, int index, double left, double top, double width,
                    const QString& caption, std::int16_t value)
{
    auto* box = vrlZeph::Place<ax::CheckBox>(parent, name, index, left, top, width, 255, caption);
    box->SetValue(value);
    return box;
}

// A box drawn at the right of its area, without a caption.
ax::CheckBox* RightCheck(QWidget* parent, const QString& name, int index, double top, std::int16_t value)
{
    // Left 2130 and width 200 fix the column whose middle, 2230, BuildPolicyFrame centres the
    // "Allow" heading on.
    auto* box = Check(parent, name, index, 2130, top, 200, QString(), value);
    box->setLayoutDirection(Qt::RightToLeft);
    return box;
}

// Gives all the parts of one row the same text, so that the name, the box and the number answer
// the mouse alike.
void Tip(const QString& tip, std::initializer_list<ax::StdControl*> controls)
{
    for (ax::StdControl* control : controls)
        control->SetToolTipText(tip);
}

} // namespace

// Builds the controls from the header down to the PIN frames, then names the buttons, and connects
// the handlers last. The design values are therefore set while none of the form's own handlers is
// connected, and a start state that depends on a check box has to be set by hand in the builders.
CPFAdvancedForm::CPFAdvancedForm(Zeph& owner, const QString& name, double headerShift)
    : ProfileDialog(owner, name, "Personalization File Settings")
{
    // Asks for a title bar without the system menu and the close button, which leaves OK and
    // Cancel as the visible ways out.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    // Only the height takes headerShift. At 15 twips to the pixel the plain form is 384 by 474
    // pixels, and a shift of 360 makes it 498 high.
    setFixedSize(static_cast<int>(ax::TwipsToPixels(5760)), static_cast<int>(ax::TwipsToPixels(7110 + headerShift)));
    setFont(qtapp::FormFont());
    // The builders assign labels by index and out of order, so the vector needs its full size
    // first. The highest label is 33, and after both tabs are built all 34 slots are filled.
    lblMain.assign(34, nullptr);
    // Slot 0 stays null, because the lines are numbered from 1 to 22.
    Line.assign(23, nullptr);

    BuildHeader(headerShift);
    tabMain = new CIndexTab(this);
    tabMain->SetName("tabMain");
    tabMain->Move(60, 1740 + headerShift, 5640, 4875);
    tabMain->SetCaption("User &PIN Policy|&Unblock PIN Policy");
    for (int i = 0; i < 2; ++i) {
        auto* page = new QWidget(tabMain->Page(i));
        page->setObjectName(QString("picMain(%1)").arg(i));
        ax::SetTwipsGeometry(*page, 0, 0, 5550, 4470);
        picMain.push_back(page);
    }
    // The frames are numbered across both pages, 0, 1, 2 and 5 on the first and 3 and 4 on the
    // second, so the six slots must exist before either builder assigns to them.
    frmePIN.assign(6, nullptr);
    BuildUserFrames(picMain[0]);
    BuildUnblockFrames(picMain[1]);

    // The OK and Cancel buttons of ProfileDialog, as the form's cmdOK array.
    cmdOK->SetName("cmdOK", 0);
    cmdOK->SetCaption("&OK");
    cmdOK->Move(1688, 6675 + headerShift, 1155, 375);
    // Cancel is the second member of the cmdOK array: Control("cmdOK", 1) finds it, and its click
    // reaches cmdOK_Click with index 1.
    cmdCancel->SetName("cmdOK", 1);
    cmdCancel->SetCaption("&Cancel");
    cmdCancel->Move(2918, 6675 + headerShift, 1155, 375);
    SetDefaultButton(cmdOK);
    SetCancelButton(cmdCancel);

    // Has to follow the builders, since it reaches just the labels that exist by now. The search
    // goes down through pages and frames, so one pass covers the whole form.
    for (ax::Label* label : findChildren<ax::Label*>())
        label->setWordWrap(false);

    // The result may be null, and Caution hands it on to handleMsgBox as it is. When there is a
    // control, it is hidden so that it takes no visible place on the form.
    ksmMsgBox = CreateMessageBox(this);
    if (ksmMsgBox) {
        ksmMsgBox->setObjectName("ksmMsgBox");
        ksmMsgBox->hide();
    }
    // Wire and DesignTabOrder index straight into the control vectors, so both must wait until
    // every builder has run.
    Wire();
    SetTabOrder(DesignTabOrder());
    tabMain->SetCurrTab(0);
}

// The file name and the 1024-bit key count stay where they are; the two rows below and the four
// check boxes move down by shift. A shift of 360 puts Private Space at 1200 instead of 840 and
// leaves the gap for one more row.
void CPFAdvancedForm::BuildHeader(double shift)
{
    struct Row {
        const char* label;
        double top;
        const char* text;
        int maxLength;
    };
    // Members 0 to 2 of txtPerso; member 3 is the file name.
    const Row rows[3] = {{"Private 1024 Keys", 480, "1", 2},
                         {"Private Space", 840 + shift, "0", 5},
                         {"Public Space", 1200 + shift, "0", 5}};
    lblLabels.push_back(vrlZeph::Place<ax::Label>(this, "lblLabels", 0, 60, 60, 1755, 255, "Personalization Filename"));
    for (int i = 0; i < 3; ++i) {
        // Label numbers run one ahead of the box numbers: lblLabels(1) belongs to txtPerso(0),
        // because lblLabels(0) belongs to the file name, txtPerso(3).
        lblLabels.push_back(vrlZeph::Place<ax::Label>(this, "lblLabels", i + 1, 60, rows[i].top, 1700, 255, rows[i].label));
        txtPerso.push_back(NumberText(this, "txtPerso", i, 1800, rows[i].top, 615, rows[i].text, rows[i].maxLength));
    }
    for (ax::Label* label : lblLabels)
        label->SetAlignment(ax::Label::vbRightJustify);
    auto* file = vrlZeph::Place<ax::TextBox>(this, "txtPerso", 3, 1860, 60, 3840, 285);
    file->SetLocked(true);
    // The box shows the file name but takes no typing, so it gets the button colour as its
    // background to look read-only.
    QPalette palette = file->palette();
    palette.setColor(QPalette::Base, palette.color(QPalette::Button));
    file->setPalette(palette);
    // Pushed after the three number boxes, so that its position in the vector equals its index 3.
    txtPerso.push_back(file);
    // Min and Max of this up-down are the limits that txtPerso_Change holds the text to: typing 20
    // turns into 15, and 0 turns into 1.
    updPerso.push_back(UpDownFor(this, "updPerso", 0, txtPerso[0], 195, 1, 1, 15));
    // The arrows move the two space sizes by 50. The text box takes five characters, so typing
    // ends at 99999, far below this Max.
    updPerso.push_back(UpDownFor(this, "updPerso", 1, txtPerso[1], 195, 0, 0, 2147483646, 50));
    updPerso.push_back(UpDownFor(this, "updPerso", 2, txtPerso[2], 195, 0, 0, 2147483646, 50));
    // UpDownFor puts these at 1800 + 615 = 2415; moving them to 2430 leaves a gap of 15 twips
    // beside the box.
    for (ax::UpDown* updown : updPerso)
        updown->SetLeft(2430);

    struct Flag {
        const char* caption;
        double top;
        const char* tip;
    };
    // The position here is the index in chkPerso, which chkPerso_Click tests by number. It is not
    // the order on the screen: member 3 at 1080 stands above member 2 at 1380.
    const Flag flags[4] = {
        {"C&ryptoAPI Enabled", 480, "Check this flag to allow the CryptoAPI to use this card"},
        {"&PKCS #11 Enabled", 780, "Check this flag to enable PKCS#11 to use this card"},
        {"&Generate Keys on Card", 1380, "Select this option to allow the card to generate key pairs"},
        {"Pro&tected Mode Enabled", 1080,
         "CAPI and PKCS#11 have different views on data protection.  Leaving this flag unchecked will allow both "
         "PKCS#11 and CAPI to work, but may leave data less secure than CAPI expects.  Checking this flag may "
         "affect the interoperability of your certificates"},
    };
    for (int i = 0; i < 4; ++i) {
        chkPerso.push_back(Check(this, "chkPerso", i, 3600, flags[i].top + shift, 2100, flags[i].caption, 0));
        chkPerso[i]->SetToolTipText(flags[i].tip);
    }
}

// frmePIN(0) or frmePIN(3): lengths, repeat limit and the class tree.
void CPFAdvancedForm::BuildPolicyFrame(PinTab& tab, QWidget* frame, bool unblockTab)
{
    // The suffix keeps the names of the two tabs apart, so that Control finds txtLength(0) on the
    // first and txtLengthU(0) on the second.
    const QString u = unblockTab ? "U" : "";
    // The label numbers follow no common offset between the tabs, so each is picked by tab. The
    // two sets do not overlap, which lets both calls fill the one lblMain vector.
    const int minLabel = unblockTab ? 8 : 1, maxLabel = unblockTab ? 10 : 2, allowHead = unblockTab ? 6 : 4,
              leastHead = unblockTab ? 7 : 5, allLabel = unblockTab ? 23 : 13;
    lblMain[minLabel] = vrlZeph::Place<ax::Label>(frame, "lblMain", minLabel, 120, 240, 1800, 255, "Minimum Length:");
    lblMain[maxLabel] = vrlZeph::Place<ax::Label>(frame, "lblMain", maxLabel, 120, 550, 1800, 255, "Maximum Length:");
    // Members 0 and 1 of txtLength and updnLength are made here. Member 2, the history length,
    // stands in another frame and is pushed by the caller, so this function has to run before that
    // push.
    tab.txtLength.push_back(NumberText(frame, "txtLength" + u, 0, 2560, 210, 380, "1", 3));
    tab.txtLength.push_back(NumberText(frame, "txtLength" + u, 1, 2560, 520, 380, "14", 3));
    // Both ranges start as 1 to 125. When updnLength(1) changes, LengthChange makes its Value the
    // new Max of updnLength(0).
    tab.updnLength.push_back(UpDownFor(frame, "updnLength" + u, 0, tab.txtLength[0], 240, 1, 1, 125));
    tab.updnLength.push_back(UpDownFor(frame, "updnLength" + u, 1, tab.txtLength[1], 240, 14, 1, 125));
    tab.chkRepeat = Check(frame, "chkRepeat" + u, -1, 60, 845, 2490, "Limit repeatable characters to:", 0);
    tab.txtRepeat = NumberText(frame, "txtRepeat" + u, -1, 2560, 830, 380, "1", unblockTab ? 2 : 3);
    tab.updnRepeat = UpDownFor(frame, "updnRepeat" + u, -1, tab.txtRepeat, 240, 1, 1, 125);
    // Matches chkRepeat, which starts clear; RepeatClick would give the same state, but it is not
    // connected yet.
    tab.txtRepeat->SetEnabled(false);
    tab.updnRepeat->SetEnabled(false);

    lblMain[allowHead] = vrlZeph::Place<ax::Label>(frame, "lblMain", allowHead, 2130, 1350, 0, 0, "Allow");
    // The label is sized to its text first, because the centring reads Width: a width of 400 gives
    // Left 2030, and the middle is 2230 again.
    lblMain[allowHead]->SetAutoSize(true);
    lblMain[allowHead]->SetAlignment(ax::Label::vbCenter);
    lblMain[allowHead]->SetLeft(2130 + 100 - lblMain[allowHead]->Width() / 2); // centred over the boxes
    lblMain[leastHead] = vrlZeph::Place<ax::Label>(frame, "lblMain", leastHead, 2560, 1350, 700, 255, "At least");
    lblMain[allLabel] = vrlZeph::Place<ax::Label>(frame, "lblMain", allLabel, 120, 1620, 1800, 255, "All characters");
    tab.chkAll = RightCheck(frame, "chkAll" + u, -1, 1620, 0);
    for (int i = 0; i < 8; ++i) {
        const double top = 1920 + 300.0 * i;
        // On the user tab class 0 has label 14, and class 1 goes on at 16, since 15 is the "to:"
        // label of the unblock frame. On the other tab the classes run without a gap from 24 to
        // 31.
        const int labelIndex = unblockTab ? 24 + i : (i == 0 ? 14 : 15 + i);
        auto* label = vrlZeph::Place<ax::Label>(frame, "lblMain", labelIndex, kClassLeft[i], top + 15, 1800 - kClassLeft[i],
                                       255, kClassNames[i]);
        lblMain[labelIndex] = label;
        tab.chkAllow.push_back(RightCheck(frame, "chkAllow" + u, i, top, i <= 5 ? 1 : 0));
        tab.txtAllow.push_back(NumberText(frame, "txtAllow" + u, i, 2560, top, 380, "0", 3));
        tab.updnAllow.push_back(UpDownFor(frame, "updnAllow" + u, i, tab.txtAllow[i], 240, 0, 0, 125));
        Tip(kClassTips[i], {label, tab.chkAllow[i], tab.txtAllow[i], tab.updnAllow[i]});
        // The start state is the one AllowClick leaves when class 0 is checked: classes 1 to 4 are
        // checked and locked beneath it, and the counts of the checked classes 0 to 5 are open.
        tab.chkAllow[i]->SetEnabled(i == 0 || i >= 5);
        tab.txtAllow[i]->SetEnabled(i < 6);
        tab.updnAllow[i]->SetEnabled(i < 6);
    }

    // The tree: one vertical line under each parent name down to its last
    // child, one tick from it to each child's name.
    const int first = unblockTab ? 12 : 1;
    // The line lambda counts n up, and one call draws 11 shapes, 3 vertical lines and 8 ticks.
    // That gives Line1 to Line11 for the user tab and Line12 to Line22 for the other.
    int n = first;
    // Draws a line as a thin filled rectangle; the border is transparent, so just the fill is seen
    // and the thickness is exactly the width or height passed.
    auto line = [&](double left, double top, double width, double height) {
        auto* shape = vrlZeph::Place<ax::Shape>(frame, QString("Line%1").arg(n), -1, left, top, width, height);
        shape->SetDrawn(true);
        shape->SetFillStyle(ax::Shape::vbFSSolid);
        shape->SetFillColor(0x80000010); // button shadow
        shape->SetBorderStyle(ax::Shape::vbTransparentBorder);
        Line[static_cast<std::size_t>(n++)] = shape;
    };
    // The middle of a class row, 142 being half of the row's 285 twips: class 0 gives 2062 and
    // class 7 gives 4162.
    auto middle = [](int i) { return 1920 + 300.0 * i + 142; };
    struct Branch {
        double x, from;
        std::vector<int> children;
    };
    // Each branch names its direct children: 0, 5, 6 and 7 under "All characters", 1 and 4 under
    // class 0, 2 and 3 under class 1. AllowClick follows the same tree, so a change here needs one
    // there.
    const Branch branches[3] = {{180, 1620 + 255, {0, 5, 6, 7}}, {330, middle(0) + 128, {1, 4}},
                                {510, middle(1) + 128, {2, 3}}};
    for (const Branch& b : branches) {
        // The extra 15 takes the vertical line down to the lower edge of the last tick. The first
        // branch runs from 1875 for 4162 - 1875 + 15 = 2302 twips.
        line(b.x, b.from, 15, middle(b.children.back()) - b.from + 15);
        // A tick ends 30 twips before the child's name: for class 0 it starts at 180 and is 270 -
        // 180 - 30 = 60 wide.
        for (int child : b.children)
            line(b.x, middle(child), kClassLeft[child] - b.x - 30, 15);
    }
}

void CPFAdvancedForm::BuildUserFrames(QWidget* page)
{
    struct FrameAt {
        int index;
        double left, top, width, height;
    };
    for (const FrameAt& f : {FrameAt{0, 30, 60, 3270, 4395}, FrameAt{1, 3360, 60, 2145, 1705},
                             FrameAt{2, 3360, 1750, 2145, 1365}, FrameAt{5, 3360, 3100, 2145, 1365}})
        frmePIN[static_cast<std::size_t>(f.index)] =
            vrlZeph::Place<ax::Frame>(page, "frmePIN", f.index, f.left, f.top, f.width, f.height);
    // Comes before the other frames, because it pushes members 0 and 1 of user.txtLength and the
    // history length below must become member 2.
    BuildPolicyFrame(user, frmePIN[0], false);

    QWidget* f1 = frmePIN[1];
    lblMain[0] = vrlZeph::Place<ax::Label>(f1, "lblMain", 0, 120, 240, 1400, 255, "PIN Attempts:");
    user.txtPINAttempts = NumberText(f1, "txtPINAttempts", -1, 1530, 210, 380, "8", 2);
    user.updnPINAttempts = UpDownFor(f1, "updnPINAttempts", -1, user.txtPINAttempts, 240, 8, 1, 15);
    Tip(kAttemptsTip, {lblMain[0], user.txtPINAttempts, user.updnPINAttempts});
    user.chkPIN.push_back(Check(f1, "chkPIN", 0, 120, 660, 1900, "Allow PIN Change", 1));
    user.chkPIN[0]->SetToolTipText(kChangeTip);
    lblMain[3] = vrlZeph::Place<ax::Label>(f1, "lblMain", 3, 120, 1140, 1400, 255, "History Length:");
    // Kept in the tab because PinClick greys this label, and its number differs between the tabs,
    // 3 here and 12 on the other.
    user.lblHistory = lblMain[3];
    user.txtLength.push_back(NumberText(f1, "txtLength", 2, 1530, 1110, 380, "0", 2));
    user.updnLength.push_back(UpDownFor(f1, "updnLength", 2, user.txtLength[2], 240, 0, 0, 50));

    QWidget* f2 = frmePIN[2];
    chkUnblock.push_back(Check(f2, "chkUnblock", 0, 120, 180, 1900, "Allow Unblocking", 1));
    chkUnblock.push_back(Check(f2, "chkUnblock", 1, 300, 480, 1800, "Restrict number of", 0));
    // The wording of chkUnblock(1) runs on in labels 9 and 15, so the handlers enable and disable
    // these two together with the check box.
    lblMain[9] = vrlZeph::Place<ax::Label>(f2, "lblMain", 9, 480, 760, 1600, 255, "successful unblocks");
    lblMain[15] = vrlZeph::Place<ax::Label>(f2, "lblMain", 15, 480, 1050, 280, 255, "to:");
    txtUnblock = NumberText(f2, "txtUnblock", -1, 780, 1020, 380, "1", 3);
    updnUnblock = UpDownFor(f2, "updnUnblock", -1, txtUnblock, 240, 1, 1, 125);
    // The count is closed because chkUnblock(1) starts clear.
    txtUnblock->SetEnabled(false);
    updnUnblock->SetEnabled(false);

    QWidget* f5 = frmePIN[5];
    chkOffline.push_back(Check(f5, "chkOffline", 0, 120, 180, 1900, "Allow Offline Unblock", 1));
    // Unlike chkUnblock(1) this restriction starts checked, so its count of 15 is left enabled.
    chkOffline.push_back(Check(f5, "chkOffline", 1, 300, 480, 1800, "Restrict offline ", 1));
    lblMain[33] = vrlZeph::Place<ax::Label>(f5, "lblMain", 33, 480, 760, 1600, 255, "unblocks attempts");
    lblMain[32] = vrlZeph::Place<ax::Label>(f5, "lblMain", 32, 480, 1050, 280, 255, "to:");
    txtOffline = NumberText(f5, "txtOffline", -1, 780, 1020, 380, "15", 3);
    // The box has room for three characters, but the limit is 15: a typed 200 becomes 15 when the
    // focus leaves it.
    updnOffline = UpDownFor(f5, "updnOffline", -1, txtOffline, 240, 15, 1, 15);
}

void CPFAdvancedForm::BuildUnblockFrames(QWidget* page)
{
    frmePIN[3] = vrlZeph::Place<ax::Frame>(page, "frmePIN", 3, 30, 60, 3270, 4395);
    frmePIN[4] = vrlZeph::Place<ax::Frame>(page, "frmePIN", 4, 3360, 60, 2145, 1725);
    BuildPolicyFrame(unblock, frmePIN[3], true);

    QWidget* f4 = frmePIN[4];
    lblMain[11] = vrlZeph::Place<ax::Label>(f4, "lblMain", 11, 120, 240, 1400, 255, "Unblock Attempts:");
    lblMain[11]->SetToolTipText("Maximum number of failed Unblock attempts");
    unblock.txtPINAttempts = NumberText(f4, "txtPINAttemptsU", -1, 1530, 210, 380, "8", 2);
    unblock.updnPINAttempts = UpDownFor(f4, "updnPINAttemptsU", -1, unblock.txtPINAttempts, 240, 8, 1, 15);
    // Label 11 is left out because it has a tip of its own, which speaks of unblock attempts.
    Tip(kAttemptsTip, {unblock.txtPINAttempts, unblock.updnPINAttempts});
    unblock.chkPIN.push_back(Check(f4, "chkPINU", 0, 120, 660, 1900, "Allow Change Unblock", 1));
    unblock.chkPIN[0]->SetToolTipText(kChangeTip);
    lblMain[12] = vrlZeph::Place<ax::Label>(f4, "lblMain", 12, 120, 1140, 1400, 255, "History Length:");
    unblock.lblHistory = lblMain[12];
    unblock.txtLength.push_back(NumberText(f4, "txtLengthU", 2, 1530, 1110, 380, "0", 2));
    unblock.updnLength.push_back(UpDownFor(f4, "updnLengthU", 2, unblock.txtLength[2], 240, 0, 0, 50));
}

// Needs the finished form, since it reads fixed positions such as txtLength[2]. The order is not
// the visual one: chkPerso(3) and the file name come after the buttons, followed by the up-downs
// and then the offline controls.
std::vector<QWidget*> CPFAdvancedForm::DesignTabOrder() const
{
    std::vector<QWidget*> order{txtPerso[0], txtPerso[1], txtPerso[2], chkPerso[0], chkPerso[1], chkPerso[2], tabMain};
    auto policy = [&](const PinTab& tab) {
        order.insert(order.end(), {tab.txtLength[0], tab.txtLength[1], tab.chkRepeat, tab.txtRepeat, tab.chkAll});
        for (int i = 0; i < 8; ++i)
            order.insert(order.end(), {tab.chkAllow[i], tab.txtAllow[i]});
        order.insert(order.end(), {tab.txtPINAttempts, tab.chkPIN[0], tab.txtLength[2]});
    };
    policy(user);
    order.insert(order.end(), {chkUnblock[0], chkUnblock[1], txtUnblock});
    policy(unblock);
    order.insert(order.end(), {cmdOK, cmdCancel, chkPerso[3], txtPerso[3]});
    for (ax::UpDown* updown : updPerso)
        order.push_back(updown);
    for (const PinTab* tab : {&user, &unblock}) {
        order.insert(order.end(), tab->updnLength.begin(), tab->updnLength.end());
        order.push_back(tab->updnRepeat);
        order.insert(order.end(), tab->updnAllow.begin(), tab->updnAllow.end());
        order.push_back(tab->updnPINAttempts);
        // Puts updnUnblock between the up-downs of the two tabs.
        if (tab == &user)
            order.push_back(updnUnblock);
    }
    order.insert(order.end(), {chkOffline[0], txtOffline, chkOffline[1], updnOffline});
    return order;
}

// Links neighbours pair by pair from the front, because each call of setTabOrder places the second
// widget after the first, and the chain holds only if the first is already in its place. The list
// is kept so that TabOrder can report it.
void CPFAdvancedForm::SetTabOrder(std::vector<QWidget*> order)
{
    m_tabOrder = std::move(order);
    for (std::size_t i = 1; i < m_tabOrder.size(); ++i)
        QWidget::setTabOrder(m_tabOrder[i - 1], m_tabOrder[i]);
}

QStringList CPFAdvancedForm::TabOrder() const
{
    QStringList names;
    for (QWidget* widget : m_tabOrder)
        names << widget->objectName();
    return names;
}

// The search covers all levels, so a control deep inside a frame is found from the form.
// Control("txtAllowU", 3) looks for the object name "txtAllowU(3)".
QObject* CPFAdvancedForm::Control(const QString& name, int index) const
{
    const QString full = index < 0 ? name : QString("%1(%2)").arg(name).arg(index);
    return findChild<QWidget*>(full);
}

} // namespace vrlZeph
