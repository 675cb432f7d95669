/*
 * Builds a dialog that shows a PIN policy without letting it be edited, and asks for another PIN
 * after one was refused. The constructor lays out the controls with default values, Init
 * overwrites them with the policy and the refused PIN, and cmdMain_Click stores the answer in
 * m_retry and hides the window. Hiding keeps the object alive, so the typed PIN stays in txtPIN
 * until the destructor clears it. Init has to run before the dialog is shown, or the defaults and
 * two empty error labels are what the user sees.
 */
#include "vrlZeph/frmSetPIN.h"

#include "Procedure.h"

#include "ax/Runtime.h"
#include "ax/StdControls.h"

#include <QFont>

#include <cmath>

namespace vrlZeph {
namespace {

// The Qt parent owns the new control and deletes it, so the returned pointer must not be deleted
// by hand. Members of an indexed group pass their number from 0 up; a control that stands alone,
// such as chkRepeat, passes -1.
template <class T>
T* Make(QWidget* parent, const QString& name, int index, double left, double top, double width, double height)
{
    auto* control = new T(parent);
    control->SetName(name, index);
    control->Move(left, top, width, height);
    return control;
}

// Every label made here is named lblMain, so the index alone tells them apart; callers store the
// result in the lblMain slot of the same number.
ax::Label* MakeLabel(QWidget* parent, int index, const QString& caption, double left, double top,
                     double width = 2280, double height = 255)
{
    auto* label = Make<ax::Label>(parent, "lblMain", index, left, top, width, height);
    label->SetCaption(caption);
    return label;
}

// The height is fixed at 285, which is 30 more than the labels and check boxes beside it.
ax::TextBox* MakeBox(QWidget* parent, const QString& name, int index, const QString& text, int maxLength,
                     double left, double top, double width = 495)
{
    auto* box = Make<ax::TextBox>(parent, name, index, left, top, width, 285);
    box->setAlignment(Qt::AlignRight);
    box->SetMaxLength(maxLength);
    box->SetText(text);
    return box;
}

// The bool becomes 1 or 0 because the control holds a number; Init tests the same convention with
// Value() == 1.
ax::CheckBox* MakeCheck(QWidget* parent, const QString& name, int index, const QString& caption, bool checked,
                        double left, double top, double width)
{
    auto* box = Make<ax::CheckBox>(parent, name, index, left, top, width, 255);
    box->SetCaption(caption);
    box->SetValue(checked ? 1 : 0);
    return box;
}

// Starting state of one character-class row. Init later replaces the check mark and the count,
// while the two enabled flags are applied by the constructor alone.
struct ClassRow {
    const char* label;
    const char* tip;
    int depth; // 0 under All characters, 1 under Alphanumeric, 2 under Alphabetic
    bool checked, boxEnabled, checkEnabled;
};

// The order is a contract: row i gives lblClass[i], chkAllow[i] and txtAllow[i], and Init fills
// them from arrays in this same order. Moving a row means moving its entries in both of those
// arrays too. A null tip leaves the row without tooltips.
constexpr ClassRow kClassRows[8] = {
    {"Alphanumeric", "Alphanumeric (A-Z, a-z, 0-9)", 0, true, true, true},
    {"Alphabetic", "Alphabetic (A-Z, a-z)", 1, true, true, false},
    {"Lowercase", "Lowercase alphabetic (a-z)", 2, true, true, false},
    {"Uppercase", "Uppercase alphabetic (A-Z)", 2, true, true, false},
    {"Numeric", "Numeric (0-9)", 1, true, true, false},
    {"Non-alphanumeric", nullptr, 0, true, true, true},
    {"Non-printable", nullptr, 0, false, false, true},
    {"Non-ASCII", nullptr, 0, false, false, true},
};

// A short line to the left of a class label, drawing the class tree.
void Connector(QWidget* parent, double left, double top)
{
    // Owned by the parent frame. A height of 15 twips is one pixel at 96 dpi, since an inch has
    // 1440 twips.
    auto* line = new QWidget(parent);
    ax::SetTwipsGeometry(*line, left, top, 150, 15);
    line->setStyleSheet("background: palette(dark);");
}

} // namespace

frmSetPIN::frmSetPIN(Zeph& owner) : ZephDialog(owner, "frmSetPIN", "Set PIN Failure", 7560, 6420)
{
    // A fixed dialog border without close box or window menu, outside the taskbar.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::MSWindowsFixedSizeDialogHint);
    // Labels are stored by number and not in order of creation; slots 7, 10 to 12 and 14 get no
    // label in this constructor.
    lblMain[6] = MakeLabel(this, 6, "PIN Policy:", 120, 60);

    // The push order fixes the frame numbers used below: 0 for the rules, 1 for the attempts, 2
    // for unblocking.
    frmePIN.push_back(Make<ax::Frame>(this, "frmePIN", 0, 120, 330, 3855, 4095));
    frmePIN.push_back(Make<ax::Frame>(this, "frmePIN", 1, 4095, 330, 3255, 1575));
    frmePIN.push_back(Make<ax::Frame>(this, "frmePIN", 2, 4095, 2010, 3255, 1335));
    // In Qt a disabled parent keeps its children disabled, including those added later. Enabling a
    // box inside a frame below therefore doesn't make it editable; only controls placed directly
    // on the dialog, the PIN box and the buttons, take input.
    for (ax::Frame* frame : frmePIN)
        frame->setEnabled(false);

    QWidget* rules = frmePIN[0];
    lblMain[1] = MakeLabel(rules, 1, "Minimum Length:", 120, 270);
    // txtLength is filled by position: 0 is the minimum, 1 the maximum, and 2, the history length,
    // is pushed further down in another frame. Init relies on these numbers.
    txtLength.push_back(MakeBox(rules, "txtLength", 0, "1", 3, 3180, 240));
    lblMain[2] = MakeLabel(rules, 2, "Maximum Length:", 120, 600);
    txtLength.push_back(MakeBox(rules, "txtLength", 1, "14", 3, 3180, 570));
    chkRepeat = MakeCheck(rules, "chkRepeat", -1, "Limit repeatable characters to:", false, 120, 930, 3030);
    txtRepeat = MakeBox(rules, "txtRepeat", -1, "1", 3, 3180, 900);
    txtRepeat->SetEnabled(false);
    lblMain[4] = MakeLabel(rules, 4, "Allow", 2280, 1290, 600);
    lblMain[5] = MakeLabel(rules, 5, "At least", 3000, 1290, 795);
    lblMain[13] = MakeLabel(rules, 13, "All characters", 120, 1590);
    chkAll = MakeCheck(rules, "chkAll", -1, "", false, 2400, 1590, 255);
    // Depth sets the indent and i the height. Lowercase, with i = 2 and depth 2, gets top 1920 +
    // 540 = 2460 and indent 300 + 480 = 780; its connector runs from 600 to 750 and stops 30 short
    // of the label.
    for (int i = 0; i < 8; ++i) {
        const ClassRow& row = kClassRows[i];
        const double top = 1920 + i * 270;
        const double indent = 300 + row.depth * 240;
        Connector(rules, indent - 180, top + 120);
        auto* label = Make<ax::Label>(rules, "lblClass", i, indent, top, 1800, 255);
        label->SetCaption(row.label);
        chkAllow.push_back(MakeCheck(rules, "chkAllow", i, "", row.checked, 2400, top, 255));
        chkAllow.back()->SetEnabled(row.checkEnabled);
        // The box is 30 taller than the label, so raising it by half of that centres both on one
        // line.
        txtAllow.push_back(MakeBox(rules, "txtAllow", i, "0", 2, 3180, top - 15));
        txtAllow.back()->SetEnabled(row.boxEnabled);
        if (row.tip) {
            label->SetToolTipText(row.tip);
            chkAllow.back()->SetToolTipText(row.tip);
            txtAllow.back()->SetToolTipText(row.tip);
        }
        lblClass.push_back(label);
    }

    QWidget* attempts = frmePIN[1];
    lblMain[0] = MakeLabel(attempts, 0, "PIN Attempts:", 120, 270);
    lblMain[0]->SetToolTipText("Maximum number of failed PIN attempts");
    txtPINAttempts = MakeBox(attempts, "txtPINAttempts", -1, "8", 2, 2580, 240);
    txtPINAttempts->SetToolTipText("Maximum number of failed PIN attempts");
    chkPIN.push_back(MakeCheck(attempts, "chkPIN", 0, "Allow PIN Change", true, 120, 630, 2895));
    chkPIN[0]->SetToolTipText("Allow user to change the PIN");
    lblMain[3] = MakeLabel(attempts, 3, "History Length:", 120, 1020);
    txtLength.push_back(MakeBox(attempts, "txtLength", 2, "0", 2, 2580, 990));

    QWidget* unblocking = frmePIN[2];
    chkUnblock.push_back(MakeCheck(unblocking, "chkUnblock", 0, "Allow Unblocking", true, 120, 270, 2895));
    chkUnblock.push_back(MakeCheck(unblocking, "chkUnblock", 1, "Restrict number of", false, 120, 600, 2895));
    lblMain[9] = MakeLabel(unblocking, 9, "successful unblocks", 390, 870, 1800);
    lblMain[15] = MakeLabel(unblocking, 15, "to:", 2220, 870, 300);
    txtUnblock = MakeBox(unblocking, "txtUnblock", -1, "1", 3, 2580, 840);
    txtUnblock->SetEnabled(false);

    QFont bold = font();
    bold.setBold(true);
    const auto boldLabel = [&](const QString& name, int index, const QString& caption, double left, double top) {
        auto* label = Make<ax::Label>(this, name, index, left, top, 1500, 255);
        label->SetFont(bold);
        label->SetAutoSize(true);
        label->SetCaption(caption);
        return label;
    };
    // Both lblError captions stay empty until Init knows which kind of PIN failed.
    lblError.push_back(boldLabel("lblError", 0, "", 120, 4560));
    lblMain[8] = boldLabel("lblMain", 8, "PIN did not pass current PIN policy, Enter New PIN to Retry", 120, 4860);
    lblError.push_back(boldLabel("lblError", 1, "", 120, 5250));
    txtPIN = Make<ax::TextBox>(this, "txtPIN", -1, 1560, 5220, 2400, 285);
    txtPIN->SetPasswordChar("*");
    // A starting limit only; Init replaces it with the policy's maximum length.
    txtPIN->SetMaxLength(8);
    txtPIN->SetToolTipText("Enter new PIN");
    cmdMain.push_back(AddButton("cmdMain", 0, "&Retry", 1560, 5640, 1095, 375));
    cmdMain.push_back(AddButton("cmdMain", 1, "&Abort", 2865, 5640, 1095, 375));
    cmdMain[0]->SetToolTipText("Retry with new PIN");
    cmdMain[1]->SetToolTipText("Abort Personalization");
    SetDefaultButton(cmdMain[0]);
    SetCancelButton(cmdMain[1]);
    // The index is captured by value, so each button keeps its own number after the loop variable
    // is gone: 0 for Retry, 1 for Abort.
    for (int i = 0; i < 2; ++i)
        connect(cmdMain[static_cast<std::size_t>(i)], &QPushButton::clicked, this, [this, i] { cmdMain_Click(i); });
}

frmSetPIN::~frmSetPIN()
{
    // The box still exists here, because Qt deletes child widgets later, in the base class
    // destructor.
    txtPIN->clear();
}

// Fills the dialog from the policy. With UserPINType false the three unblock arguments are
// ignored, and the unblocking frame keeps the values it had before.
void frmSetPIN::Init(bool UserPINType, const QString& newPIN, const QString& newMinPIN, const QString& newMaxPIN,
                     std::int16_t newMaxRepeat, const QString& newMaxRepeatChar, std::int16_t newAllCharAllow,
                     std::int16_t newAlphanumericAllow, const QString& newAlphanumericRequire,
                     std::int16_t newAlphabeticAllow, const QString& newAlphabeticRequire,
                     std::int16_t newLowercaseAllow, const QString& newLowercaseRequire,
                     std::int16_t newUppercaseAllow, const QString& newUppercaseRequire,
                     std::int16_t newNumberAllow, const QString& newNumberRequire, std::int16_t newNonAlphaAllow,
                     const QString& newNonAlphaRequire, std::int16_t newNonPrintAllow,
                     const QString& newNonPrintRequire, std::int16_t newNonAsciiAllow,
                     const QString& newNonAsciiRequire, const QString& newPINAttempts,
                     std::int16_t newAllowPINChange, const QString& newHistoryPIN, std::int16_t newAllowUnblock,
                     std::int16_t newRestrictUnblock, const QString& newRestrictUnblockTimes)
{
    Procedure("frmSetPIN.Init", [&] {
        txtLength[0]->SetText(newMinPIN);
        txtLength[1]->SetText(newMaxPIN);
        chkRepeat->SetValue(newMaxRepeat);
        // Reads back the check box set just above, so the order matters. When the limit is off,
        // the box shows 1 whatever count was passed in.
        txtRepeat->SetText(chkRepeat->Value() == 1 ? newMaxRepeatChar : QString("1"));
        chkAll->SetValue(newAllCharAllow);
        // Same order as kClassRows, since the loop below uses one index for the allow flag, the
        // required count and the row's controls.
        const std::int16_t allow[8] = {newAlphanumericAllow, newAlphabeticAllow, newLowercaseAllow,
                                       newUppercaseAllow,    newNumberAllow,     newNonAlphaAllow,
                                       newNonPrintAllow,     newNonAsciiAllow};
        // Pointers to the caller's strings, which avoids copies; they are used only during this
        // call.
        const QString* require[8] = {&newAlphanumericRequire, &newAlphabeticRequire, &newLowercaseRequire,
                                     &newUppercaseRequire,    &newNumberRequire,     &newNonAlphaRequire,
                                     &newNonPrintRequire,     &newNonAsciiRequire};
        for (std::size_t i = 0; i < 8; ++i) {
            chkAllow[i]->SetValue(allow[i]);
            txtAllow[i]->SetText(*require[i]);
        }
        txtPINAttempts->SetText(newPINAttempts);
        chkPIN[0]->SetValue(newAllowPINChange);
        txtLength[2]->SetText(newHistoryPIN);
        if (UserPINType) {
            chkUnblock[0]->SetValue(newAllowUnblock);
            chkUnblock[1]->SetValue(newRestrictUnblock);
            txtUnblock->SetText(newRestrictUnblockTimes);
            lblError[0]->SetCaption("Error User PIN");
            lblError[1]->SetCaption("User PIN:");
        } else {
            lblError[0]->SetCaption("Error Unblock PIN");
            lblError[1]->SetCaption("Unblock PIN:");
        }
        // The new limit is set before the text, so the refused PIN isn't put into a box still
        // limited to 8 characters. A maximum of "12" becomes 12.
        txtPIN->SetMaxLength(static_cast<int>(std::lround(ax::Val(newMaxPIN))));
        txtPIN->SetText(newPIN);
    });
}

void frmSetPIN::cmdMain_Click(int Index)
{
    Procedure("frmSetPIN.cmdMain_Click", [&] {
        if (Index == 0) {
            // Only an empty box is refused here; the text isn't compared with the rules on
            // display. The return leaves the lambda before hide(), so the dialog stays open and
            // m_retry keeps its value.
            if (txtPIN->Length() == 0) {
                ax::MsgBox("Error: Invalid PIN", ax::vbOKOnly | ax::vbCritical, "Zeph Personalization");
                return;
            }
            m_retry = true;
        } else {
            m_retry = false;
        }
        // m_retry is already set at this point, so whoever continues once the window is gone reads
        // the current answer.
        hide();
    });
}

} // namespace vrlZeph
