// The advanced PIN policy editor: handlers, setters, refusals and reverts,
// the composite classes, PUK wording, read-only policies and Cancel.
#include <gtest/gtest.h>

#include "AdvPinPolicy.h"
#include "Helpers.h"
#include "PinPolicyDlg.h"

#include "qttesting/Application.h"
#include "qttesting/Layout.h"
#include "qttesting/Modal.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTextEdit>
#include <QTimer>

#include <functional>

using namespace gscinit;

namespace {

using qttesting::WhenModal;

// Shared ground for the editor tests. The message-box hook records what the dialogs report, so a
// test can count the refusals and compare their text and kind.
class AdvancedPolicy : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Qt needs its application object before the first widget is constructed, so this has to
        // come before any test body makes a dialog.
        qttesting::Application();
        SetMessageBoxHook([this](const QString& text, int kind, QWidget*) { m_boxes.push_back({text, kind}); });
    }
    // The hook's lambda captures this fixture. Leaving it installed would let a later message box
    // write into a destroyed object.
    void TearDown() override { SetMessageBoxHook({}); }

    // Returns a default policy after applying the optional edit, and checks that the result is
    // consistent, so a refusal seen later comes from the test's own change and not from its
    // starting point. EXPECT is used because the ASSERT macros need a function returning void.
    static CGSCPinPolicy Policy(std::function<void(CGSCPinPolicy&)> edit = {})
    {
        CGSCPinPolicy policy;
        if (edit)
            edit(policy);
        EXPECT_EQ(policy.isPolicyConsistent(), 0);
        return policy;
    }

    // Text and kind of the reported boxes in order of arrival. It grows over the whole test, so
    // tests with several dialogs clear it or expect it to stay empty.
    std::vector<std::pair<QString, int>> m_boxes;
};

TEST_F(AdvancedPolicy, ConstructionValues)
{
    ImplAdvPinPolicy dialog;
    EXPECT_EQ(dialog.windowTitle(), "Advanced PIN Policy");
    const std::pair<QSpinBox*, int> values[] = {
        {dialog.AdvMaxPinAttempts, 3}, {dialog.AdvAllocPinLength, 8},     {dialog.AdvMaxPinLength, 8},
        {dialog.AdvAllocHistoryLength, 2}, {dialog.AdvHistoryLength, 2}, {dialog.AdvMinPinLength, 4},
        {dialog.MaxAuthUnblkSpinBox, 3},  {dialog.AdvRepeatLimitSpinBox, 0}};
    for (const auto& [box, value] : values)
        EXPECT_EQ(box->value(), value) << box->objectName().toStdString();
    for (QCheckBox* box : {dialog.AdvPinChangeAllowWithPIN, dialog.AdvPinChangeAllowWithPUK, dialog.AdvPinChangeAllowWithSecCh})
        EXPECT_TRUE(box->isChecked());
    // With the check box off there is no repeat limit: its spin box reads 0 and is among the
    // disabled controls below.
    EXPECT_FALSE(dialog.AdvRepeatLimitCheckBox->isChecked());
    for (QWidget* disabled : std::initializer_list<QWidget*>{dialog.AdvRepeatLimitSpinBox, dialog.AdvAllocPinLength,
                                                              dialog.AdvAllocHistoryLength, dialog.AdvNonPrintableCheckBox,
                                                              dialog.AdvNonPrintableSpinBox, dialog.AdvNonAsciiSpinBox})
        EXPECT_FALSE(disabled->isEnabled()) << disabled->objectName().toStdString();
    // Relies on the order of the enumeration: classes numbered below pcNonPrintable start allowed,
    // while that class and those after it start off.
    for (std::size_t c = 0; c < kPinClassCount; ++c) {
        EXPECT_EQ(dialog.ClassCheckBox(PinClass(c))->isChecked(), c < pcNonPrintable) << c;
        EXPECT_EQ(dialog.ClassSpinBox(PinClass(c))->value(), 0) << c;
    }
    EXPECT_FALSE(dialog.AdvAllCheckBox->isChecked());
    EXPECT_FALSE(dialog.PukMode());
    // The untouched dialog matches a default policy except for the history length, which the
    // dialog starts at 2. Loading a policy through Init replaces that 2 with the policy's own
    // value.
    CGSCPinPolicy expected;
    expected.maxHistory = 2;
    EXPECT_EQ(dialog.WorkingPolicy(), expected);
    EXPECT_TRUE(m_boxes.empty());
}

