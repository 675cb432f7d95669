/*
 * Exercises the wide profile form, frmCPFAdvanced2048, against fixed figures and simulated typing.
 * The fixture lets DialogFixture build its own dialog, then puts the wide form in its place, so
 * each test starts from a newly built form. Places are compared in twips, 15 to the pixel. The
 * tests that move the focus with Tab or inspect the layout call ShowActive first; the others work
 * on the form as SetUp leaves it.
 */
#include "DialogFixture.h"

#include "qttesting/Layout.h"

using namespace javaprofiletest;

namespace {

class Form2048Test : public DialogFixture {
public:
    void SetUp() override
    {
        DialogFixture::SetUp();
        // DialogFixture::SetUp has already made a dialog; it must go before the pointer is
        // overwritten below.
        delete dialog;
        // The factory is installed just around the constructor, which is where the form gets its
        // message box, and is set back to an empty one straight after.
        vrlZeph::SetMsgBoxFactory([](const QString&, QWidget* parent) { return new MsgBoxDouble(parent); });
        dialog = new vrlZeph::frmCPFAdvanced2048(*zeph);
        vrlZeph::SetMsgBoxFactory({});
        // The cast is unchecked: it holds only because the factory above made the box as a
        // MsgBoxDouble.
        box = static_cast<MsgBoxDouble*>(dialog->ksmMsgBox);
        dialog->m_cv = zeph.get();
    }
    // Gives left, top, width and height in twips. An unknown name, or a widget that is no
    // ax::StdControl, gives an empty vector, so the comparison fails under that name instead of
    // dereferencing null.
    std::vector<double> Place(const QString& name) const
    {
        auto* control = dynamic_cast<ax::StdControl*>(dialog->findChild<QWidget*>(name));
        if (!control)
            return {};
        return {control->Left(), control->Top(), control->Width(), control->Height()};
    }
};

TEST_F(Form2048Test, TheFormDiffersFromTheDialogInItsHeaderRowAndPlaces)
{
    EXPECT_EQ(dialog->objectName(), "frmCPFAdvanced2048");
    EXPECT_EQ(dialog->windowTitle(), "Personalization File Settings");
    EXPECT_EQ(dialog->size(), QSize(384, 500)); // 5760 by 7500 twips
    EXPECT_EQ(zeph->m_forms.back(), dialog);
    EXPECT_FALSE(dialog->bOK);

    struct At {
        const char* name;
        std::vector<double> place; // left, top, width, height in twips
    };
    // The key-count rows step by 360 from 480, with index 4 in second place. The buttons are
    // centred: 1688 is free on the left, and 2918 + 1155 = 4073 leaves 1687 of 5760 on the right.
    // txtPerso(3) ends at 1860 + 3840 = 5700; at 4350 wide it would end at 6210, outside the form.
    const At places[] = {
        {"lblLabels(0)", {60, 60, 1755, 255}},
        {"lblLabels(1)", {60, 480, 1700, 255}},
        {"lblLabels(4)", {60, 870, 1695, 255}},
        {"lblLabels(2)", {60, 1230, 1695, 255}},
        {"lblLabels(3)", {60, 1590, 1695, 255}},
        {"txtPerso(0)", {1800, 480, 615, 285}},
        {"txtPerso(4)", {1800, 840, 615, 285}},
        {"txtPerso(1)", {1800, 1200, 615, 285}},
        {"txtPerso(2)", {1800, 1560, 615, 285}},
        {"updPerso(0)", {2430, 480, 195, 285}},
        {"updPerso(4)", {2430, 840, 255, 285}},
        {"updPerso(1)", {2430, 1200, 195, 285}},
        {"updPerso(2)", {2430, 1560, 195, 285}},
        // Kept within the client area (the design data makes it 4350 wide).
        {"txtPerso(3)", {1860, 60, 3840, 285}},
        {"chkPerso(0)", {3600, 480, 2100, 255}},
        {"chkPerso(1)", {3600, 780, 2100, 255}},
        {"chkPerso(3)", {3600, 1080, 2100, 255}},
        {"chkPerso(2)", {3600, 1380, 2100, 255}},
        {"tabMain", {60, 2100, 5640, 4875}},
        {"cmdOK(0)", {1688, 7035, 1155, 375}},
        {"cmdOK(1)", {2918, 7035, 1155, 375}},
    };
    for (const At& a : places) {
        EXPECT_EQ(Place(a.name), a.place) << a.name;
    }
    auto* label = Find<ax::Label>("lblLabels(4)");
    EXPECT_EQ(label->Caption(), "Private 2048 Keys");
    EXPECT_EQ(label->Alignment(), ax::Label::vbRightJustify);
    ax::TextBox* keys = Text("txtPerso(4)");
    EXPECT_EQ(keys->Text(), "1");
    EXPECT_EQ(keys->MaxLength(), 5);
    EXPECT_TRUE(keys->alignment() & Qt::AlignRight);
    EXPECT_TRUE(keys->Enabled());
    EXPECT_FALSE(keys->Locked());
    EXPECT_EQ(Text("txtPerso(0)")->MaxLength(), 2);

    struct Range {
        const char* name;
        std::int32_t value, min, max, increment;
    };
    for (const Range& r : {Range{"updPerso(0)", 1, 0, 15, 1}, Range{"updPerso(4)", 1, 0, 15, 1},
                           Range{"updPerso(1)", 0, 0, 2147483646, 50}}) {
        SCOPED_TRACE(r.name);
        ax::UpDown* updown = UpDown(r.name);
        EXPECT_EQ(updown->Value(), r.value);
        EXPECT_EQ(updown->Min(), r.min);
        EXPECT_EQ(updown->Max(), r.max);
        EXPECT_EQ(updown->Increment(), r.increment);
        EXPECT_TRUE(updown->Enabled());
    }
    EXPECT_EQ(UpDown("updPerso(4)")->BuddyControl(), keys);
    // Index 3 is a gap among the up-downs, and Control answers it with null.
    EXPECT_EQ(dialog->Control("updPerso", 3), nullptr);

    // Inside the tab control the places are those of the dialog.
    EXPECT_EQ(Place("txtLength(0)"), (std::vector<double>{2560, 210, 380, 285}));
    // Every control ends within the client area.
    for (auto* control : dialog->findChildren<QWidget*>()) {
        // Only direct children are measured, because geometry() is relative to the parent.
        // isVisibleTo also works while the dialog itself has not been shown.
        if (control->parentWidget() == dialog && !control->objectName().isEmpty() && control->isVisibleTo(dialog)) {
            EXPECT_LE(control->geometry().right(), dialog->width()) << control->objectName().toStdString();
            EXPECT_LE(control->geometry().bottom(), dialog->height()) << control->objectName().toStdString();
        }
    }
}

TEST_F(Form2048Test, TheTabOrderHasItsTwoDifferences)
{
    const QStringList order = dialog->TabOrder();
    // A missing name gives -1, so two missing names cannot pass the "+ 1" checks below: -1 is not
    // 0.
    const auto at = [&](const char* name) { return order.indexOf(name); };
    EXPECT_EQ(order.mid(0, 4), (QStringList{"txtPerso(0)", "txtPerso(4)", "txtPerso(1)", "txtPerso(2)"}));
    EXPECT_EQ(at("updPerso(4)"), at("updPerso(0)") + 1);
    EXPECT_EQ(at("updPerso(1)"), at("updPerso(4)") + 1);
    EXPECT_EQ(order.mid(order.size() - 4), (QStringList{"chkOffline(1)", "txtOffline", "chkOffline(0)", "updnOffline"}));
    QStringList unique = order;
    // removeDuplicates returns how many entries it took out; 0 means no control is listed twice.
    EXPECT_EQ(unique.removeDuplicates(), 0);

    // focusWidget reports a widget only in an active window, so the form is shown before Tab is
    // pressed.
    ShowActive();
    Text("txtPerso(0)")->setFocus();
    QTest::keyClick(Text("txtPerso(0)"), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), Text("txtPerso(4)"));
    QTest::keyClick(Text("txtPerso(4)"), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), Text("txtPerso(1)"));
}

