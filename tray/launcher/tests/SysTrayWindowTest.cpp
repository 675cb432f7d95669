// The tray launcher's window in this process, offscreen, over the recorded
// notification area.
#include "systray/SysTrayWindow.h"

#include "p11/ActivityEvents.h"
#include "qttesting/Application.h"
#include "scu/LocaleInterface.h"
#include "scu/ResourceWidgets.h"
#include "testing/root.h"
#include "win/errors.h"
#include "win/named.h"
#include "win/process.h"
#include "win/registry.h"
#include "win/tray.h"
#include "win/traywidgets.h"
#include "win/version.h"
#include "qttesting/Layout.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QTreeWidget>

#include <cctype>
#include <cstdlib>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using namespace systray;

// Runs the Qt event loop in slices of about 20 ms until the condition holds, and gives up with
// false after ten seconds. The condition is tested before the deadline, so one that already holds
// returns true without processing an event.
template <class Condition>
bool PumpUntil(Condition condition)
{
    QDeadlineTimer deadline(10000);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// A control that is missing or is not a label yields a text such as "(no control 14034)", so a
// failed comparison names the id instead of dereferencing null.
QString ControlText(QDialog* dialog, int id)
{
    auto* label = qobject_cast<QLabel*>(scu::DialogItem(dialog, id));
    return label ? label->text() : QString("(no control %1)").arg(id);
}

// Each test finds an "installed" folder under its root and two registered entries: "foo", whose
// program carries a version, and "gone", whose program the list is expected to report as not
// found.
class SysTrayWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        qttesting::Application();
        root = videvov::testing::CurrentRoot();
        installed = root / "installed";
        fs::create_directories(installed);
        Entry("foo", "&Foo", VERSIONED_PROGRAM);
        Entry("gone", "Gone", "C:\\Program Files\\Vorlent\\gone.exe");
    }
    void TearDown() override
    {
        // The hooks are set through free functions and outlast the test body, while the tests'
        // lambdas capture its locals by reference. Clearing them here keeps a later call from
        // reaching variables that are gone.
        win::SetTrayPopupChooser(nullptr);
        win::SetProcessHook(nullptr);
    }

    void Entry(const std::string& subkey, const std::string& name, const std::string& path)
    {
        HKEY key = nullptr;
        std::string at = std::string(kApplicationsKey) + "\\" + subkey;
        // A failed ASSERT returns from this function only, so no value is written through a key
        // that did not open.
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, at.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                                  nullptr),
                  ERROR_SUCCESS);
        auto text = [&](const char* value, const std::string& data) {
            // The size counts the terminating null, which REG_SZ data is expected to include; an
            // empty WorkingDir is thus stored as one byte.
            RegSetValueExA(key, value, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                           static_cast<DWORD>(data.size() + 1));
        };
        DWORD os = 0x80 | 0x2, display = 1;
        RegSetValueExA(key, "OS", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&os), sizeof os);
        text("Name", name);
        text("Path", path);
        text("WorkingDir", "");
        RegSetValueExA(key, "Display", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&display), sizeof display);
        RegCloseKey(key);
    }

    std::unique_ptr<CSysTrayWindow> Open(std::string versionFile = OWN_PROGRAM)
    {
        auto window = std::make_unique<CSysTrayWindow>(SysTrayOptions{versionFile, installed});
        // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function that
        // returns void.
        EXPECT_TRUE(window->Created());
        return window;
    }

    // Shows a popup through the icon's right button; chooser picks the command.
    void RightClick(CSysTrayWindow& window, std::function<UINT(QMenu&)> chooser)
    {
        bool shown = false;
        win::SetTrayPopupChooser([&](QMenu& menu) {
            shown = true;
            return chooser(menu);
        });
        ASSERT_TRUE(win::PressTrayIcon(0x205, window.Window()));
        // The wait ends once the popup has asked the chooser for a command; a popup that does not
        // open in time fails here.
        ASSERT_TRUE(PumpUntil([&] { return shown; }));
    }

    fs::path root, installed;
};

