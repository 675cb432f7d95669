// The card page's figures, rules and details views on models the tests fill.
#include "CardSpaceDisplay.h"

#include "AboutDlg.h"
#include "Helpers.h"
#include "PrintText.h"

#include "gscp/GscCard.h"
#include "qttesting/Application.h"
#include "qttesting/Layout.h"

#include <QApplication>
#include <QBarSet>
#include <QKeyEvent>
#include <QChart>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QStackedBarSeries>
#include <QTableWidget>

#include <gtest/gtest.h>

namespace {

// Makes a container with the given buffer capacities. A key size of 0 means that it holds no key;
// the used sizes and the private key flag keep their defaults until a test sets them.
gscinit::CGSCObject Object(std::uint16_t oid, std::uint16_t application, std::uint16_t tCapacity,
                           std::uint16_t vCapacity, int keyBits = 0)
{
    gscinit::CGSCObject object;
    object.oid = oid;
    object.applicationId = application;
    object.tBufferCapacity = tCapacity;
    object.vBufferCapacity = vCapacity;
    object.keySize = keyBits;
    object.holdsKey = keyBits != 0;
    return object;
}

TEST(CardSpaceModel, OverheadPerApplicationObjectAndKeySize)
{
    CCardSpaceModel model;
    model.m_dataObjects.emplace("0201", Object(0x0201, 0x0201, 10, 10));
    model.m_dataObjects.emplace("0202", Object(0x0202, 0x0201, 10, 10));
    model.m_keyObjects.emplace("0203", Object(0x0203, 0x0201, 10, 10, 1024));
    // One application costs 128, its two data objects 16 each and the 1024-bit key 297: 128 + 32 +
    // 297 = 457. The key object itself adds no 16.
    EXPECT_EQ(model.ComputeSystemOverhead(), 457);
    model.m_keyObjects.emplace("0204", Object(0x0204, 0x0201, 10, 10, 4096));
    EXPECT_EQ(model.ComputeSystemOverhead(), 457) << "a 4096-bit key adds nothing";
    // A new application id brings another 128 and the 2048-bit key 553; again there is no 16 for a
    // key object.
    model.m_keyObjects.emplace("0301", Object(0x0301, 0x0301, 10, 10, 2048));
    EXPECT_EQ(model.ComputeSystemOverhead(), 457 + 128 + 553);
    // Emptying both maps must bring the sum back to 0, so nothing may be carried over from an
    // earlier call.
    model.m_dataObjects.clear();
    model.m_keyObjects.clear();
    EXPECT_EQ(model.ComputeSystemOverhead(), 0) << "recomputed from what the last reading left";
    EXPECT_EQ(CCardSpaceModel::SystemBaseSize(), 17187);

    // The four sizes with a cost fit a quarter of the bits plus 41: 1024 / 4 + 41 = 297. 4096 and
    // 0 do not follow this and cost nothing.
    const std::pair<int, int> keys[] = {{512, 169}, {768, 233}, {1024, 297}, {2048, 553}, {4096, 0}, {0, 0}};
    for (const auto& [bits, bytes] : keys)
        EXPECT_EQ(KeyOverhead(bits), bytes) << bits;
}

TEST(CardSpaceModel, MakerAndDataModelKeysMatchExactly)
{
    CCardSpaceModel model;
    // Ids are compared as whole text and with case: the lower-case form and a prefix of a listed
    // id both fail.
    model.m_dataModelObjects = {"02FE", "0201"};
    EXPECT_TRUE(model.IsDataModelObject("02FE"));
    EXPECT_FALSE(model.IsDataModelObject("02fe"));
    EXPECT_FALSE(model.IsDataModelObject("02F"));
    // The accepted ids run from A000 to A004; the next one up, the lower-case form and a shortened
    // id are refused.
    for (const char* id : {"A000", "A001", "A002", "A003", "A004"})
        EXPECT_TRUE(CCardSpaceModel::IsMakerContainerId(id)) << id;
    for (const char* id : {"A005", "a000", "A00", "DB00"})
        EXPECT_FALSE(CCardSpaceModel::IsMakerContainerId(id)) << id;
}

TEST(CardTypeInfo, PropertiesAndTheirFallbacks)
{
    CCardTypeInfo type;
    // Each size falls back by itself: a mask of 0 takes its default while the card size of 65536
    // stays, and the next call shows the reverse.
    type.SetProperties(0, 65536, "Some card");
    EXPECT_EQ(type.m_maskSize, 4768u);
    EXPECT_EQ(type.m_cardSize, 65536u);
    EXPECT_EQ(type.m_cardName, "Some card");
    type.SetProperties(17, 0, "Other");
    EXPECT_EQ(type.m_maskSize, 17u);
    EXPECT_EQ(type.m_cardSize, 32768u);

    gscp::CGscCard unbound; // its card cannot be reached
    // The mask of 17 and the name left by the previous call must be gone afterwards, which shows
    // that the fallback ran. Identify still returns true.
    EXPECT_TRUE(type.Identify(unbound));
    EXPECT_EQ(type.m_maskSize, 4768u);
    EXPECT_EQ(type.m_cardSize, 32768u);
    EXPECT_EQ(type.m_cardName, "Tandrel 32K card");

    EXPECT_EQ(type.m_typeNames.at(1), "File System Card");
    EXPECT_EQ(type.m_typeNames.at(2), "JavaCard(tm)");
    EXPECT_EQ(type.m_typeNames.at(3), "Multos Card");
    // count() looks a code up without adding it, as operator[] would.
    for (int code : {0, 4, 255})
        EXPECT_EQ(type.m_typeNames.count(static_cast<std::uint8_t>(code)), 0u) << code;
}

TEST(CardSpaceFigures, MaxObjectCount)
{
    struct Case {
        unsigned counts[5];
        unsigned end;
    };
    // The expected end is the largest of the five counts rounded up to a multiple of 5: 7 gives 10
    // and 1 gives 5, while 15 and 0 stay as they are.
    const Case cases[] = {{{0, 0, 0, 0, 0}, 0}, {{3, 7, 1, 0, 2}, 10}, {{0, 15, 2, 0, 0}, 15}, {{0, 0, 0, 0, 1}, 5}};
    for (const Case& c : cases) {
        EXPECT_EQ(CardSpaceDisplay::MaxObjectCount(c.counts), c.end);
        EXPECT_EQ(CardSpaceDisplay::MaxObjectCount(c.counts) / 5, c.end / 5);
    }
}

TEST(CardSpaceFigures, PercentPieStartAndFooter)
{
    struct Case {
        std::int32_t used, maximum;
        int percent, start;
        const char* footer;
    };
    // The share is rounded to a whole percent first, and the start angle is worked out from that:
    // 1 of 8 is 12.5, so 13, and 180 - 13 * 3.6 = 133.2 is cut to 133. A maximum of 0 gives 0
    // percent, and a negative use is shown as 0.
    const Case cases[] = {
        {1, 8, 13, 133, "1 / 8 bytes used (13%)"},
        {8, 8, 100, 180, "8 / 8 bytes used (100%)"},
        {0, 8, 0, 180, "0 / 8 bytes used (0%)"},
        {5, 8, 63, 314, "5 / 8 bytes used (63%)"}, // 62.5 rounds up; trunc(180 - 226.8) = -46, + 360
        {0, 0, 0, 180, "0 / 0 bytes used (0%)"},
        {-60, 0, 0, 180, "0 / 0 bytes used (0%)"}, // no space of that kind
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.footer);
        const int percent = CardSpaceDisplay::UsedPercent(c.used, c.maximum);
        EXPECT_EQ(percent, c.percent);
        EXPECT_EQ(CardSpaceDisplay::PieStart(percent), c.start);
        EXPECT_EQ(CardSpaceDisplay::SpaceFooter(c.used, c.maximum, percent), c.footer);
    }
}

