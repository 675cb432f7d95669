/*
 * Tests the control's form from inside the process and through the host program. The first tests
 * build the control or its parts directly, with doubles in place of the message boxes, and check
 * layout, tabs and tree. The later ones start the host as a child process, feed it arguments and
 * commands, and judge it by its output lines, exit code and picture. Wherever a Zeph is built
 * here, the message box factory is set before construction and cleared right after.
 */
#include "MsgBoxDouble.h"

#include "vrlZeph/Zeph.h"

#include "FormLayout.h"

#include "ax/Error.h"
#include "ax/Form.h"
#include "ax/StdControls.h"
#include "axtesting/ErrorOf.h"
#include "iop/testing/SimulatedCard.h"
#include "qttesting/Application.h"
#include "testing/root.h"

#include <QImage>
#include <QLabel>
#include <QKeyEvent>
#include <QProcess>
#include <QRegularExpression>
#include <QTabBar>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

using axtest::ErrorOf;

using vrlZeph::CIndexTab;
using vrlZeph::CNode;
using vrlZeph::CNodes;
using vrlZeph::CTreeView;
using vrlZeph::Zeph;

class FormTest : public ::testing::Test {
protected:
    // Qt needs its application object before any widget exists; as a fixture member it is obtained
    // before each test body runs.
    QApplication& application = qttesting::Application();
};

TEST_F(FormTest, TheSkeletonsForm)
{
    QStringList progIds;
    // The lambda holds progIds by reference, so the factory has to be cleared before this test's
    // locals go.
    vrlZeph::SetMsgBoxFactory([&](const QString& progId, QWidget* parent) {
        progIds << progId;
        return new MsgBoxDouble(parent);
    });
    ax::Form form;
    Zeph zeph;
    vrlZeph::SetMsgBoxFactory({});
    // The size asked for does not hold: the site reports the control's own 6000 by 6810.
    ax::Site& site = form.Place(zeph, 0, 0, 2250, 585);
    EXPECT_EQ(site.Width(), 6000);
    EXPECT_EQ(site.Height(), 6810);
    // Construction makes two boxes of the same kind, the single one and the first of the Auto
    // array.
    EXPECT_EQ(progIds, (QStringList{Zeph::kMsgBoxProgId, Zeph::kMsgBoxProgId}));
    EXPECT_EQ(zeph.ksmMsgBox->objectName(), "ksmMsgBox");
    EXPECT_EQ(zeph.ksmMsgBoxAuto.at(0)->objectName(), "ksmMsgBoxAuto(0)");
    EXPECT_EQ(zeph.vsTabMain->Caption(), "Digital IDs|Card|PIN|Personalize|GINA");
    EXPECT_EQ(zeph.picTabs.size(), 5u);
    EXPECT_EQ(zeph.freGINA.at(4)->Top(), 2280);
    EXPECT_EQ(zeph.freGINA.at(4)->objectName(), "freGINA(4)");
    // The form is not shown, so the test asks whether the strip would be visible if its parent
    // were.
    EXPECT_FALSE(zeph.vsTabPerso->tabBar()->isVisibleTo(zeph.vsTabPerso));
    EXPECT_EQ(zeph.tvwDigIDs->LabelEdit(), CTreeView::tvwManual);
    for (const char* key : {"certold", "card", "PriKey", "PubKey", "Container", "DataObj", "cert", "mycomputer",
                            "registry", "lt"})
        EXPECT_TRUE(zeph.imlMain.Has(key)) << key;
    // The Visible property takes the new value although the widget itself stays hidden.
    zeph.shpSpace[0]->SetVisible(true);
    EXPECT_TRUE(zeph.shpSpace[0]->Visible());
    EXPECT_TRUE(zeph.shpSpace[0]->isHidden()); // never drawn

    QStringList status;
    QObject::connect(&zeph, &Zeph::StatusMsg, [&](QString& text) { status << text; });
    zeph.vsTabMain->SetCurrTab(Zeph::TabCard);
    // One message with empty text is expected, which is not the same as no message.
    EXPECT_EQ(status, QStringList{""});
    // zeph is a local object, so it is detached before the end: a Qt parent deletes the children
    // it still has.
    zeph.setParent(nullptr);
}