// Follows one window from its hidden start to its close: the texts, the list, the notification
// icon and the shared mapping. The dialog is still read after kWmClose, which has to hide it and
// not destroy it.
TEST_F(SysTrayWindowTest, MainWindowListsTheEntriesAndTheOwnVersion)
{
    auto window = Open();
    QDialog* dialog = window->Dialog();
    EXPECT_FALSE(dialog->isVisible());  // hidden at start
    EXPECT_EQ(dialog->windowTitle(), "Tray Test");
    EXPECT_EQ(ControlText(dialog, 14034), "Tray Test v5.2.26.0 [Beta]");
    EXPECT_EQ(ControlText(dialog, 14035), "(C) Tray Testers");
    EXPECT_TRUE(ControlText(dialog, 14036).startsWith("Warning:"));
    auto* picture = qobject_cast<QLabel*>(scu::DialogItem(dialog, 14037));
    ASSERT_NE(picture, nullptr);
    EXPECT_FALSE(picture->pixmap().isNull());

    QTreeWidget* list = window->List();
    // Fatal, because topLevelItem returns null for a missing row and the checks below dereference
    // rows 0 and 1.
    ASSERT_EQ(list->topLevelItemCount(), 2);
    EXPECT_EQ(list->headerItem()->text(0), "Name");
    EXPECT_EQ(list->headerItem()->text(1), "Version");
    EXPECT_EQ(list->headerItem()->text(2), "Path");
    EXPECT_EQ(list->topLevelItem(0)->text(0), "Foo");
    EXPECT_EQ(list->topLevelItem(0)->text(1), VERSIONED_PROGRAM_VERSION);
    EXPECT_EQ(list->topLevelItem(0)->text(2), VERSIONED_PROGRAM);
    // An entry whose program is missing stays in the list, with a fixed text in place of its
    // version and its path.
    EXPECT_EQ(list->topLevelItem(1)->text(0), "Gone");
    EXPECT_EQ(list->topLevelItem(1)->text(1), "No Version Info");
    EXPECT_EQ(list->topLevelItem(1)->text(2), "Not Found");

    // The icon shows the idle state, and the mapping names the window.
    auto shown = win::ShownTrayIcons();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].icon, 14024);
    EXPECT_EQ(shown[0].callback, 0x800Bu);
    EXPECT_EQ(shown[0].tip, "Videvov: ready");
    HANDLE mapping = OpenFileMappingA(FILE_MAP_READ, FALSE, kActivityMessageName);
    ASSERT_NE(mapping, nullptr);
    auto* view = static_cast<const DWORD*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, sizeof(DWORD)));
    ASSERT_NE(view, nullptr);
    // The mapping holds a single DWORD, so the window handle is cut to 32 bits before the two are
    // compared.
    EXPECT_EQ(*view, static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(window->Window())));
    UnmapViewOfFile(view);
    CloseHandle(mapping);

    // Shown directly, not through a command, so that the layout check and the optional screenshot
    // work on a dialog that has been laid out.
    dialog->show();
    EXPECT_EQ(qttesting::LayoutFaults(*dialog), std::vector<std::string>());
    // The variable names the folder for the picture; when it is unset, nothing is saved.
    if (const char* folder = std::getenv("SYSTRAY_SCREENSHOTS"))
        dialog->grab().save(QString(folder) + "/systray-main-window.png");
    window->Handle(MSG{window->Window(), kWmClose, 0, 0});
    EXPECT_FALSE(dialog->isVisible());
}

TEST_F(SysTrayWindowTest, WithoutAVersionResourceTheTextSaysSo)
{
    auto window = Open((root / "none").string());
    EXPECT_EQ(ControlText(window->Dialog(), 14034),
              "Videvov Tray Launcher - Version information is not available.");
    EXPECT_EQ(ControlText(window->Dialog(), 14035), "");
}

