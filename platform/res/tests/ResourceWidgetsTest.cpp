/*
 * Checks that the eight icon states can be told apart, that ids outside the library give nothing,
 * and that the dialog's controls are found by id with the expected widget types.
 */
#include "scu/ResourceWidgets.h"

#include "qttesting/Application.h"

#include <gtest/gtest.h>

#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>

#include <vector>

namespace {

TEST(ResourceWidgetsTest, TrayIconsDifferByState)
{
    qttesting::Application();
    std::vector<QImage> icons;
    for (unsigned id = 14024; id <= 14031; ++id) {
        icons.push_back(scu::LoadResourceImage(id));
        ASSERT_FALSE(icons.back().isNull()) << id;
        EXPECT_EQ(icons.back().size(), QSize(32, 32));
    }
    // Compares each pair once, 28 pairs for 8 icons, so a state bit that draws nothing is noticed.
    for (std::size_t a = 0; a < icons.size(); ++a)
        for (std::size_t b = a + 1; b < icons.size(); ++b)
            EXPECT_NE(icons[a], icons[b]) << a << " " << b;
    EXPECT_FALSE(scu::LoadResourceImage(14038).isNull());
    // 14023 and 14032 lie just outside the icon range, and 14023 is also the dialog's id, which
    // must not yield an image.
    for (unsigned id : {14023u, 14032u, 14039u, 0u})
        EXPECT_TRUE(scu::LoadResourceImage(id).isNull()) << id;
}

TEST(ResourceWidgetsTest, TrayDialogCarriesItsControlIds)
{
    // Qt widgets need an application object, so this stays ahead of the first dialog.
    qttesting::Application();
    EXPECT_EQ(scu::CreateResourceDialog(14024), nullptr);
    auto dialog = scu::CreateResourceDialog(14023);
    ASSERT_NE(dialog, nullptr);
    EXPECT_NE(qobject_cast<QTreeWidget*>(scu::DialogItem(dialog.get(), 14033)), nullptr);
    for (int id : {14034, 14035, 14036, 14037})
        EXPECT_NE(qobject_cast<QLabel*>(scu::DialogItem(dialog.get(), id)), nullptr) << id;
    // This button sits inside the button box, so finding it shows that the search goes below the
    // direct children.
    EXPECT_NE(qobject_cast<QPushButton*>(scu::DialogItem(dialog.get(), 1)), nullptr);
    EXPECT_EQ(scu::DialogItem(dialog.get(), 2), nullptr);
    EXPECT_EQ(scu::DialogItem(nullptr, 1), nullptr);
}

} // namespace
