// Test support for the diagnostic utility: the offscreen application, the
// information library's stand-in under the test's root, the main window and
// its tree.
#pragma once

#include "Icons.h"
#include "ImplDiagMain.h"

#include "qtapp/ImageCollection.h"
#include "qttesting/Application.h"
#include "qttesting/Layout.h"
#include "testing/root.h"
#include "win/module.h"
#include "win/root.h"
#include "scu/LocaleInterface.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPixmap>
#include <QStackedWidget>
#include <QTreeWidget>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace diagtest {

// The window's tree nodes, each as the path of texts from the root.
using Path = std::vector<const char*>;

inline const Path kRoot = {"Vorlent Inc."};
inline const Path kDiagnostics = {"Vorlent Inc.", "Diagnostics"};
inline const Path kQuick = {"Vorlent Inc.", "Diagnostics", "Quick Checks"};
inline const Path kPcsc = {"Vorlent Inc.", "Diagnostics", "Quick Checks", "PC/SC Environment"};
inline const Path kPcscFiles = {"Vorlent Inc.", "Diagnostics", "Quick Checks", "PC/SC Environment", "File Checks"};
inline const Path kPcscTests = {"Vorlent Inc.", "Diagnostics", "Quick Checks", "PC/SC Environment", "Tests"};
inline const Path kMiddleware = {"Vorlent Inc.", "Diagnostics", "Quick Checks", "Videvov Client Software"};
inline const Path kMiddlewareFiles = {"Vorlent Inc.", "Diagnostics", "Quick Checks", "Videvov Client Software",
                                      "File Checks"};
inline const Path kMiddlewareTests = {"Vorlent Inc.", "Diagnostics", "Quick Checks", "Videvov Client Software",
                                      "Tests"};
inline const Path kReaders = {"Vorlent Inc.", "Diagnostics", "Quick Checks", "Smart Card Readers"};
inline const Path kDrivers = {"Vorlent Inc.", "Diagnostics", "Quick Checks", "Smart Card Readers", "PC/SC Drivers"};
inline const Path kSummary = {"Vorlent Inc.", "Diagnostics", "Summary Information"};

class DiagTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        qttesting::Application();
        diag::InitImages();
    }

    void SetUp() override
    {
        std::filesystem::create_directories(win::LibraryDir());
        std::filesystem::create_symlink(DIAGINFO_LIBRARY, win::LibraryDir() / "libvrlDiag.so");
        std::filesystem::create_directories(videvov::RootDir() / "diaginfo");
        // The log goes below the test's root, never into the user's data.
        setenv("XDG_DATA_HOME", (videvov::RootDir() / "data").c_str(), 1);
    }

    // What the information library's entry answers from now on.
    static void Answer(const char* entry, const std::string& text)
    {
        std::ofstream(videvov::RootDir() / "diaginfo" / (std::string(entry) + ".txt"), std::ios::binary) << text;
    }

    ImplDiagMain& Open()
    {
        m_window = std::make_unique<ImplDiagMain>();
        m_window->show();
        return *m_window;
    }

    // The node at the end of a path of texts from the root.
    QTreeWidgetItem* Node(std::vector<const char*> path) const
    {
        QTreeWidgetItem* node = m_window->lstDiagMain->topLevelItem(0);
        if (!node || node->text(0) != path.front())
            return nullptr;
        for (std::size_t i = 1; node && i < path.size(); ++i) {
            QTreeWidgetItem* next = nullptr;
            for (int c = 0; c < node->childCount(); ++c)
                if (node->child(c)->text(0) == path[i])
                    next = node->child(c);
            node = next;
        }
        return node;
    }

    QWidget* Shown() const { return m_window->DiagMainStack->currentWidget(); }

    // The reports written to the diagnostic log so far, each without its closing text.
    static std::vector<std::string> Reports();

    std::unique_ptr<ImplDiagMain> m_window;
};

inline std::vector<std::string> DiagTest::Reports()
{
    std::vector<std::string> reports;
    const auto folder = videvov::RootDir() / "data" / "Vorlent" / "Videvov" / "Diagnostic";
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        std::ifstream in(it->path(), std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::string closing = scu::CLocaleInterface::GetLocaleStringA(30054);
        std::size_t start = 0;
        for (std::size_t end; (end = text.find(closing, start)) != std::string::npos; start = end + closing.size()) {
            // "hh:mm:ss:mmm \t<report>\n"
            const std::string entry = text.substr(start, end - start);
            const std::size_t tab = entry.find('\t');
            reports.push_back(tab == std::string::npos ? entry : entry.substr(tab + 1, entry.size() - tab - 2));
        }
    }
    return reports;
}

// What a person sees of the window, each of its tabs in turn: every text in
// full, no widget cut off or covered. A picture of it is kept when
// VIDEVOV_SCREENSHOTS names a folder.
inline void ExpectShownWhole(QWidget& widget, const std::string& name)
{
    EXPECT_EQ(qttesting::LayoutFaultsOfEveryTab(widget), std::vector<std::string>()) << name;
    QPixmap picture = widget.grab();
    EXPECT_FALSE(picture.isNull());
    if (const char* folder = std::getenv("VIDEVOV_SCREENSHOTS"))
        picture.save(QString::fromStdString(std::string(folder) + "/" + name + ".png"));
}

} // namespace diagtest