TEST(CardSpaceFigures, MorvalisKeepsSixtyBytes)
{
    std::int32_t maximum = 0;
    std::int32_t used = 0;
    // With the flag set the maximum loses 60 bytes, 16000 - 60 = 15940, while the used part stays
    // 16000 - 10000 = 6000. Both shares round to 38 percent (37.6 and 37.5), so the byte figures
    // tell the two cases apart.
    CardSpaceDisplay::SpaceFromLibrary(true, 16000, 10000, maximum, used);
    EXPECT_EQ(CardSpaceDisplay::SpaceFooter(used, maximum, CardSpaceDisplay::UsedPercent(used, maximum)),
              "6000 / 15940 bytes used (38%)");
    CardSpaceDisplay::SpaceFromLibrary(false, 16000, 10000, maximum, used);
    EXPECT_EQ(CardSpaceDisplay::SpaceFooter(used, maximum, CardSpaceDisplay::UsedPercent(used, maximum)),
              "6000 / 16000 bytes used (38%)");
}

TEST(CardSpaceFigures, SliceLabel)
{
    // The share has one decimal, even for 0: 4096 of 32768 is 12.5, and a third is cut to 33.3.
    EXPECT_EQ(CardSpaceDisplay::SliceLabel("Free", 4096, 32768), "Free ( 12.5% )");
    EXPECT_EQ(CardSpaceDisplay::SliceLabel("Card OS", 0, 32768), "Card OS ( 0.0% )");
    EXPECT_EQ(CardSpaceDisplay::SliceLabel("Other", 1, 3), "Other ( 33.3% )");
}

