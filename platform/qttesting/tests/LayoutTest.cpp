#include "qttesting/Application.h"
#include "qttesting/Layout.h"

#include "qtapp/Font.h"

#include "win/root.h"

#include <QApplication>
#include <QCheckBox>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTreeWidget>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

class LayoutFaults : public ::testing::Test {
protected:
    LayoutFaults() { window.resize(400, 300); }

    template <class W, class... A>
    W* Add(const char* name, QRect place, A&&... args)
    {
        auto* w = new W(std::forward<A>(args)..., &window);
        w->setObjectName(name);
        w->setGeometry(place);
        return w;
    }

    std::vector<std::string> Faults()
    {
        window.show();
        QApplication::processEvents();
        return qttesting::LayoutFaults(window);
    }

    // The width a text takes in the window's font.
    int Wide(const QString& text) const { return QFontMetrics(window.font()).horizontalAdvance(text); }

    QApplication& application = qttesting::Application();
    QWidget window;
};

TEST_F(LayoutFaults, TextsThatFitPassAndTextsThatDoNotAreNamed)
{
    Add<QLabel>("lblFits", QRect(0, 0, Wide("Card Label") + 2, 20), "Card Label");
    Add<QLabel>("lblCut", QRect(0, 20, Wide("Card Label") - 4, 20), "Card Label");
    // Blanks at a line's end take no room that shows.
    Add<QLabel>("lblBlanks", QRect(200, 100, Wide("for each") + 1, 40), "for each  \nidentity");
    // The mnemonic takes no room.
    Add<QPushButton>("cmdFits", QRect(0, 40, 200, 24), "&Delete Object");
    Add<QPushButton>("cmdCut", QRect(0, 70, Wide("Delete Object"), 24), "&Delete Object");
    Add<QCheckBox>("chkCut", QRect(0, 100, Wide("Protected Mode Enabled"), 20), "Protected Mode Enabled");
    Add<QRadioButton>("optFits", QRect(0, 120, 250, 20), "Allow Offline Unblock");
    auto* box = Add<QGroupBox>("fraCut", QRect(0, 150, Wide("Unblock Attempts") / 2, 40), "Unblock Attempts");
    (void)box;
    // A caption of two lines needs the width of its wider line and the height of both.
    Add<QPushButton>("cmdTwoLines", QRect(200, 0, Wide("Connection") + 20, 44), "PKCS#11\nConnection");
    Add<QPushButton>("cmdLow", QRect(200, 50, Wide("Connection") + 20, 20), "PKCS#11\nConnection");
    const auto faults = Faults();
    ASSERT_EQ(faults.size(), 5u) << ::testing::PrintToString(faults);
    EXPECT_THAT(faults[0], HasSubstr("lblCut (QLabel): \"Card Label\" needs"));
    EXPECT_THAT(faults[1], HasSubstr("cmdCut (QPushButton): \"Delete Object\""));
    EXPECT_THAT(faults[2], HasSubstr("chkCut (QCheckBox)"));
    EXPECT_THAT(faults[3], HasSubstr("fraCut (QGroupBox): title \"Unblock Attempts\""));
    EXPECT_THAT(faults[4], HasSubstr("cmdLow (QPushButton): \"PKCS#11 Connection\" takes 2 lines"));
}

TEST_F(LayoutFaults, AWrappedLabelNeedsTheHeightOfItsLines)
{
    const int line = QFontMetrics(window.font()).lineSpacing();
    const QString text = "Initial PIN (User must change)";
    Add<QLabel>("lblTwoLines", QRect(0, 0, Wide(text) * 2 / 3, 2 * line + 2), text)->setWordWrap(true);
    Add<QLabel>("lblOneLine", QRect(0, 50, Wide(text) * 2 / 3, line + 2), text)->setWordWrap(true);
    // A word wider than the label cannot wrap.
    Add<QLabel>("lblWord", QRect(0, 100, Wide("Personalization") - 3, 5 * line), "Personalization Filename")
        ->setWordWrap(true);
    const auto faults = Faults();
    ASSERT_EQ(faults.size(), 2u) << ::testing::PrintToString(faults);
    EXPECT_THAT(faults[0], HasSubstr("lblOneLine (QLabel): \"Initial PIN (User must change)\" takes 2 lines"));
    EXPECT_THAT(faults[1], HasSubstr("lblWord (QLabel): \"Personalization Filename\" needs"));
}