TEST_F(Form2048Test, BothKeyCountsAreClampedIntoZeroToFifteen)
{
    struct Case {
        const char* typed; // keys typed into an emptied box, one by one
        std::vector<QString> after;
    };
    // The clamp acts after each key: "2" stays, then "20" exceeds 15 and becomes "15". "0" and "7"
    // are within the range and stay as typed.
    const Case cases[] = {{"20", {"2", "15"}}, {"0", {"0"}}, {"16", {"1", "15"}}, {"7", {"7"}}};
    for (const char* name : {"txtPerso(0)", "txtPerso(4)"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(name) + " " + c.typed);
            ax::TextBox* box = Text(name);
            box->setFocus();
            box->clear();
            std::vector<QString> after;
            for (const char* k = c.typed; *k; ++k) {
                QTest::keyClick(box, *k);
                after.push_back(box->Text());
            }
            EXPECT_EQ(after, c.after);
        }
        ax::TextBox* box = Text(name);
        box->SetText("5");
        box->selectAll();
        QTest::keyClick(box, Qt::Key_Backspace);
        EXPECT_EQ(box->Text(), ""); // 0 lies within the range
        // SetText passes the same clamp as typing, and brings in a minus sign that the keyboard
        // filter would drop.
        box->SetText("-3");
        EXPECT_EQ(box->Text(), "0");
    }
    EXPECT_EQ(UpDown("updPerso(4)")->Value(), 1); // the clamp leaves the up-downs alone
    EXPECT_EQ(beeps, 0);
    // The space boxes are not clamped.
    Text("txtPerso(1)")->SetText("99999");
    EXPECT_EQ(Text("txtPerso(1)")->Text(), "99999");
}

TEST_F(Form2048Test, ThePrivateKeyRowTakesDigitsOnly)
{
    ax::TextBox* box = Text("txtPerso(4)");
    box->setFocus();
    box->clear();
    // Six keys are sent and only the digits stay. The result, 12, is below 15, so the clamp does
    // not disturb the check.
    QTest::keyClicks(box, "1a-. 2");
    EXPECT_EQ(box->Text(), "12");
}

// What a person sees on both tabs: every text whole, no control cut off or
// covered (the pictures are kept for a look).
TEST_F(Form2048Test, BothTabsShowEveryTextWhole)
{
    ShowActive();
    // Comparing with an empty list, rather than testing for emptiness, makes a failure print the
    // faults found.
    EXPECT_EQ(qttesting::LayoutFaults(*dialog), std::vector<std::string>());
    dialog->grab().save("frmCPFAdvanced2048-tab0.png");
    // The controls of the second tab come into view only after the switch, so the layout is
    // checked again.
    dialog->tabMain->SetCurrTab(1);
    EXPECT_EQ(qttesting::LayoutFaults(*dialog), std::vector<std::string>());
    dialog->grab().save("frmCPFAdvanced2048-tab1.png");
}

} // namespace