// The page on a model the test fills, its dialogs run by the hook.
class CardPage : public ::testing::Test {
protected:
    void SetUp() override
    {
        qttesting::Application();
        SetCommandLineText("");
        SetMessageBoxHook([this](const QString& text, int kind, QWidget*) { m_boxes.push_back({text, kind}); });
        // Set before the page exists, so that every dialog goes to OnModal and none waits for a
        // user.
        CardSpaceDisplay::SetModalHook([this](QDialog& dialog) { OnModal(dialog); });
        m_page = std::make_unique<CardSpaceDisplay>(nullptr, nullptr, nullptr);
        m_page->resize(600, 700);
        // The model is filled by hand, so no card is read. The objects are chosen to land in
        // different slices: 02FE is in the data model list, A000 has a maker's id, 0500 is
        // neither, and the three key objects supply the certificates and private keys.
        CCardSpaceModel& model = m_page->Model();
        model.m_cardType.SetProperties(4768, 32768, "Test card");
        model.m_dataModelObjects = {"02FE"};
        model.m_dataObjects.emplace("02FE", Object(0x02FE, 0x0201, 100, 200));
        model.m_dataObjects.emplace("A000", Object(0xA000, 0xA000, 254, 2046));
        model.m_dataObjects.emplace("0500", Object(0x0500, 0x0500, 20, 30));
        gscinit::CGSCObject withCertificate = Object(0x0101, 0x0100, 8, 1500, 1024);
        // The used sizes of the two key objects, 501 and 500, are one apart; the private key view
        // expected below ticks the first one's size cell and not the second's.
        withCertificate.usedVBuffer = 501;
        withCertificate.privateKeyPresent = 1;
        gscinit::CGSCObject without = Object(0x0102, 0x0100, 8, 1500, 2048);
        without.usedVBuffer = 500;
        model.m_keyObjects.emplace("0101", withCertificate);
        model.m_keyObjects.emplace("0102", without);
        // A key object with no buffers: it appears in the private key table but not in the
        // certificate charts.
        model.m_keyObjects.emplace("0103", Object(0x0103, 0x0100, 0, 0, 4096));
    }
    void TearDown() override
    {
        // The page goes first, while its hooks are still in place. The hooks hold a pointer to
        // this fixture and must not outlive it.
        m_page.reset();
        CardSpaceDisplay::SetModalHook({});
        SetMessageBoxHook({});
    }