// Each control of the layout table stands where its row puts it, in its
// container, once the whole form is built: no later code moves it.
TEST_F(FormTest, EveryControlOfTheLayoutTableStandsAtItsRow)
{
    vrlZeph::SetMsgBoxFactory([](const QString&, QWidget* parent) { return new MsgBoxDouble(parent); });
    Zeph zeph;
    vrlZeph::SetMsgBoxFactory({});
    for (const vrlZeph::ControlPlace& row : vrlZeph::FormLayout()) {
        // A negative index marks a single control. Array elements carry the index in their name,
        // as in "freGINA(4)".
        const QString name = row.index < 0 ? QString(row.name) : QString("%1(%2)").arg(row.name).arg(row.index);
        SCOPED_TRACE(name.toStdString() + (row.caption ? std::string(" ") + row.caption : std::string()));
        ax::StdControl* found = nullptr;
        QWidget* widget = nullptr;
        for (QWidget* w : zeph.findChildren<QWidget*>(name)) {
            auto* control = dynamic_cast<ax::StdControl*>(w);
            const auto* label = qobject_cast<const QLabel*>(w);
            // Several widgets can share a name, so a row with a caption accepts only a label
            // showing that text.
            if (control && (!row.caption || (label && label->text() == row.caption))) {
                // A second match is an error, as the row would no longer identify one control.
                EXPECT_EQ(found, nullptr) << "two controls match";
                found = control;
                widget = w;
            }
        }
        // This must stop the test, because the lines below use both pointers, which are set
        // together.
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(widget->parentWidget()->objectName(), row.parent);
        EXPECT_EQ(found->Left(), row.left);
        EXPECT_EQ(found->Top(), row.top);
        EXPECT_EQ(found->Width(), row.width);
        EXPECT_EQ(found->Height(), row.height);
    }
}

TEST_F(FormTest, IndexTabSwitches)
{
    CIndexTab tabs;
    tabs.SetCaption("A|B|C");
    std::vector<std::pair<int, int>> switches;
    std::int16_t cancel = 0;
    // The handler answers through its third argument: -1 refuses the switch and 0 allows it.
    QObject::connect(&tabs, &CIndexTab::Switch, [&](std::int16_t& oldTab, std::int16_t& newTab, std::int16_t& c) {
        switches.emplace_back(oldTab, newTab);
        c = cancel;
    });
    tabs.SetCurrTab(2);
    EXPECT_EQ(tabs.CurrTab(), 2);
    cancel = -1;
    tabs.SetCurrTab(1);
    // The refused switch leaves tab 2 current, although the event was raised and recorded.
    EXPECT_EQ(tabs.CurrTab(), 2);
    cancel = 0;
    tabs.SetTabEnabled(0, false);
    tabs.SetCurrTab(0);
    EXPECT_EQ(tabs.CurrTab(), 2);
    // The pairs are old and new tab. The disabled tab 0 adds none, so it is turned down before the
    // event.
    EXPECT_EQ(switches, (std::vector<std::pair<int, int>>{{0, 2}, {2, 1}}));
    // With three tabs the highest index is 2, so 3 raises error 380.
    EXPECT_EQ(ErrorOf([&] { tabs.SetCurrTab(3); }), 380);

    // A click on an unavailable tab changes nothing either.
    tabs.resize(300, 200);
    // The widget gets a size and is shown so that the tab rectangles used for the clicks are laid
    // out.
    tabs.show();
    QTest::mouseClick(tabs.tabBar(), Qt::LeftButton, {}, tabs.tabBar()->tabRect(0).center());
    EXPECT_EQ(tabs.CurrTab(), 2);
    // Tab 1 is enabled and cancel is 0 again, so here the click does switch.
    QTest::mouseClick(tabs.tabBar(), Qt::LeftButton, {}, tabs.tabBar()->tabRect(1).center());
    EXPECT_EQ(tabs.CurrTab(), 1);

    // The strip leaves Ctrl+Tab to its holder.
    QKeyEvent ctrlTab(QEvent::KeyPress, Qt::Key_Tab, Qt::ControlModifier);
    QApplication::sendEvent(&tabs, &ctrlTab);
    // An event left unaccepted can go on to the parent widget.
    EXPECT_FALSE(ctrlTab.isAccepted());
    EXPECT_EQ(tabs.CurrTab(), 1);

    tabs.SetCaption("A|B");
    EXPECT_EQ(tabs.NumTabs(), 2);
}