// Each row sets one control to a value that breaks a rule and expects one box, the old value back
// and an unchanged policy. With the defaults of minimum 4, maximum 8 and allocation 8, a minimum
// of 9 exceeds 8 and returns to 4, while a maximum of 3 falls below 4 and returns to 8.
TEST_F(AdvancedPolicy, RefusedValuesShowTheTextAndRevert)
{
    struct Case {
        // A pointer to member, so that a row can name a control before the dialog it is applied to
        // exists.
        QSpinBox* AdvPinPolicy::*control;
        int value;
        // The mode handed to Init: 0 words the messages for a PIN, 1 for a PUK.
        int mode;
        QString text;
        int reverted;
    } cases[] = {
        {&AdvPinPolicy::AdvMinPinLength, 9, 0, "Minimum PIN length cannot be greater than the max PIN length.", 4},
        {&AdvPinPolicy::AdvMinPinLength, 9, 1, "Minimum PUK length cannot be greater than the max PUK length.", 4},
        {&AdvPinPolicy::AdvMaxPinLength, 3, 0, "Minimum PIN length cannot be greater than the max PIN length.", 8},
        {&AdvPinPolicy::AdvMaxPinLength, 9, 0, "Max PIN length cannot be greater than the allocated PIN length.", 8},
        {&AdvPinPolicy::AdvHistoryLength, 5, 0,
         "Max PIN history length cannot be greater than the allocated PIN history length.", 0},
        {&AdvPinPolicy::AdvNonAlphanumericSpinBox, 5, 0,
         "Minimum PIN length cannot be less than the sum of min of characters policy.", 0},
        {&AdvPinPolicy::AdvAlphanumericSpinBox, 5, 1,
         "Minimum PUK length cannot be less than the sum of min of characters policy.", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        // A new dialog for every row, so that a value left by one refusal cannot influence the
        // next.
        ImplAdvPinPolicy dialog;
        dialog.Init(Policy(), c.mode);
        const CGSCPinPolicy before = dialog.WorkingPolicy();
        // Cleared after Init, so that the count below covers only what setValue brings about. The
        // spin box's own range must admit the bad value, since setValue would otherwise clamp it
        // and no refusal would follow.
        m_boxes.clear();
        (dialog.*c.control)->setValue(c.value);
        // Exactly one box also proves that putting the old value back does not set off a second
        // refusal.
        ASSERT_EQ(m_boxes.size(), 1u);
        EXPECT_EQ(m_boxes[0], std::make_pair("Policy inconsistent: " + c.text, int(mkCritical)));
        EXPECT_EQ((dialog.*c.control)->value(), c.reverted);
        EXPECT_EQ(dialog.WorkingPolicy(), before);
    }

    // The repeat limit: checking writes 1, more than the maximum length is refused.
    ImplAdvPinPolicy dialog;
    dialog.Init(Policy(), 0);
    m_boxes.clear();
    dialog.AdvRepeatLimitCheckBox->setChecked(true);
    EXPECT_TRUE(dialog.AdvRepeatLimitSpinBox->isEnabled());
    EXPECT_EQ(dialog.AdvRepeatLimitSpinBox->value(), 1);
    EXPECT_EQ(dialog.WorkingPolicy().repeatLimit, 1);
    // Nine is more than the maximum length of 8. The box goes back to 1, the last accepted limit,
    // and not to 0, so the limit stays switched on.
    dialog.AdvRepeatLimitSpinBox->setValue(9);
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(m_boxes[0].first, "Policy inconsistent: Repeatable character limit cannot be greater than the max PIN Length.");
    EXPECT_EQ(dialog.AdvRepeatLimitSpinBox->value(), 1);
    dialog.AdvRepeatLimitCheckBox->setChecked(false);
    EXPECT_EQ(dialog.WorkingPolicy().repeatLimit, 0);
}

TEST_F(AdvancedPolicy, LowercaseRaisesAlphabeticFirstAndARefusedRiseRevertsIt)
{
    {
        ImplAdvPinPolicy dialog;
        dialog.Init(Policy([](CGSCPinPolicy& p) {
                        // A minimum length of 8 leaves ample room for the class minimums, so the
                        // rise below can be tested without running into the length rule.
                        p.minLength = 8;
                        p.classMinimum[pcAlphanumeric] = 2;
                        p.classMinimum[pcAlphabetic] = 2;
                        p.classMinimum[pcLowercase] = 1;
                        p.classMinimum[pcUppercase] = 1;
                    }),
                    0);
        // Lowercase 3 plus uppercase 1 makes 4, more than the alphabetic minimum of 2, so
        // alphabetic has to rise to 4 and alphanumeric with it. Were lowercase written first, the
        // policy would be inconsistent in between.
        dialog.AdvLowercaseSpinBox->setValue(3);
        // The streamed part is evaluated only when the check fails, and then the list has a first
        // entry to read.
        EXPECT_TRUE(m_boxes.empty()) << m_boxes.front().first.toStdString();
        const auto& m = dialog.WorkingPolicy().classMinimum;
        EXPECT_EQ(m[pcLowercase], 3);
        EXPECT_EQ(m[pcAlphabetic], 4);
        EXPECT_EQ(m[pcAlphanumeric], 4);
        EXPECT_EQ(dialog.AdvAlphabeticSpinBox->value(), 4);
        EXPECT_EQ(dialog.AdvAlphanumericSpinBox->value(), 4);
        EXPECT_EQ(dialog.LastClassError(), 0);
    }
    {
        // Two non-alphanumeric characters of four leave room for two alphanumeric ones.
        ImplAdvPinPolicy dialog;
        const CGSCPinPolicy policy = Policy([](CGSCPinPolicy& p) { p.classMinimum[pcNonAlphanumeric] = 2; });
        dialog.Init(policy, 0);
        // Lowercase 3 needs alphabetic 3 and alphanumeric 3. Together with the 2 non-alphanumeric
        // characters that makes 5, over the minimum length of 4.
        dialog.AdvLowercaseSpinBox->setValue(3);
        ASSERT_EQ(m_boxes.size(), 1u);
        EXPECT_EQ(m_boxes[0].first,
                  "Policy inconsistent: Minimum PIN length cannot be less than the sum of min of characters policy.");
        // Code 2 is the one PolicyErrorText words as the sum-of-minimums message.
        EXPECT_EQ(dialog.LastClassError(), 2);
        EXPECT_EQ(dialog.WorkingPolicy(), dialog.WorkingPolicy());
        EXPECT_EQ(dialog.WorkingPolicy().classMinimum, policy.classMinimum);
        // The two enclosing classes must return to 0 as well, not just the box that was edited.
        for (QSpinBox* box : {dialog.AdvLowercaseSpinBox, dialog.AdvAlphabeticSpinBox, dialog.AdvAlphanumericSpinBox})
            EXPECT_EQ(box->value(), 0) << box->objectName().toStdString();
    }
}

TEST_F(AdvancedPolicy, LastAllowedClassOffIsRefusedAndCheckedAgain)
{
    ImplAdvPinPolicy dialog;
    // A class minimum of 0 allows a class without requiring it, while kClassNotAllowed bars it.
    // Here only the fifth entry, numeric, is allowed, with at least one digit.
    const CGSCPinPolicy numericOnly = Policy([](CGSCPinPolicy& p) {
        p.classMinimum = {kClassNotAllowed, kClassNotAllowed, kClassNotAllowed, kClassNotAllowed,
                          1,                kClassNotAllowed, kClassNotAllowed, kClassNotAllowed};
    });
    dialog.Init(numericOnly, 0);
    ASSERT_TRUE(dialog.AdvNumericCheckBox->isChecked());
    EXPECT_EQ(dialog.AdvNumericSpinBox->value(), 1);
    // Numeric is the only class left, so switching it off would bar all characters. The dialog has
    // to set the check box again and keep its spin box usable.
    dialog.AdvNumericCheckBox->setChecked(false);
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(m_boxes[0], std::make_pair(QString("Policy inconsistent: All characters cannot be disallowed."), int(mkCritical)));
    EXPECT_TRUE(dialog.AdvNumericCheckBox->isChecked());
    EXPECT_TRUE(dialog.AdvNumericSpinBox->isEnabled());
    EXPECT_EQ(dialog.WorkingPolicy(), numericOnly);

    // Any other class off is taken: its spin box goes to 0, disabled.
    dialog.AdvNonAsciiCheckBox->setChecked(true);
    EXPECT_EQ(dialog.WorkingPolicy().classMinimum[pcNonAscii], 0);
    // The same click as before now succeeds, because non-ASCII characters are allowed and one
    // class remains. The box count stays at 1 from the first attempt.
    dialog.AdvNumericCheckBox->setChecked(false);
    EXPECT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(dialog.WorkingPolicy().classMinimum[pcNumeric], kClassNotAllowed);
    EXPECT_FALSE(dialog.AdvNumericSpinBox->isEnabled());
    EXPECT_EQ(dialog.AdvNumericSpinBox->value(), 0);
}

TEST_F(AdvancedPolicy, UnlimitedUnblocksAndAllCharacters)
{
    ImplAdvPinPolicy dialog;
    dialog.Init(Policy(), 0);
    // Unlimited is stored as the number 255 in the policy itself, and the spin box is locked so
    // that it cannot drift from the check box.
    dialog.checkBoxUnlimitedUnblocks->setChecked(true);
    EXPECT_EQ(dialog.MaxAuthUnblkSpinBox->value(), 255);
    EXPECT_FALSE(dialog.MaxAuthUnblkSpinBox->isEnabled());
    EXPECT_EQ(dialog.WorkingPolicy().maxUnblocks, 255);
    dialog.checkBoxUnlimitedUnblocks->setChecked(false);
    EXPECT_EQ(dialog.MaxAuthUnblkSpinBox->value(), 3);
    EXPECT_TRUE(dialog.MaxAuthUnblkSpinBox->isEnabled());

    // All characters ticks the classes except non-printable and locks every class check box,
    // including the one it leaves unticked.
    dialog.AdvAllCheckBox->setChecked(true);
    for (std::size_t c = 0; c < kPinClassCount; ++c) {
        EXPECT_EQ(dialog.ClassCheckBox(PinClass(c))->isChecked(), c != pcNonPrintable) << c;
        EXPECT_FALSE(dialog.ClassCheckBox(PinClass(c))->isEnabled()) << c;
    }
    EXPECT_EQ(dialog.WorkingPolicy().classMinimum[pcNonAscii], 0);
    // Releasing All enables the outer classes again. The ones nested in a ticked outer class stay
    // locked, because the outer class already covers them.
    dialog.AdvAllCheckBox->setChecked(false);
    for (QCheckBox* box : {dialog.AdvAlphanumericCheckBox, dialog.AdvNonAlphanumericCheckBox, dialog.AdvNonAsciiCheckBox})
        EXPECT_TRUE(box->isEnabled());
    EXPECT_FALSE(dialog.AdvAlphabeticCheckBox->isEnabled()); // inside Alphanumeric, still checked
    EXPECT_TRUE(m_boxes.empty());
}

TEST_F(AdvancedPolicy, PukModeWordingAndHiddenControls)
{
    ImplAdvPinPolicy dialog;
    dialog.Init(Policy(), 1);
    EXPECT_TRUE(dialog.PukMode());
    EXPECT_EQ(dialog.windowTitle(), "Advanced PUK Policy");
    const std::pair<QLabel*, const char*> labels[] = {
        {dialog.MaxPinLengthLabel, "Max PUK Length:"},   {dialog.AllocPinLengthLabel, "Allocated PUK Length:"},
        {dialog.MinPinLengthLabel, "Min PUK Length:"},   {dialog.MaxPinAttemptLabel, "Max PUK Attempts:"},
        {dialog.textLabelAllowPinChange, "Allow PUK Change with:"}};
    for (const auto& [label, text] : labels)
        EXPECT_EQ(label->text(), text);
    // The trailing space belongs to the control's text, and the comparison is exact.
    EXPECT_EQ(dialog.AdvInitialPinCheckBox->text(), "Initial PUK ");
    EXPECT_EQ(dialog.AdvPinChangeAllowWithPIN->text(), "PUK");
    // isHidden reports an explicit hide, so it can be tested before the dialog is shown. isVisible
    // would be false for every child at this point.
    for (QWidget* hidden : std::initializer_list<QWidget*>{dialog.AdvPinChangeAllowWithPUK, dialog.AdvInitialPinCheckBox,
                                                            dialog.MaxAuthUnblkLabel, dialog.MaxAuthUnblkSpinBox,
                                                            dialog.checkBoxUnlimitedUnblocks})
        EXPECT_TRUE(hidden->isHidden()) << hidden->objectName().toStdString();
    // The box starts ticked for a PIN policy, so PUK mode must clear it as well as hide it.
    EXPECT_FALSE(dialog.AdvPinChangeAllowWithPUK->isChecked());
    // Shown first so that the layout has given the widgets their final sizes before they are
    // checked and grabbed.
    dialog.show();
    EXPECT_EQ(qttesting::LayoutFaults(dialog), std::vector<std::string>());
    dialog.grab().save("ksv-advanced-puk-policy.png");
    dialog.hide();

    // Back to a PIN policy: the words and controls return.
    dialog.Init(Policy(), 0);
    EXPECT_EQ(dialog.windowTitle(), "Advanced PIN Policy");
    EXPECT_EQ(dialog.MaxPinLengthLabel->text(), "Max PIN Length:");
    EXPECT_EQ(dialog.AdvPinChangeAllowWithPIN->text(), "PIN");
    EXPECT_FALSE(dialog.AdvPinChangeAllowWithPUK->isHidden());
    EXPECT_FALSE(dialog.MaxAuthUnblkSpinBox->isHidden());
}

TEST_F(AdvancedPolicy, ReadOnlyPolicyLeavesOnlyOkAndIsHandedBackUnchanged)
{
    for (int mode : {0, 1}) {
        SCOPED_TRACE(mode);
        const CGSCPinPolicy policy = Policy([](CGSCPinPolicy& p) {
            // Both modes use a policy marked as on the card and read-only. The 9 unblocks differ
            // from the default 3, so a dialog that handed back defaults would be caught, even in
            // PUK mode where that control is hidden.
            p.setPolicyOnCard();
            p.setReadOnly(true);
            p.maxUnblocks = 9;
        });
        ImplAdvPinPolicy dialog;
        dialog.Init(policy, mode);
        // Searching the children covers the nested spin boxes too and takes in controls added
        // later without a change to the test.
        for (QSpinBox* box : dialog.findChildren<QSpinBox*>())
            EXPECT_FALSE(box->isEnabled()) << box->objectName().toStdString();
        for (QCheckBox* box : dialog.findChildren<QCheckBox*>())
            EXPECT_FALSE(box->isEnabled()) << box->objectName().toStdString();
        EXPECT_TRUE(dialog.AdvSetDefaultBtn->isHidden());
        EXPECT_TRUE(dialog.AdvCancelButton->isHidden());
        EXPECT_FALSE(dialog.AdvOKButton->isHidden());
        // Set up before Execute, because the dialog then runs modally and the click has to come
        // from inside that loop.
        WhenModal([&](QWidget*) { dialog.AdvOKButton->click(); });
        dialog.Execute();
        CGSCPinPolicy out;
        // OK on a read-only policy still counts as accepted, so a policy is handed out, equal to
        // the one loaded.
        ASSERT_TRUE(dialog.GetEditedPolicy(out));
        EXPECT_EQ(out, policy);
        EXPECT_TRUE(m_boxes.empty());
    }
}

TEST_F(AdvancedPolicy, OnCardPolicyFixesAttemptsAllocationsAndInitialPin)
{
    ImplAdvPinPolicy dialog;
    // On the card but not read-only: the attempts, both allocations and the initial PIN setting
    // are locked, while the maximum length, for one, can still be edited.
    dialog.Init(Policy([](CGSCPinPolicy& p) { p.setPolicyOnCard(); }), 0);
    for (QWidget* fixed : std::initializer_list<QWidget*>{dialog.AdvMaxPinAttempts, dialog.AdvAllocHistoryLength,
                                                           dialog.AdvAllocPinLength, dialog.AdvInitialPinCheckBox})
        EXPECT_FALSE(fixed->isEnabled()) << fixed->objectName().toStdString();
    EXPECT_TRUE(dialog.AdvMaxPinLength->isEnabled());
}

TEST_F(AdvancedPolicy, CancelAfterAcceptedChangesRestoresThePolicyShown)
{
    for (int mode : {0, 1}) {
        SCOPED_TRACE(mode);
        // A PUK policy's unblocks are never shown: Cancel keeps them as loaded.
        const CGSCPinPolicy policy = Policy([](CGSCPinPolicy& p) {
            p.maxUnblocks = 7;
            p.minLength = 5;
            // The alphanumeric minimum has to cover alphabetic plus numeric, so a numeric minimum
            // of 1 needs at least 1 there for the starting policy to be consistent.
            p.classMinimum[pcNumeric] = 1;
            p.classMinimum[pcAlphanumeric] = 1;
        });
        ImplAdvPinPolicy dialog;
        dialog.Init(policy, mode);
        // Taken after Init, so the comparison is with the policy as the dialog loaded it, whatever
        // Init may adjust for the mode.
        const CGSCPinPolicy shown = dialog.WorkingPolicy();
        EXPECT_EQ(shown.maxUnblocks, 7);
        WhenModal([&](QWidget*) {
            // The order keeps each step valid: the minimum rises to 6 under the maximum of 8, then
            // the maximum drops to 7, still above 6. A refusal here would revert a change and
            // weaken the check that Cancel undoes accepted edits.
            dialog.AdvMinPinLength->setValue(6);
            dialog.AdvMaxPinLength->setValue(7);
            dialog.AdvPinChangeAllowWithSecCh->setChecked(false);
            dialog.AdvNumericSpinBox->setValue(2);
            dialog.AdvNonAsciiCheckBox->setChecked(true);
            // Makes sure the edits really arrived, since otherwise the restored state would prove
            // nothing.
            EXPECT_NE(dialog.WorkingPolicy(), shown);
            dialog.AdvCancelButton->click();
        });
        dialog.Execute();
        EXPECT_TRUE(m_boxes.empty()) << m_boxes.front().first.toStdString();
        // The snapshot must have stayed as loaded through the edits, as it is what Cancel restores
        // the working policy from.
        EXPECT_EQ(dialog.SnapshotPolicy(), shown);
        EXPECT_EQ(dialog.WorkingPolicy(), dialog.SnapshotPolicy());
        EXPECT_EQ(dialog.AdvMinPinLength->value(), 5);
        EXPECT_EQ(dialog.AdvNumericSpinBox->value(), 1);
        EXPECT_FALSE(dialog.AdvNonAsciiCheckBox->isChecked());
        CGSCPinPolicy out;
        // After Cancel no policy is handed out, so callers must test the result before using out.
        EXPECT_FALSE(dialog.GetEditedPolicy(out));
    }
}

TEST_F(AdvancedPolicy, OkHandsOutTheEditedPolicy)
{
    ImplAdvPinPolicy dialog;
    dialog.Init(Policy(), 0);
    WhenModal([&](QWidget*) {
        // Six lies between the minimum of 4 and the allocation of 8, so it is accepted without a
        // box.
        dialog.AdvMaxPinLength->setValue(6);
        dialog.AdvOKButton->click();
    });
    dialog.Execute();
    CGSCPinPolicy out;
    ASSERT_TRUE(dialog.GetEditedPolicy(out));
    EXPECT_EQ(out.maxLength, 6);
}

TEST_F(AdvancedPolicy, ErrorTexts)
{
    // The dialog is never put in PUK mode, so the PUK wording in the table shows that the text
    // follows the second argument and not the dialog's state.
    ImplAdvPinPolicy dialog;
    const std::pair<int, QString> texts[] = {
        {0, ""},
        {1, "All characters cannot be disallowed."},
        {2, "Minimum PUK length cannot be less than the sum of min of characters policy."},
        {3, "Minimum PUK length cannot be greater than the max PUK length."},
        {4, "Max PUK length cannot be greater than the allocated PUK length."},
        {5, "Max PUK history length cannot be greater than the allocated PUK history length."},
        {6, "Max history length cannot be greater than the max allowed history length which is: 25."},
        {7, "Read only policy cannot be edited."},
        {8, "This parameter of the policy cannot be changed on the card."},
        {9, "Unknown error."},
        {10, "The sum of min of lowercase and uppercase should be less than min of alphabetic."},
        {11, "The sum of min of alphabetic and numeric should be less than min of alphanumeric."},
        {12, "Repeatable character limit cannot be greater than the max PUK Length."},
        {13, "Allocated length cannot be greater than 63."},
        {14, "Unknown error."},
    };
    // The prefix is added for every code, even 0, whose own text is empty. Code 14 lies past the
    // last specific message and falls back to the unknown-error text, like 9.
    for (const auto& [code, text] : texts)
        EXPECT_EQ(dialog.PolicyErrorText(code, true), "Policy inconsistent: " + text) << code;
    EXPECT_EQ(dialog.PolicyErrorText(3, false),
              "Policy inconsistent: Minimum PIN length cannot be greater than the max PIN length.");
}

TEST(PinRequirements, DefaultsAndReadOnlyText)
{
    // This test does not use the fixture, so it has to set up the application itself before making
    // the dialog.
    qttesting::Application();
    PINPolicy dialog;
    EXPECT_EQ(dialog.objectName(), "PINPolicy");
    EXPECT_EQ(dialog.windowTitle(), "Pin Policy");
    EXPECT_EQ(dialog.PinPolicyLabel->text(), "This new PIN must meet the following requirements on this smart card.");
    EXPECT_TRUE(dialog.TextEditPolicy->isReadOnly());
    EXPECT_TRUE(dialog.buttonOk->isDefault());
    dialog.SetPolicyText("four to eight digits\n");
    dialog.SetLabelText("label");
    EXPECT_EQ(dialog.TextEditPolicy->toPlainText(), "four to eight digits\n");
    EXPECT_EQ(dialog.PinPolicyLabel->text(), "label");
    // The full sentence is put back before the layout check, so that the dialog is measured with
    // its long label and not with the short test word.
    dialog.SetLabelText("This new PIN must meet the following requirements on this smart card.");
    dialog.show();
    EXPECT_EQ(qttesting::LayoutFaults(dialog), std::vector<std::string>());
    // Exercises the connection from OK to close. The dialog lives on the stack and closing merely
    // hides it, so it can still be queried afterwards.
    dialog.buttonOk->click();
    EXPECT_FALSE(dialog.isVisible());
}

} // namespace
