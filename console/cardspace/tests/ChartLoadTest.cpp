// The chart library as the program has it: not linked, loaded at the first
// chart (this test program links what the program links, nothing more).
#include "ChartKit.h"

#include "qttesting/Application.h"

#include <QApplication>
#include <QGraphicsView>
#include <QLabel>

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <memory>

namespace {

// Shows that Qt Charts is absent from the process until MakeChart needs it, and that later charts
// work from the same loaded library. RTLD_NOLOAD makes dlopen return a handle only for a library
// that is already in the process, so asking loads nothing. Such a handle still counts as a use,
// hence the dlclose.
bool Loaded(const char* soname)
{
    void* handle = dlopen(soname, RTLD_NOW | RTLD_NOLOAD);
    if (handle)
        dlclose(handle);
    return handle != nullptr;
}

TEST(ChartLoad, QtChartsComesWithTheFirstChartAndServesEveryLaterOne)
{
    qttesting::Application();
    EXPECT_FALSE(Loaded("libQt6Charts.so.6")) << "the program's own libraries bring Qt Charts in";
    EXPECT_FALSE(Loaded("libvrlKSVChart.so"));

    ksvchart::CChartParams pie;
    pie.type = ksvchart::ChartType::Pie;
    pie.footer = "Used: 3";
    ksvchart::CChartTable table(1, 2);
    table.setCell(0, 0, 3);
    table.setCell(0, 1, 5);
    QWidget parent;
    QWidget* first = ksvchart::MakeChart(pie, table, &parent);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->parentWidget(), &parent);
    // The class is compared by name, since this program does not link the library that defines it.
    EXPECT_STREQ(first->metaObject()->className(), "ksvchart::CChartWidget");
    EXPECT_NE(first->findChild<QGraphicsView*>(), nullptr) << "no chart view";
    auto* footer = first->findChild<QLabel*>();
    ASSERT_NE(footer, nullptr);
    EXPECT_EQ(footer->text(), "Used: 3");
    EXPECT_TRUE(Loaded("libQt6Charts.so.6"));
    EXPECT_TRUE(Loaded("libvrlKSVChart.so"));

    ksvchart::CChartParams bars;
    std::unique_ptr<QWidget> second(ksvchart::MakeChart(bars, ksvchart::CChartTable(1, 5), nullptr));
    ASSERT_NE(second, nullptr);
    EXPECT_STREQ(second->metaObject()->className(), "ksvchart::CChartWidget");
    ASSERT_NE(second->findChild<QLabel*>(), nullptr);
    // The widget is never shown, so isVisible would be false in any case; isVisibleTo tells
    // whether the footer would appear with its parent.
    EXPECT_FALSE(second->findChild<QLabel*>()->isVisibleTo(second.get())) << "a footer without text";
}

} // namespace