TEST_F(LayoutFaults, WidgetsCutByTheirParentOrHiddenBehindASibling)
{
    auto* frame = Add<QWidget>("fraPane", QRect(10, 10, 200, 100));
    auto* inside = new QPushButton("Save", frame);
    inside->setObjectName("cmdSave");
    inside->setGeometry(100, 80, 80, 30); // its lower part lies below the pane
    Add<QLabel>("lblError", QRect(20, 200, 40, 20), "x");
    Add<QWidget>("picCover", QRect(10, 190, 100, 40)); // in front of the label
    Add<QLabel>("lblHidden", QRect(20, 250, 40, 20), "y")->hide();
    // A status line laid over a pane's row of buttons hides them; a caption over a picture does not.
    auto* pane = Add<QWidget>("picPane", QRect(200, 10, 190, 100));
    auto* row = new QPushButton("Settings", pane);
    row->setObjectName("cmdRow");
    row->setGeometry(10, 60, 170, 30);
    Add<QLabel>("lblStatus", QRect(200, 50, 190, 60), "Not personalized")->setAlignment(Qt::AlignLeft | Qt::AlignBottom);
    Add<QLabel>("lblAbove", QRect(200, 10, 190, 60), "Select Profile:")->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    EXPECT_THAT(Faults(), ElementsAre(HasSubstr("fraPane/cmdSave (QPushButton): cut off by its parent's edge"),
                                      HasSubstr("lblError (QLabel): covered by QWidget/picCover"),
                                      HasSubstr("lblStatus (QLabel): its text \"Not personalized\" lies over "
                                                "QWidget/picPane/cmdRow")));
}

TEST_F(LayoutFaults, TabsColumnsAndTextBoxes)
{
    auto* tabs = Add<QTabWidget>("tabMain", QRect(0, 0, 400, 100));
    tabs->addTab(new QWidget, "Card");
    tabs->addTab(new QWidget, "Digital IDs");
    auto* tree = Add<QTreeWidget>("lvwApps", QRect(0, 110, 200, 100));
    tree->setHeaderLabels({"Name", "Path"});
    tree->header()->setStretchLastSection(false);
    tree->header()->resizeSection(0, 180);
    tree->header()->resizeSection(1, 100);
    tree->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff); // the column cannot be reached
    auto* pin = Add<QLineEdit>("txtPin", QRect(0, 220, Wide("********") / 2, 22));
    pin->setEchoMode(QLineEdit::Password);
    pin->setText("12345678");
    EXPECT_THAT(Faults(), ElementsAre(HasSubstr("lvwApps/QHeaderView (QHeaderView): column \"Path\" ends behind the view's edge"),
                                      HasSubstr("txtPin (QLineEdit): \"8 hidden characters\"")));
    tabs->tabBar()->setExpanding(false);
    tabs->setFixedWidth(Wide("Card"));
    EXPECT_THAT(Faults(), ::testing::Contains(HasSubstr("tabMain/qt_tabwidget_tabbar (QTabBar)")));
}

// The rows' texts show whole too: not wider than their column, not behind the
// edge of a view that cannot scroll there; a view that shortens its texts in
// the middle (paths) may.
TEST_F(LayoutFaults, RowsOfAColumn)
{
    auto tree = [&](const char* name, int y, int first, const QString& result = "Card Connection Successful") {
        auto* view = Add<QTreeWidget>(name, QRect(0, y, 300, 90));
        view->setHeaderLabels({"Reader", "Result"});
        view->setRootIsDecorated(false);
        new QTreeWidgetItem(view, {"Reader A", result});
        view->header()->resizeSection(0, first);
        return view;
    };
    tree("lstFits", 0, Wide("Reader A") + 20);
    QHeaderView* scrolls = tree("lstScrolls", 400, 300 - Wide("Card Connection") / 2)->header();
    scrolls->setStretchLastSection(false);
    scrolls->resizeSection(1, 300);
    QTreeWidget* fixed = tree("lstBehind", 100, 300 - Wide("Card Connection") / 2);
    fixed->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QHeaderView* behind = fixed->header();
    behind->setStretchLastSection(false);
    behind->resizeSection(1, 300);
    tree("lstNarrow", 200, Wide("Reader") + 10);
    tree("lstPaths", 300, Wide("Reader A") + 20, "/usr/lib/x86_64-linux-gnu/videvov/pkcs11/libvrlCk.so.5.2.26")
        ->setTextElideMode(Qt::ElideMiddle);
    window.resize(400, 500);
    EXPECT_THAT(Faults(), ElementsAre(HasSubstr("lstBehind (QTreeWidget): the rows of column \"Result\" end behind"),
                                      HasSubstr("lstNarrow (QTreeWidget): the rows of column \"Reader\" need")));
}