    // Turns a dialog into plain text and sizes while it still exists, so that a test can compare
    // them after it is gone. It is virtual so that a derived fixture can do something else with
    // the dialog.
    virtual void OnModal(QDialog& dialog)
    {
        Modal seen;
        seen.title = dialog.windowTitle();
        if (auto* box = qobject_cast<QMessageBox*>(&dialog)) {
            seen.text = box->text();
            seen.noIcon = box->icon() == QMessageBox::NoIcon;
        }
        if (auto* table = dialog.findChild<QTableWidget*>()) {
            for (int row = 0; row < table->rowCount(); ++row) {
                QStringList cells;
                for (int column = 0; column < table->columnCount(); ++column) {
                    QTableWidgetItem* item = table->item(row, column);
                    // A cell that was never given an item returns null and counts as empty text.
                    QString cell = item ? item->text() : QString();
                    // Qt sets this flag on a new table item by default, so a cell recorded without
                    // a mark has had it taken away by the view.
                    if (item && (item->flags() & Qt::ItemIsUserCheckable))
                        cell += item->checkState() == Qt::Checked ? " [x]" : " [ ]";
                    cells << cell;
                }
                seen.rows << cells.join(" | ");
            }
            seen.size = dialog.size();
        }
        // Each chart becomes one line: object name, title, then every set with its values, one
        // value per container. Series other than stacked bars leave the list of sets empty.
        for (auto* chart : dialog.findChildren<ksvchart::CChartWidget*>()) {
            QStringList bars;
            for (QAbstractSeries* series : chart->chart()->series())
                if (auto* stacked = qobject_cast<QStackedBarSeries*>(series))
                    for (QBarSet* set : stacked->barSets()) {
                        QStringList values;
                        for (int i = 0; i < set->count(); ++i)
                            values << QString::number(set->at(i));
                        bars << set->label() + ": " + values.join(",");
                    }
            seen.bars << chart->objectName() + " " + chart->chart()->title() + " " + bars.join("; ");
        }
        // Without a prefix nothing is shown or saved. With one, the dialog is shown for the layout
        // check and the picture, then hidden again.
        if (!m_savePrefix.isEmpty()) {
            dialog.show();
            EXPECT_EQ(qttesting::LayoutFaults(dialog), std::vector<std::string>());
            dialog.grab().save(m_savePrefix + ".png");
            dialog.hide();
        }
        m_modals.push_back(seen);
    }

    // What OnModal keeps of one dialog. The text and icon are filled for message boxes, the rows
    // and size only for a dialog with a table.
    struct Modal {
        QString title;
        QString text;
        bool noIcon = false;
        QStringList rows;
        QStringList bars;
        QSize size;
    };
    std::unique_ptr<CardSpaceDisplay> m_page;
    std::vector<Modal> m_modals;
    std::vector<std::pair<QString, int>> m_boxes;
    QString m_savePrefix;
};

TEST_F(CardPage, SliceTotalsAndTheirLegend)
{
    m_page->BuildGscDataChart();
    const CardSpaceDisplay::SliceTotals& s = m_page->Slices();
    EXPECT_EQ(s.totalCardSize, 32768u);
    EXPECT_EQ(s.cardOs, 4768u);
    EXPECT_EQ(s.dataModel, 300u);
    // Both buffers count, by capacity and not by use: 254 + 2046 = 2300 here, and 2 * (8 + 1500) =
    // 3016 for the certificates.
    EXPECT_EQ(s.vendorContainers, 2300u);
    EXPECT_EQ(s.other, 50u);
    EXPECT_EQ(s.certificates, 3016u);
    // 417 for the 1024-bit key and 737 for the 2048-bit one; the 4096-bit key adds nothing.
    EXPECT_EQ(s.privateKeys, 417u + 737u);
    // Applications 0201, A000, 0500 with one data object each, 0100 with keys of 1024, 2048 and 4096 bits.
    EXPECT_EQ(s.gscSystem, 17187u + 4 * 128 + 3 * 16 + 297 + 553);
    const std::uint32_t used = s.cardOs + s.gscSystem + s.dataModel + s.certificates + s.privateKeys +
                               s.vendorContainers + s.other;
    // The parts add up to 30185 with these objects, which leaves 2583 bytes free.
    EXPECT_EQ(s.free, 32768u - used);
    ASSERT_NE(m_page->GscDataChart(), nullptr);
    EXPECT_EQ(m_page->GscDataChart()->chart()->title(), "Test card");
    EXPECT_EQ(m_page->GscDataChart()->footer()->text(), "Click on the pie pieces for more details.");
}

