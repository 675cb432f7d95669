/*
 * Checks the about box twice: made directly, with its version text before and after
 * displayAbout(), and opened from the main window's help menu.
 */
#include "DiagFixture.h"
#include "ImplDiagAbout.h"

#include <QLabel>
#include <QPushButton>
#include <QTimer>

namespace diagtest {
namespace {

TEST_F(DiagTest, AboutBoxShowsTheFileVersion)
{
    ImplDiagAbout about;
    EXPECT_EQ(about.windowTitle(), "About Vorlent Diagnostic Utility");
    EXPECT_EQ(about.VersionLabel->text(), "<Version>");
    about.displayAbout();
#ifdef EXPECT_FILE_VERSION
    EXPECT_EQ(about.VersionLabel->text(), "v5.2.26.0");
#else
    EXPECT_EQ(about.VersionLabel->text(), "<Version>");
#endif
    EXPECT_EQ(about.imgLogo->pixmap().size(), QSize(125, 120));
    EXPECT_GE(about.width(), 419);
    EXPECT_GE(about.height(), 260);
    about.show();
    ExpectShownWhole(about, "about");

    // The menu's box is modal and goes when it closes.
    auto& window = Open();
    QString shown;
    // Queued before the trigger, which blocks in the modal box's own event loop. The timer fires
    // inside that loop, reads the label and closes the box; set afterwards, it would come too
    // late.
    QTimer::singleShot(0, [&] {
        if (auto* box = qobject_cast<ImplDiagAbout*>(QApplication::activeModalWidget())) {
            shown = box->VersionLabel->text();
            box->cmdOK->click();
        }
    });
    window.helpAboutAction->trigger();
    EXPECT_EQ(shown, about.VersionLabel->text());
    EXPECT_TRUE(window.findChildren<ImplDiagAbout*>().isEmpty());
}

} // namespace
} // namespace diagtest