// A menu sizes itself to its items; one held narrower cuts them.
TEST_F(LayoutFaults, MenuItems)
{
    QMenu menu;
    menu.addAction("&Resume certificate propagation");
    menu.addSeparator();
    menu.addAction("E&xit");
    menu.popup(QPoint(0, 0));
    QApplication::processEvents();
    EXPECT_THAT(qttesting::LayoutFaults(menu), IsEmpty());
    menu.hide();
    menu.setFixedWidth(Wide("Resume certificate") + 10);
    menu.popup(QPoint(0, 0));
    QApplication::processEvents();
    EXPECT_THAT(qttesting::LayoutFaults(menu),
                ElementsAre(HasSubstr("item \"Resume certificate propagation\" at 0,0"), HasSubstr("item \"Exit\" at")));
}

// Each page a person can reach by its tab is checked once, the nested ones
// too; a disabled tab is not reached, and the first tab shows again at the end.
TEST_F(LayoutFaults, EveryTabIsShownInTurn)
{
    auto* tabs = Add<QTabWidget>("tabMain", QRect(0, 0, 400, 200));
    auto addPage = [&](QTabWidget* into, const char* tab, const char* label) {
        auto* page = new QWidget;
        auto* text = new QLabel(label, page);
        text->setObjectName(QString("lbl") + tab);
        text->setGeometry(0, 0, Wide("Card") + 2, 20);
        into->addTab(page, tab);
        return page;
    };
    addPage(tabs, "Card", "Card");
    QWidget* ids = addPage(tabs, "IDs", "Digital IDs");
    auto* inner = new QTabWidget(ids);
    inner->setObjectName("tabInner");
    inner->setGeometry(0, 30, 300, 120);
    addPage(inner, "First", "Card");
    addPage(inner, "Second", "Card Label");
    addPage(tabs, "Off", "Unblock Attempts");
    tabs->setTabEnabled(2, false);
    window.show();
    QApplication::processEvents();
    EXPECT_THAT(qttesting::LayoutFaultsOfEveryTab(window),
                ElementsAre(HasSubstr("IDs: QWidget/tabMain/qt_tabwidget_stackedwidget/QWidget/lblIDs (QLabel): \"Digital IDs\""),
                            HasSubstr("IDs: Second: QWidget/tabMain/qt_tabwidget_stackedwidget/QWidget/tabInner/")));
    EXPECT_EQ(tabs->currentIndex(), 0);
    EXPECT_EQ(inner->currentIndex(), 0);
}

// The forms' font keeps the letters of an 8-point face within the twips they
// were drawn for, whatever face the system gives.
TEST(FormFont, LettersAreAsWideAsTheFormsExpect)
{
    qttesting::Application();
    const QString letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    for (double points : {8.25, 10.0}) {
        const QFont font = qtapp::FormFont(points);
        const double em = QFontInfo(font).pixelSize();
        const double average = QFontMetricsF(font).horizontalAdvance(letters) / letters.size();
        EXPECT_LE(average, 0.52 * em) << points;
        EXPECT_GE(average, 0.45 * em) << points; // narrowed no further than needed
    }
    EXPECT_EQ(QApplication::font(), qtapp::FormFont());
    QFont narrow = qtapp::FormFont();
    EXPECT_EQ(qtapp::FitFont(narrow), narrow);
}