TEST_F(SysTrayWindowTest, MenuThroughTheIconStartsEntriesAndShowsTheWindow)
{
    auto window = Open();
    std::vector<win::ProcessLaunch> launches;
    win::SetProcessHook([&](const win::ProcessLaunch& launch) {
        launches.push_back(launch);
        return true;
    });
    QStringList texts;
    // Starts as true, so the EXPECT_FALSE below also proves that the loop found the item.
    bool clearEnabled = true;
    RightClick(*window, [&](QMenu& menu) -> UINT {
        for (QAction* action : menu.actions()) {
            texts << (action->isSeparator() ? "-" : action->text());
            if (win::TrayMenuCommand(action) == kCmdClearAlert)
                clearEnabled = action->isEnabled();
        }
        EXPECT_EQ(qttesting::LayoutFaults(menu), std::vector<std::string>());
        if (const char* folder = std::getenv("SYSTRAY_SCREENSHOTS"))
            menu.grab().save(QString(folder) + "/systray-menu.png");
        return kCmdFirstEntry;
    });
    // "Gone" is in the window's list but not here: an entry whose program is not found gets no
    // menu item.
    EXPECT_EQ(texts, QStringList({"&Foo", "-", "&Clear Alerts", "&Event Viewer", "&Help", "&Applications...",
                                  "E&xit"}));
    EXPECT_FALSE(clearEnabled);
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_EQ(launches[0].program, VERSIONED_PROGRAM);

    // With an alert pending the item is enabled; "show" comes back as a command.
    window->Handle(MSG{window->Window(), RegisterWindowMessageA(kActivityMessageName), 4, 0});
    RightClick(*window, [&](QMenu& menu) -> UINT {
        for (QAction* action : menu.actions())
            if (win::TrayMenuCommand(action) == kCmdClearAlert)
                clearEnabled = action->isEnabled();
        return kCmdShow;
    });
    EXPECT_TRUE(clearEnabled);
    // The chosen command reaches the window through its message queue, so events must be pumped
    // before the dialog appears. The Handle call below takes effect at once and needs no wait.
    EXPECT_TRUE(PumpUntil([&] { return window->Dialog()->isVisible(); }));
    // The window's own button hides it again.
    window->Handle(MSG{window->Window(), kWmCommand, 1, 0});
    EXPECT_FALSE(window->Dialog()->isVisible());
}

// The tip of each state as the middleware, a card and an alert come in turn,
// with the program's own texts: within the notification area's 63
// characters, a longer text cut after a whole word.
TEST_F(SysTrayWindowTest, TheTipsOfTheBusyStatesEndBetweenWords)
{
    auto window = Open();
    // The codes add up, since nothing is reset between the steps. The expected text ids rise by 2
    // and then by 4, matching states 1, 3 and 7 counted from 14002.
    const struct {
        WPARAM code;
        UINT text;
    } steps[] = {{0, 14003}, {2, 14005}, {4, 14009}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.text);
        window->Handle(MSG{window->Window(), RegisterWindowMessageA(kActivityMessageName), step.code, 0});
        const auto shown = win::ShownTrayIcons();
        ASSERT_EQ(shown.size(), 1u);
        const std::string full = scu::CLocaleInterface::GetLocaleStringA(step.text);
        const std::string& tip = shown[0].tip;
        EXPECT_LE(tip.size(), 63u);
        if (full.size() <= 63) {
            EXPECT_EQ(tip, full);
            continue;
        }
        // Fatal, because on a shorter tip the subtraction below would wrap around and substr would
        // throw.
        ASSERT_GT(tip.size(), 3u);
        ASSERT_EQ(tip.substr(tip.size() - 3), "...");
        const std::string kept = tip.substr(0, tip.size() - 3);
        EXPECT_EQ(full.compare(0, kept.size(), kept), 0) << tip;
        // Looks at the first character that was dropped: after a cut at "reading" it may be a
        // space, but after "read" it would be the "i" and fail. The index is in range, as at most
        // 60 characters are kept of a text longer than 63. The cast is needed because isalnum is
        // undefined for negative values.
        EXPECT_FALSE(std::isalnum(static_cast<unsigned char>(full[kept.size()]))) << tip; // a whole word kept
    }
}

TEST_F(SysTrayWindowTest, DoubleClickStartsTheEventViewerOnNtAndShowsTheWindowOn98)
{
    std::vector<win::ProcessLaunch> launches;
    win::SetProcessHook([&](const win::ProcessLaunch& launch) {
        launches.push_back(launch);
        return false;  // nothing installed there: ignored
    });
    {
        // This window is destroyed at the end of the block, before the reported Windows version
        // changes and a second window is opened.
        auto window = Open();
        ASSERT_TRUE(win::PressTrayIcon(0x203, window->Window()));
        ASSERT_TRUE(PumpUntil([&] { return !launches.empty(); }));
        EXPECT_EQ(launches[0].program, window->EventViewer());
        EXPECT_EQ(fs::path(window->EventViewer()).filename(), "eventvwr.exe");
        // The hook reported a failed start, and the dialog must not come up as a substitute.
        EXPECT_FALSE(window->Dialog()->isVisible());
    }
    ASSERT_TRUE(win::SetWindowsVersion(VER_PLATFORM_WIN32_WINDOWS, 4, 10, 2222, "A"));
    auto window = Open();
    ASSERT_TRUE(win::PressTrayIcon(0x203, window->Window()));
    EXPECT_TRUE(PumpUntil([&] { return window->Dialog()->isVisible(); }));
    // Still the one launch from the first window: on this platform the double click starts no
    // program.
    EXPECT_EQ(launches.size(), 1u);
    EXPECT_EQ(window->App()->Icon().Menu().defaultId, kCmdShow);
}