TEST_F(CardPage, UsedAtOrAboveTheCardSizeLeavesNoFreeSlice)
{
    // The objects and system need 30185 bytes, more than 20000. The totals are unsigned, so a
    // plain subtraction would wrap to a huge number; the slice has to stop at 0.
    m_page->Model().m_cardType.SetProperties(4768, 20000, "Small card");
    m_page->BuildGscDataChart();
    EXPECT_EQ(m_page->Slices().free, 0u);
}

TEST_F(CardPage, EverySliceOpensItsViewAndOutsideNothing)
{
    m_page->BuildGscDataChart();
    // clickSlice reaches the page only through dataLeftClicked, so this also shows that the chart
    // was made with active data.
    for (int slice = 0; slice < 8; ++slice)
        m_page->GscDataChart()->clickSlice(slice);
    // The slices run from 0 to 7, so these two calls must open nothing and the count stays at 8.
    m_page->dataClicked(0, 8);
    m_page->dataClicked(0, 1000);
    ASSERT_EQ(m_modals.size(), 8u);
    EXPECT_EQ(m_modals[0].text, "No additional information available for the card OS system.");
    EXPECT_EQ(m_modals[0].title, "Vorlent - KSV");
    EXPECT_TRUE(m_modals[0].noIcon);
    EXPECT_EQ(m_modals[1].title, "GSC Applet System Details");
    // The four package sizes add up to the base size, 2276 + 1302 + 8021 + 5588 = 17187; the last
    // row is the overhead computed from the model.
    EXPECT_EQ(m_modals[1].rows, QStringList({"GSCAuth Package | 2276", "GSCShare Package | 1302",
                                             "GSCACA Package | 8021", "GSCSrv Package | 5588",
                                             "Applet Instance Overhead | " +
                                                 QString::number(m_page->Model().ComputeSystemOverhead())}));
    EXPECT_EQ(m_modals[1].size, QSize(350, 180));
    EXPECT_EQ(m_modals[2].title, "Data Model Container Details");
    EXPECT_EQ(m_modals[2].bars, QStringList({"TBufferChart T-Buffer Used: 0; Free: 100",
                                             "VBufferChart V-Buffer Used: 0; Free: 200"}));
    EXPECT_EQ(m_modals[3].title, "Certificate Container Details");
    // The free part is the capacity less the used bytes, in the order of the ids: 1500 - 501 = 999
    // and 1500 - 500 = 1000.
    EXPECT_EQ(m_modals[3].bars, QStringList({"TBufferChart T-Buffer Used: 0,0; Free: 8,8",
                                             "VBufferChart V-Buffer Used: 501,500; Free: 999,1000"}))
        << "the key object without buffers is left out";
    EXPECT_EQ(m_modals[4].title, "Private Key Details");
    EXPECT_EQ(m_modals[4].rows, QStringList({"0101 | Size: 1024 [x] | Present [x]", "0102 | Size: 2048 [ ] | NONE [ ]",
                                             "0103 | Size: 4096 [ ] | NONE [ ]"}));
    // The height grows by 20 for each key: three rows give 160.
    EXPECT_EQ(m_modals[4].size, QSize(400, 20 * 3 + 100));
    EXPECT_EQ(m_modals[5].title, "Vorlent Container Details");
    EXPECT_EQ(m_modals[5].bars.size(), 2);
    EXPECT_EQ(m_modals[6].title, "Other Container Details");
    EXPECT_EQ(m_modals[6].bars.value(0), "TBufferChart T-Buffer Used: 0; Free: 20");
    EXPECT_EQ(m_modals[7].text, "No additional information available about the free space.");
}