// The fit is the widest stretch, from the guess the letters' width at the
// face's own stretch gives downwards, whose letters fit: as a step-by-step
// search finds it.
int StepByStepFit(const QFont& font)
{
    const QString letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    auto width = [&](const QFont& f) { return QFontMetricsF(f).horizontalAdvance(letters) / letters.size(); };
    const double room = 0.52 * QFontInfo(font).pixelSize();
    int expected = 0;
    if (QFont probe = font; width(probe) > room) {
        expected = std::max(70, static_cast<int>(100 * room / width(probe)) + 1);
        for (probe.setStretch(expected); expected > 70 && width(probe) > room;)
            probe.setStretch(--expected);
    }
    return expected;
}

TEST(FormFont, TheFitIsTheWidestStretchThatFits)
{
    qttesting::Application();
    struct Case {
        const char* family;
        double points;
        bool bold;
    };
    for (const Case& c : {Case{"MS Sans Serif", 6, false}, Case{"MS Sans Serif", 8.25, false},
                          Case{"MS Sans Serif", 8.25, true}, Case{"MS Sans Serif", 11, false},
                          Case{"MS Sans Serif", 14.5, true}, Case{"Default", 9, false}, Case{"Default", 10, false},
                          Case{"Arial", 7.5, false}, Case{"Arial", 20, true}}) {
        QFont font(c.family);
        font.setPointSizeF(c.points);
        font.setBold(c.bold);
        EXPECT_EQ(qtapp::FitFont(font).stretch(), StepByStepFit(font)) << c.family << ' ' << c.points << (c.bold ? " bold" : "");
    }
}

// A font fitted on another thread, or asked for again, fits here as a first
// measure does; fonts that differ only in size or weight keep their own fits.
TEST(FormFont, AFitIsTheSameOnEveryThreadAndEveryAsk)
{
    qttesting::Application();
    auto font = [](double points, bool bold) {
        QFont f("Arial");
        f.setPointSizeF(points);
        f.setBold(bold);
        return f;
    };
    const std::pair<double, bool> cases[] = {{9.5, false}, {9.5, true}, {12.5, false}, {16.5, true}};
    std::vector<int> there;
    std::thread([&] {
        for (const auto& [points, bold] : cases)
            there.push_back(qtapp::FitFont(font(points, bold)).stretch());
    }).join();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& [points, bold] = cases[i];
        SCOPED_TRACE(testing::Message() << points << (bold ? " bold" : ""));
        const QFont fitted = qtapp::FitFont(font(points, bold));
        EXPECT_EQ(fitted.stretch(), there[i]);
        EXPECT_EQ(fitted.stretch(), StepByStepFit(font(points, bold)));
        EXPECT_EQ(qtapp::FitFont(font(points, bold)), fitted);
    }
}

} // namespace

// Fits remembered across processes, in this test's own root.
class RememberedFits : public ::testing::Test {
protected:
    RememberedFits()
    {
        qttesting::Application();
        qtapp::testing::ForgetFits();
    }
    ~RememberedFits() override { qtapp::testing::ForgetFits(); }

