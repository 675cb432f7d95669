// The popup menu and the about box, offscreen; screenshots in the test's working folder.
#include "Front.h"

#include "qtapp/ImageCollection.h"
#include "qttesting/Application.h"
#include "qttesting/Layout.h"

#include <QAction>
#include <QDialogButtonBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>

#include <gtest/gtest.h>

namespace {

// Checks the texts, the command numbers and the two looks of the menu, running and stopped.
TEST(CertPropUIFront, PopupMenuInBothStates)
{
    // Qt needs its application object before any widget is made.
    qttesting::Application();
    certpropui::InitImages();
    QAction* items[4] = {};
    auto menu = certpropui::CreatePopupMenu(items);
    const char* texts[] = {"&Resume certificate propagation", "&Stop certificate propagation", "&About...",
                           "E&xit"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(items[i]->text().toStdString(), texts[i]);
        // Each action carries its command number as data: item 0 is 12014 and item 3 is 12017.
        EXPECT_EQ(items[i]->data().toUInt(), 12014u + i);
    }
    struct State {
        bool resumeGrayed;
        const char* file;
    } states[] = {{true, "certpropui-menu-running.png"}, {false, "certpropui-menu-stopped.png"}};
    for (const auto& state : states) {
        // Resume and Stop are opposites: exactly one of them is enabled in either state.
        items[0]->setEnabled(!state.resumeGrayed);
        items[1]->setEnabled(state.resumeGrayed);
        menu->popup(QPoint(0, 0));
        // Each item shows in full inside the menu, in the state it has.
        EXPECT_TRUE(menu->isVisible());
        EXPECT_EQ(qttesting::LayoutFaults(*menu), std::vector<std::string>());
        EXPECT_EQ(items[0]->isEnabled(), !state.resumeGrayed);
        EXPECT_TRUE(menu->grab().save(state.file));
        // Hidden again so that the next state is laid out and shown by a fresh popup.
        menu->hide();
    }
}

// Finds the parts by object name, so renaming a label in the dialog breaks this test even if the
// box looks the same.
TEST(CertPropUIFront, AboutBoxShowsPictureVersionAndText)
{
    qttesting::Application();
    certpropui::InitImages();
    auto dialog = certpropui::CreateAboutDialog(nullptr);
    EXPECT_EQ(dialog->windowTitle().toStdString(), "About Videvov Certificate Propagation");
    auto* picture = dialog->findChild<QLabel*>("Picture");
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->pixmap().size(), QSize(360, 64));
    auto* version = dialog->findChild<QLabel*>("Version");
    ASSERT_NE(version, nullptr); // this test program carries a version block
    EXPECT_EQ(version->text().toStdString(), "v1.00.0000.0");
    auto* text = dialog->findChild<QLabel*>("Text");
    ASSERT_NE(text, nullptr);
    EXPECT_TRUE(text->text().startsWith("Copies the certificates"));
    auto* buttons = dialog->findChild<QDialogButtonBox*>();
    ASSERT_NE(buttons, nullptr);
    // Child widgets count as visible only once their window is shown, so this comes before the
    // checks below.
    dialog->show();
    EXPECT_TRUE(picture->isVisible() && version->isVisible() && text->isVisible());
    EXPECT_EQ(qttesting::LayoutFaults(*dialog), std::vector<std::string>());
    EXPECT_TRUE(dialog->grab().save("certpropui-about.png"));
    // Presses the real button, which shows that OK is wired to accept the dialog and not merely
    // drawn.
    buttons->button(QDialogButtonBox::Ok)->click();
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    CleanupImageCollection();
}

} // namespace