TEST_F(FormTest, TreeNodes)
{
    CTreeView tree;
    vrlZeph::CImageList images;
    vrlZeph::FillMainImages(images);
    tree.SetImageList(&images);
    CNodes& nodes = tree.Nodes();
    nodes.Add({}, "MyComputer", "My Computer", "mycomputer", "mycomputer");
    nodes.Add(QString("MyComputer"), "registryRoot", "Registry", "registry").SetSorted(true);
    // The shared pointer shows how long the Tag lives: the count is 2 while a node holds a copy
    // and 1 once it is released.
    auto reference = std::make_shared<int>(42);
    nodes.Add(QString("registryRoot"), "storeMy", "my", "Container").SetTag(QVariant::fromValue(reference));
    nodes.Add(QString("registryRoot"), "storeCA", "CA", "Container");
    nodes.Add(QString("registryRoot"), "storeRoot", "Root", "Container");
    // This node hangs below storeMy, so removing storeMy has a subtree to take along.
    nodes.Add(QString("storeMy"), "regcert:1", "Alice", "cert");

    CNode& root = nodes.Item(QString("registryRoot"));
    // Only direct children count; "Alice" lies one level deeper.
    EXPECT_EQ(root.Children(), 3);
    QStringList order;
    for (CNode* n = root.Child(); n; n = n->Next())
        order << n->Text();
    // Sorting ignores case: a comparison by character codes would put "Root" before "my".
    EXPECT_EQ(order, (QStringList{"CA", "my", "Root"}));
    // Indexes start at 1 and follow the order of adding, not the sorted order: storeMy was added
    // third.
    EXPECT_EQ(nodes.Item(3).Key(), "storeMy");
    EXPECT_EQ(nodes.Item(QString("storeMy")).Index(), 3);

    std::string text;
    // Keys are unique across the whole tree: the new node would stand at the top level, yet it
    // clashes with a key under the registry node.
    EXPECT_EQ(ErrorOf([&] { nodes.Add({}, "storeCA", "again"); }, &text), CNodes::kErrKeyNotUnique);
    EXPECT_EQ(text, "Key is not unique in collection");
    EXPECT_EQ(ErrorOf([&] { nodes.Item(QString("nothing")); }, &text), CNodes::kErrNotFound);
    EXPECT_EQ(text, "Element not found");
    // An unknown parent key raises the same error as an unknown item.
    EXPECT_EQ(ErrorOf([&] { nodes.Add(QString("nothing"), "x", "x"); }), CNodes::kErrNotFound);
    EXPECT_EQ(ErrorOf([&] { nodes.Item(99); }), CNodes::kErrNotFound);

    // Removing a node takes its subtree and releases its Tag.
    EXPECT_EQ(reference.use_count(), 2);
    nodes.Remove(3);
    EXPECT_EQ(reference.use_count(), 1);
    // Six nodes less storeMy and its child leave four.
    EXPECT_EQ(nodes.Count(), 4);
    EXPECT_EQ(ErrorOf([&] { nodes.Item(QString("regcert:1")); }), CNodes::kErrNotFound);
    // Later nodes move up: storeCA had index 5 - 1 = 4 and now has 3.
    EXPECT_EQ(nodes.Item(3).Key(), "storeCA");
    EXPECT_EQ(root.Children(), 2);

    // A node is selected first so that Clear has a selection to drop.
    tree.SetSelectedItem(&root);
    EXPECT_EQ(tree.SelectedItem(), &root);
    nodes.Clear();
    EXPECT_EQ(nodes.Count(), 0);
    EXPECT_EQ(tree.SelectedItem(), nullptr);
    EXPECT_EQ(tree.topLevelItemCount(), 0);
}

// vrlAxHost with the object editor's control, offscreen.
void StartHost(QProcess& host, const QStringList& arguments)
{
    // Starts from the test's own environment, so the child keeps its search paths and only the
    // entries below are replaced.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("VIDEVOV_CONTROL_PATH", CONTROL_PATH);
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    // Leak reports would otherwise make a sanitized host end with an error code and spoil the exit
    // code checks.
    environment.insert("ASAN_OPTIONS", "detect_leaks=0");
    host.setProcessEnvironment(environment);
    host.start(AX_HOST, arguments);
}