    std::string Folder() const { return (videvov::RootDir() / "fonts" / std::to_string(geteuid())).string(); }
    std::string File() const { return Folder() + "/form-fits"; }
    std::string Read() const
    {
        std::ifstream in(File());
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    void Write(const std::string& text) const { std::ofstream(File(), std::ios::trunc) << text; }
    ino_t Inode() const
    {
        struct stat info {};
        return stat(File().c_str(), &info) == 0 ? info.st_ino : 0;
    }

    // The fit as the step-by-step search from the first guess down defines it.
    static int SearchedDown(const QFont& font)
    {
        static const QString letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
        auto width = [&](const QFont& f) { return QFontMetricsF(f).horizontalAdvance(letters) / letters.size(); };
        const double room = 0.52 * QFontInfo(font).pixelSize();
        QFont probe = font;
        if (width(probe) <= room)
            return 0;
        int stretch = std::max(70, static_cast<int>(100 * room / width(probe)) + 1);
        for (probe.setStretch(stretch); stretch > 70 && width(probe) > room;)
            probe.setStretch(--stretch);
        return stretch;
    }
};

// Every face of this machine at every pixel size the forms use: the fit found
// by a process that searches, by one that takes it from the file, and by the
// search itself are the same.
TEST_F(RememberedFits, AreTheSearchedFitForEveryFaceAndSize)
{
    QStringList families = QFontDatabase::families();
    families << "MS Sans Serif" << "Default";
    ASSERT_GT(families.size(), 2);
    for (const QString& family : families) {
        std::vector<QFont> fonts;
        for (bool bold : {false, true})
            for (int pixels = 6; pixels <= 40; pixels += pixels < 20 ? 1 : 4) {
                QFont font(family);
                font.setPixelSize(pixels);
                font.setBold(bold);
                fonts.push_back(font);
            }
        for (double points : {6.0, 8.25, 9.75, 14.5}) {
            fonts.emplace_back(family);
            fonts.back().setPointSizeF(points);
        }
        std::vector<int> searched;
        for (const QFont& font : fonts) {
            searched.push_back(SearchedDown(font));
            ASSERT_EQ(qtapp::FitFont(font).stretch(), searched.back()) << font.key().toStdString();
        }
        const std::string written = Read();
        const ino_t file = Inode();
        qtapp::testing::ForgetFits();
        for (size_t i = 0; i < fonts.size(); ++i)
            EXPECT_EQ(qtapp::FitFont(fonts[i]).stretch(), searched[i]) << fonts[i].key().toStdString();
        // All taken from the file: none searched again, the file not replaced.
        EXPECT_EQ(Read(), written) << family.toStdString();
        EXPECT_EQ(Inode(), file) << family.toStdString();
        std::filesystem::remove(File());
        qtapp::testing::ForgetFits();
    }
}

// A record that no longer holds is searched again and written anew; a file
// that is not this user's own is not read, and a folder not its own is not
// written.
TEST_F(RememberedFits, ThatNoLongerHoldAreSearchedAgain)
{
    const QFont font = [] {
        QFont f("MS Sans Serif");
        f.setPointSizeF(8.25);
        return f;
    }();
    const int fit = SearchedDown(font);
    ASSERT_GT(fit, 70);
    ASSERT_EQ(qtapp::FitFont(font).stretch(), fit);
    const std::string good = Read();
    auto field = [&](int index) {
        size_t begin = 0;
        for (int i = 0; i < index; ++i)
            begin = good.find('\t', begin) + 1;
        return std::pair(begin, good.find_first_of("\t\n", begin) - begin);
    };
    auto replaced = [&](int index, const std::string& by) {
        const auto [at, size] = field(index);
        return std::string(good).replace(at, size, by);
    };
    const std::string wider = std::to_string(fit + 1);
    struct Case {
        const char* what;
        std::string file;
    } cases[] = {
        {"another stretch with the old width", replaced(3, wider)},
        {"a width measured elsewhere", replaced(4, "5.5")},
        {"another pixel size", replaced(2, "12")},
        {"another set-up", replaced(1, std::string(64, '0'))},
        {"font files changed since", replaced(6, std::string(64, '0'))},
        {"a cut line", good.substr(0, good.size() / 2)},
        {"no file", ""},
    };
    for (const Case& c : cases) {
        Write(c.file);
        if (c.file.empty())
            std::filesystem::remove(File());
        qtapp::testing::ForgetFits();
        EXPECT_EQ(qtapp::FitFont(font).stretch(), fit) << c.what;
        EXPECT_EQ(Read(), good) << c.what;
    }
    // Another user's file or folder: the search, and nothing written there.
    if (geteuid() != 0)
        return;
    Write(replaced(3, wider));
    ASSERT_EQ(chown(File().c_str(), 65534, 65534), 0);
    qtapp::testing::ForgetFits();
    EXPECT_EQ(qtapp::FitFont(font).stretch(), fit);
    EXPECT_EQ(Read(), good);
    std::filesystem::remove(File());
    ASSERT_EQ(chown(Folder().c_str(), 65534, 65534), 0);
    qtapp::testing::ForgetFits();
    EXPECT_EQ(qtapp::FitFont(font).stretch(), fit);
    EXPECT_FALSE(std::filesystem::exists(File()));
}