// Items that cannot work here say why, in a notice that does not stop the icon.
TEST_F(SysTrayWindowTest, HelpAndEventViewerThatCannotStartSayWhy)
{
    win::SetProcessHook([](const win::ProcessLaunch&) { return false; });
    setenv("VIDEVOV_ASSISTANT", "/nonexistent/assistant", 1);
    auto window = Open();
    EXPECT_EQ(window->Notice(), nullptr);
    // Waits for a visible notice that contains the given part. Notice() is asked again in each
    // round and tested for null first, because the notice may appear only while events are pumped.
    auto noticeSays = [&](const std::string& part) {
        return PumpUntil([&] {
            return window->Notice() && window->Notice()->isVisible() &&
                   window->Notice()->text().toStdString().find(part) != std::string::npos;
        });
    };
    window->Handle(MSG{window->Window(), kWmCommand, kCmdHelp, 0});
    EXPECT_TRUE(noticeSays("The help cannot be shown: the help file " + window->HelpFile()));
    window->Notice()->close();
    window->Handle(MSG{window->Window(), kWmCommand, kCmdEventViewer, 0});
    EXPECT_TRUE(noticeSays("The event viewer cannot be started: " + window->EventViewer() + " is not installed"));
    // The program goes on meanwhile.
    window->Handle(MSG{window->Window(), RegisterWindowMessageA(kActivityMessageName), 0, 0});
    // The event viewer's notice has not been closed at this point, yet the icon must change to the
    // busy one. at(0) throws if the icon is gone instead of reading past an empty vector.
    EXPECT_TRUE(PumpUntil([] { return win::ShownTrayIcons().at(0).icon == 14025; }));
    unsetenv("VIDEVOV_ASSISTANT");
}

TEST_F(SysTrayWindowTest, QuitWhileTheMenuIsOpenEndsAfterTheMenuReturns)
{
    auto window = Open();
    std::vector<win::ProcessLaunch> launches;
    win::SetProcessHook([&](const win::ProcessLaunch& launch) {
        launches.push_back(launch);
        return true;
    });
    RightClick(*window, [&](QMenu&) -> UINT {
        // Sent while the popup is still waiting for its choice, and pumped right here until the
        // app is gone. The command returned below therefore arrives when there is no app left to
        // run it.
        SendNotifyMessageA(window->Window(), RegisterWindowMessageA(kActivityMessageName), kCodeQuit, 0);
        EXPECT_TRUE(PumpUntil([&] { return window->App() == nullptr; }));
        return kCmdFirstEntry;  // chosen too late: dropped
    });
    EXPECT_EQ(window->App(), nullptr);
    EXPECT_TRUE(win::ShownTrayIcons().empty());
    EXPECT_TRUE(launches.empty());
    // Nothing is handled any more.
    window->Handle(MSG{window->Window(), kWmCommand, kCmdShow, 0});
    // The window object and its dialog outlive the app, so both can still be asked; the show
    // command has no effect.
    EXPECT_FALSE(window->Dialog()->isVisible());
}

TEST_F(SysTrayWindowTest, HelpOpensTheCollectionOfTheLanguage)
{
    std::ofstream(installed / "vrlSysTrayENU.qhc") << "collection";
    auto log = root / "viewer.log";
    auto viewer = root / "assistant";
    std::ofstream(viewer) << "#!/bin/sh\necho \"$@\" > " << log << "\nwhile read line; do :; done\n";
    fs::permissions(viewer, fs::perms::owner_all);
    setenv("VIDEVOV_ASSISTANT", viewer.c_str(), 1);
    auto window = Open();
    EXPECT_EQ(window->HelpFile(), (installed / "vrlSysTrayENU.qhc").string());
    window->Handle(MSG{window->Window(), kWmHelp, 0, 0});
    // The shell creates the log before echo writes to it, so existence alone would not show that
    // the arguments have arrived.
    EXPECT_TRUE(PumpUntil([&] { return fs::exists(log) && fs::file_size(log) > 0; }));
    window.reset();  // closes the viewer
    unsetenv("VIDEVOV_ASSISTANT");
    // Without the language's file, the plain name in the program's folder.
    fs::remove(installed / "vrlSysTrayENU.qhc");
    // The plain name is returned although no such file was created, so HelpFile does not promise
    // that the file exists.
    EXPECT_EQ(Open()->HelpFile(), (installed / "vrlSysTray.qhc").string());
}

} // namespace