TEST_F(FormTest, TheHostShowsTheForm)
{
    QString picture = QString::fromStdString((videvov::testing::CurrentRoot() / "zeph.png").string());
    iop::testing::AddSimulatedCard(); // the real card objects find a reader, whether pcscd runs or not
    QProcess host;
    StartHost(host, {"vrlZeph.Zeph", "--script", "-"});
    host.write(("set MsgStandardError 1\nset ProgressMax 10\ngrab " + picture + "\n").toUtf8());
    // The script has no quit command, so closing the channel marks its end.
    host.closeWriteChannel();
    ASSERT_TRUE(host.waitForFinished(60000));
    EXPECT_EQ(host.exitCode(), 0) << host.readAllStandardError().toStdString();
    // The whole output is compared, so an additional line would fail the test as well.
    EXPECT_EQ(QString::fromUtf8(host.readAllStandardOutput()), "changed MsgStandardError\nevent ProgValue 0\n");
    QImage image(picture);
    // At 15 twips to the pixel, 6000 / 15 = 400 and 6810 / 15 = 454.
    EXPECT_EQ(image.size(), QSize(400, 454)); // 6000 x 6810 twips
}

// Settings on the command line, then commands on standard input while the
// window is live: late binding's conversions, a tab clicked by its caption,
// and the end on "quit".
TEST_F(FormTest, TheLiveHostTakesSettingsAndCommands)
{
    iop::testing::AddSimulatedCard();
    QProcess host;
    StartHost(host, {"vrlZeph.Zeph", "--set", "PKIPackageAID=0001160401", "--set", "MsgStandardError=1",
                         "--set", "ProgressMax=12.5"});
    // All commands are sent at once and worked through in order; the quit at the end makes the
    // host finish, since the channel is not closed here.
    host.write("get PKIPackageAID\nget ProgressMax\ncall GetshpSpaceTag 4\nclick vsTabMain Card\n"
               "call SetTab 7\nget MsgStandardError\nset Nothing 1\ncall SelectKey2Proc\nquit\n");
    ASSERT_TRUE(host.waitForFinished(60000));
    EXPECT_EQ(host.exitCode(), 0);
    const QStringList lines = QString::fromUtf8(host.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    EXPECT_TRUE(lines.contains("changed MsgStandardError"));
    // A write-only property read is said to be one, not shown as a value.
    EXPECT_TRUE(lines.contains("error 394: MsgStandardError can only be written")) << lines.join('|').toStdString();
    // The error must not appear as the result of a read either.
    EXPECT_TRUE(lines.filter(QRegularExpression("^value .*394")).isEmpty()) << lines.join('|').toStdString();
    // A request the host cannot answer is said so to the person at the window.
    EXPECT_EQ(lines.filter(QRegularExpression("^note SelectKeyClick2: .*master keys")).size(), 1)
        << lines.join('|').toStdString();
    EXPECT_TRUE(lines.contains("value 0001160401")) << "text stays text";
    // ProgressMax was set to 12.5, which lies halfway and goes to the even 12.
    EXPECT_TRUE(lines.contains("value 12")) << "the maximum is kept whole, halves to even";
    EXPECT_TRUE(lines.contains("value 1")) << "a 16-bit argument";
    // Only the setting named Nothing is unknown; a second such error would mean that another
    // command missed its member.
    EXPECT_EQ(lines.filter("error 438").size(), 1) << lines.join('|').toStdString();
    EXPECT_TRUE(lines.filter("error 13").isEmpty()) << "SetTab takes its 16-bit argument by reference";
    // The space at the end belongs to the expected line, because the message text is empty.
    EXPECT_TRUE(lines.contains("event StatusMsg ")) << "the tab switch reports";
}

// A setting that fails stops the host at once with its error: no window, no
// waiting for commands.
TEST_F(FormTest, ABadSettingStopsTheHostAtOnce)
{
    iop::testing::AddSimulatedCard();
    // One case names an unknown property, the other a known one without a value.
    for (const QStringList& bad : {QStringList{"--set", "Nothing=1"}, QStringList{"--set", "MsgStandardError"}}) {
        QProcess host;
        // A valid setting comes first, so the error has to stop a host that has already accepted
        // something.
        StartHost(host, QStringList{"vrlZeph.Zeph", "--set", "MsgStandardError=1"} + bad);
        // Standard input stays open: only the error ends the host.
        ASSERT_TRUE(host.waitForFinished(60000)) << bad.join(' ').toStdString();
        EXPECT_EQ(host.exitCode(), 1);
        const QStringList lines = QString::fromUtf8(host.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
        ASSERT_FALSE(lines.isEmpty());
        // The error must be the last line and the only one of its kind: nothing may run after it.
        EXPECT_TRUE(lines.last().startsWith("error ")) << lines.join('|').toStdString();
        EXPECT_EQ(lines.filter(QRegularExpression("^error ")).size(), 1) << lines.join('|').toStdString();
        host.kill();
    }
}

} // namespace