TEST_F(CardPage, OverfullContainerShowsANegativeFreeBar)
{
    gscinit::CGSCObject object = Object(0x0AB1, 0x0A00, 10, 50);
    object.usedTBuffer = 12;
    object.usedVBuffer = 50;
    // Row 0 holds the used bytes and row 1 the free ones, with one column per container.
    ksvchart::CChartTable t(2, 1);
    ksvchart::CChartTable v(2, 1);
    QStringList labels;
    m_page->FillChartData(object, t, v, 0, labels);
    EXPECT_EQ(t.cell(0, 0), 12);
    // The free part keeps its sign: 10 - 12 = -2. A container that is exactly full gives 0.
    EXPECT_EQ(t.cell(1, 0), -2);
    EXPECT_EQ(v.cell(1, 0), 0);
    // The label is the object id as four lower-case hex digits with leading zeros.
    EXPECT_EQ(labels, QStringList({"0ab1"}));
    m_page->showChart("Title", t, v, labels);
    ASSERT_EQ(m_modals.size(), 1u);
    EXPECT_EQ(m_modals[0].bars.value(0), "TBufferChart T-Buffer Used: 12; Free: -2");
}

TEST_F(CardPage, EmptySelectionsGiveEmptyViews)
{
    m_page->Model().m_dataObjects.clear();
    m_page->Model().m_keyObjects.clear();
    // With nothing to list the views still open: the table has no rows, and the charts keep both
    // sets without a value.
    m_page->showPrivKeyChart();
    m_page->showOtherChart();
    ASSERT_EQ(m_modals.size(), 2u);
    EXPECT_TRUE(m_modals[0].rows.isEmpty());
    EXPECT_EQ(m_modals[1].bars, QStringList({"TBufferChart T-Buffer Used: ; Free: ", "VBufferChart V-Buffer Used: ; Free: "}));
}

TEST_F(CardPage, EscapeLeavesTheEmbeddedPageAlone)
{
    QWidget holder;
    auto* page = new CardSpaceDisplay(&holder, nullptr, nullptr);
    holder.show();
    EXPECT_FALSE(page->isWindow());
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    // A QDialog closes on Escape by default, which would leave a hole in the window that holds the
    // page. The event is sent directly, so focus plays no part.
    QApplication::sendEvent(page, &escape);
    EXPECT_TRUE(page->isVisible());
    // A rejected QDialog has the result 0 as well, so the visibility above is the check that tells
    // the cases apart.
    EXPECT_EQ(page->result(), 0);
}

TEST_F(CardPage, ProgressMovesByTenTwentyThenSeventySpreadOverTheObjects)
{
    QProgressBar bar;
    bar.setRange(0, 200);
    bar.setValue(100);
    CardSpaceDisplay page(nullptr, &bar, nullptr);
    std::vector<int> values;
    // Connected after the page is made, so only changes caused by the events are recorded.
    QObject::connect(&bar, &QProgressBar::valueChanged, [&](int value) { values.push_back(value); });
    page.ReportEvent(ReadStatusProgress::evLoadingStarted);
    page.ReportEvent(ReadStatusProgress::evObjectReadingStarted);
    // The step count divides the last 70 points: 70 / 7 = 10 per object. Six of the seven objects
    // are reported, so the bar ends at 90 and not at 100. The 100 it held beforehand is not added
    // in.
    page.SetStepCount(7);
    for (int i = 0; i < 6; ++i)
        page.ReportEvent(ReadStatusProgress::evObjectHandled);
    EXPECT_EQ(values, std::vector<int>({10, 30, 40, 50, 60, 70, 80, 90})) << "from the page's own start at 0";
}

} // namespace
