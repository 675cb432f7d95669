// The Card tab of the main window on a GSC-IS card personalised with a data
// model, and on cards without one, in process.
#include "CardSpaceDisplay.h"

#include "AboutDlg.h"
#include "GscisCards.h"
#include "Helpers.h"
#include "MainWin.h"
#include "MyApp.h"
#include "PwdDlg.h"
#include "PersonalisedCard.h"
#include "PrintText.h"
#include "Registry.h"

#include "FileSystemCards.h"

#include "cardsim/AppletCards.h"
#include "cardsim/CardImage.h"
#include "cardsim/GscisEdgeCard.h"
#include "gscinit/CardProfile.h"
#include "gscinit/DataModel.h"
#include "gscinit/KsmGscInit.h"
#include "cci/Card.h"
#include "cci/Container.h"
#include "cci/DataObject.h"
#include "cci/KeyPair.h"
#include "cci/Pin.h"
#include "cci/PrivateKey.h"
#include "cci/PublicKey.h"
#include "gscp/GscCard.h"
#include "iop/IOP.h"
#include "iop/SimulatedReaders.h"
#include "iop/SmartCard.h"
#include "iop/testing/SimulatedCard.h"
#include "qtapp/Font.h"
#include "qtapp/ImageCollection.h"
#include "qttesting/Application.h"
#include "qttesting/Layout.h"
#include "testing/root.h"

#include <QAbstractAxis>
#include <QApplication>
#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QValueAxis>

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <unistd.h>

using namespace ksvtest;
using cardtabtest::kPin;
using cardtabtest::PersonalisedGscisCard;

namespace {

// Drives the real main window against simulated cards and checks what its Card tab shows before,
// during and after a connection. A test puts a card in the simulated reader, calls Start to build
// the window, then clicks the connect button, often through Connect, while a timer answers the PIN
// dialog from m_pins. Hooks catch message boxes and modal dialogs and fill m_boxes and m_modals,
// so a test runs without a person and compares the texts afterwards. Card and settings have to be
// in place before Start, and a second Start needs m_app reset first.
class CardTab : public ::testing::Test {
protected:
    // The hooks stand before a window exists, so that what building and connecting raise lands in
    // the fixture. The DataModel setting names the same file from which the tests build their
    // CDataModelSet; a test that needs another value overwrites it before Start.
    void SetUp() override
    {
        qttesting::Application();
        SetCommandLineText("");
        // The flag is static and would carry over from an earlier test in the same process.
        ImplGscisZephPwdDlg::s_popUpPrepared = false;
        SetMessageBoxHook([this](const QString& text, int kind, QWidget*) { m_boxes.push_back({text, kind}); });
        ImplGscisZephMainWin::SetExitHook([](int) {});
        CardSpaceDisplay::SetModalHook([this](QDialog& dialog) { OnModal(dialog); });
        gscistest::InstallGscProxy();
        PutDword(kUserKey, "InterfaceStyle", 1);
        PutText(kUserKey, "DataModel", CARDSPACE_DATAMODEL);
    }
    // The window goes first, while the hooks still stand, so that anything its closing raises is
    // still caught. The message box and modal hooks capture this and have to be cleared before the
    // fixture is destroyed, or a later call would use a dead object.
    void TearDown() override
    {
        m_app.reset();
        CardSpaceDisplay::SetModalHook({});
        ImplGscisZephMainWin::SetExitHook({});
        SetMessageBoxHook({});
        CleanupImageCollection();
    }

    // Builds the application and shows its window at a fixed size, which keeps the saved pictures
    // comparable. Reset m_app before a second call: the assignment constructs the new CMyApp
    // before it destroys the old one, so two would exist at once.
    ImplGscisZephMainWin& Start()
    {
        m_app = std::make_unique<CMyApp>();
        m_app->CreateMainWindow();
        ImplGscisZephMainWin& window = *m_app->MainWindow();
        window.setRdrs();
        window.resize(720, 820);
        window.show();
        // The PIN dialog runs modally inside the click on the connect button, so the test cannot
        // answer it from its own next line. The timer fires in the dialog's event loop and answers
        // from there. As a child of the window it ends with it.
        auto* feeder = new QTimer(&window);
        QObject::connect(feeder, &QTimer::timeout, &window, [this, &window] {
            ImplGscisZephPwdDlg* dialog = window.PinDialog();
            // A tick that finds the dialog hidden, or another modal widget in front, does nothing;
            // the next one looks again 10 ms later.
            if (!dialog->isVisible() || QApplication::activeModalWidget() != dialog)
                return;
            ++m_prompts;
            // A prompt for which no PIN was queued is cancelled, so that the login fails instead
            // of the test waiting for ever.
            if (m_pins.empty()) {
                dialog->PwdDlg_buttonCancel->click();
                return;
            }
            const QString pin = QString::fromStdString(m_pins.front());
            m_pins.pop_front();
            // A shown new-PIN field means that the dialog wants a PIN change. The test is marked
            // as failed and the dialog still has to be closed, or the click that opened it would
            // not return. The queued PIN is used up by then.
            if (!dialog->NewPinLineEdit->isHidden()) {
                ADD_FAILURE() << "a new PIN was asked for on a card whose PIN need not change";
                dialog->PwdDlg_buttonCancel->click();
                return;
            }
            dialog->PwdDlg_LineEdit->setText(pin);
            dialog->PwdDlg_buttonOk->click();
        });
        feeder->start(10);
        return window;
    }

    CardSpaceDisplay& Page() { return *m_app->MainWindow()->CardPage(); }

    // Queues one PIN and clicks the connect button. The prompt is answered within the click, so
    // the login can be checked on return. Boxes of earlier connections stay in m_boxes and appear
    // in the failure text too. The ASSERT leaves this function alone: the calling test goes on
    // after a failed login.
    void Connect(const std::string& pin)
    {
        m_pins.push_back(pin);
        m_app->MainWindow()->MainWin_CnxnPushBtn->click();
        QString boxes;
        for (const auto& box : m_boxes)
            boxes += box.first + "\n";
        ASSERT_TRUE(m_app->MainWindow()->IsLoggedIn()) << boxes.toStdString() << m_prompts << " prompts";
    }

    QStringList TabTexts()
    {
        QStringList texts;
        for (int i = 0; i < Page().cardTabWidget->count(); ++i)
            texts << Page().cardTabWidget->tabText(i);
        return texts;
    }

    // What a person sees of the widget, kept as a picture.
    void Save(QWidget& widget, const QString& file)
    {
        // EXPECT does not return, so the picture is written even when the layout has faults. The
        // file name is relative to the current folder.
        EXPECT_EQ(qttesting::LayoutFaults(widget), std::vector<std::string>()) << file.toStdString();
        widget.grab().save(file);
    }

    // Notes a message box by its text and another dialog by its window title. With a prefix set,
    // the dialog is also shown without a loop of its own, given its pending events so that it is
    // laid out and painted, saved, and hidden again. The number is the size of m_modals after the
    // append: the third entry under the prefix "ksv-card-details-" goes to ksv-card-details-3.png.
    void OnModal(QDialog& dialog)
    {
        if (auto* box = qobject_cast<QMessageBox*>(&dialog))
            m_modals << box->text();
        else
            m_modals << dialog.windowTitle();
        if (!m_savePrefix.isEmpty()) {
            dialog.show();
            QApplication::processEvents();
            Save(dialog, m_savePrefix + QString::number(m_modals.size()) + ".png");
            dialog.hide();
        }
    }

    std::unique_ptr<CMyApp> m_app;
    std::deque<std::string> m_pins;
    // Counts the ticks that found the PIN dialog in front, cancelled prompts included.
    int m_prompts = 0;
    // Text and kind of the message boxes in the order they came; tests clear it to look at one
    // step alone.
    std::vector<std::pair<QString, int>> m_boxes;
    QStringList m_modals;
    // While this is empty, OnModal notes a dialog without showing or saving it.
    QString m_savePrefix;
};

// Checks one connection from three sides: the page's widgets, the model behind them, and the
// profile the card was made from. The profile is kept after personalising because the expected
// slice sizes are summed from it instead of being written down as numbers.
TEST_F(CardTab, PersonalisedGscisCardShowsItsSpace)
{
    gscinit::CDataModelSet models(CARDSPACE_DATAMODEL);
    gscinit::CGSCCardProfile profile;
    PersonalisedGscisCard(models, profile);
    ImplGscisZephMainWin& window = Start();
    window.MainWin_TabWidget->setCurrentWidget(window.MainWin_PageCard);
    QApplication::processEvents();
    Save(window, "ksv-card-not-connected.png");
    EXPECT_EQ(TabTexts(), QStringList({"Graphs"}));
    // Page 1 of the stack is shown without a card, page 0 with the charts once a card is
    // connected.
    EXPECT_EQ(Page().ChartStack->visibleId(), 1);

    int verifies = 0;
    // Wraps the application's own PIN check, so the calls are counted while the card is still
    // unlocked as usual. It has to be set before Connect, since the objects are read during the
    // connection.
    Page().Model().SetPinVerifier([&] {
        ++verifies;
        return m_app->VerifyPin();
    });
    std::vector<int> progress;
    // Also connected before the login, as the loading moves the bar within the click.
    QObject::connect(window.MainWinProgress, &QProgressBar::valueChanged, [&](int value) { progress.push_back(value); });
    Connect(kPin);
    ASSERT_TRUE(m_boxes.empty()) << m_boxes.front().first.toStdString();
    window.MainWin_TabWidget->setCurrentWidget(window.MainWin_PageCard);
    QApplication::processEvents();

    CardSpaceDisplay& page = Page();
    EXPECT_EQ(page.DataModelBox->text(), "Card Tab Test Model");
    EXPECT_EQ(page.CardLabelBox->text(), "Card tab test");
    EXPECT_EQ(TabTexts(), QStringList({"Graphs", "GSC Data"}));
    for (QCheckBox* box : {page.checkBoxCAPI, page.checkBoxGenKeys, page.checkBoxP11, page.checkBoxProtectMode})
        EXPECT_FALSE(box->isHidden()) << box->objectName().toStdString();
    EXPECT_EQ(page.ChartStack->visibleId(), 0);
    // The charts are used through these pointers further down, hence ASSERT and not EXPECT.
    ASSERT_NE(page.GscDataChart(), nullptr);
    ASSERT_NE(page.ObjectCountChart(), nullptr);

    // The model against the profile and the card.
    const CCardSpaceModel& model = page.Model();
    EXPECT_TRUE(model.IsDataModelObject("02FE"));
    ASSERT_EQ(model.m_dataObjects.count("02FE"), 1u);
    EXPECT_EQ(model.m_dataObjects.count("0201"), 1u);
    EXPECT_EQ(model.m_keyObjects.size(), 2u);
    // Sums what the profile reserves: for each object of each service applet the T buffer plus the
    // V buffer. PKI objects go to the certificate slice and the others to the data model slice;
    // the conditional picks which of the two sums the += changes.
    std::uint32_t dataModel = 0;
    std::uint32_t certificates = 0;
    for (const auto& srv : profile.getDefaultACA()->srvApplets)
        for (const auto& object : srv->objects)
            (object->isPki() ? certificates : dataModel) += std::uint32_t(object->getTBufferSize()) + object->getVBufferSize();
    const CardSpaceDisplay::SliceTotals& s = page.Slices();
    EXPECT_EQ(s.dataModel, dataModel);
    EXPECT_EQ(s.certificates, certificates);
    // The profile has two PKI objects, with keys of 1024 and 2048 bits; the slice has to come to
    // 417 + 737 = 1154 bytes for them.
    EXPECT_EQ(s.privateKeys, 417u + 737u);
    EXPECT_GT(s.vendorContainers, 0u);
    EXPECT_EQ(s.cardOs, model.m_cardType.m_maskSize);
    EXPECT_EQ(s.totalCardSize, 65536u);
    EXPECT_EQ(s.gscSystem, std::uint32_t(17187 + model.ComputeSystemOverhead()));
    // Free space is the remainder, so the eight slices together have to give the 65536 bytes of
    // the card. A size counted twice or left out of one slice shows up here.
    EXPECT_EQ(s.free, s.totalCardSize - (s.cardOs + s.gscSystem + s.dataModel + s.certificates + s.privateKeys +
                                          s.vendorContainers + s.other));

    // A PIN check before each size read of an object whose applet record has type 5.
    gscp::CGscCard& card = *window.GscCard();
    // The first call, without a buffer, gives the number of records to make room for, and the
    // second fills them in.
    std::vector<gscp::AppletRecord> applets(card.GetAppletList(nullptr, 0));
    card.GetAppletList(applets.data(), applets.size());
    std::size_t ids = 0;
    // Without a buffer the call reports the number of object IDs through its second argument.
    card.CardCapabilityContainer()->getObjectIDList(nullptr, ids);
    int protectedObjects = 0;
    // Pairs the object at a position with the applet record at the same position. The two lists
    // may differ in length, so the loop stops at the shorter one; records beyond the object list
    // do not count.
    for (std::size_t i = 0; i < std::min(ids, applets.size()); ++i)
        protectedObjects += applets[i].type == 5 ? 1 : 0;
    // With no such record the next check would compare 0 with 0 and prove nothing.
    ASSERT_GT(protectedObjects, 0) << "the profile gives an applet of type 5 a record within the object list";
    // Two PIN checks are expected for each protected object, so three of them would give six
    // calls.
    EXPECT_EQ(verifies, 2 * protectedObjects);
    EXPECT_EQ(model.m_dataObjects.size() + model.m_keyObjects.size(), ids) << "every object was read";

    // The bar: +10, +20, then 70 / (objects + 1) per object, 100, reset.
    auto start = std::find(progress.begin(), progress.end(), 100);
    // The connection itself may move the bar earlier; the sequence under test starts at the first
    // 100.
    ASSERT_NE(start, progress.end());
    // One step per object and one as the loading finishes.
    std::vector<int> expected = {100, 110, 130};
    // The step is a whole-number division and there is one more step than objects. With 4 objects
    // it is 70 / 5 = 14, and the bar passes 144, 158, 172, 186 and 200. With 5 objects it is 70 /
    // 6 = 11 and the bar ends at 196, so the expected values are built by adding, not by assuming
    // 200.
    for (std::size_t i = 0; i <= ids; ++i)
        expected.push_back(expected.back() + 70 / static_cast<int>(ids + 1));
    expected.push_back(100);
    // The length is checked first, because the next line builds a vector from a range of that
    // length and would otherwise read past the end.
    ASSERT_GE(progress.end() - start, static_cast<long>(expected.size()));
    EXPECT_EQ(std::vector<int>(start, start + static_cast<long>(expected.size())), expected);
    // QProgressBar::reset sets the value to one below the minimum, here -1, and sends no
    // valueChanged. It is therefore read from the bar and not looked for in the recorded values.
    EXPECT_EQ(window.MainWinProgress->value(), -1) << "reset";

    page.cardTabWidget->setCurrentWidget(page.tabGscData);
    QApplication::processEvents();
    Save(window, "ksv-card-gsc-data.png");
    Save(*page.GscDataChart(), "ksv-card-gsc-data-pie.png");
    page.cardTabWidget->setCurrentWidget(page.tabGraphs);
    QApplication::processEvents();
    Save(window, "ksv-card-graphs.png");

    m_savePrefix = "ksv-card-details-";
    // Opens the details of the eight slices in turn. OnModal saves each dialog as a picture,
    // numbered from 1.
    for (int slice = 0; slice < 8; ++slice)
        page.GscDataChart()->clickSlice(slice);
    m_savePrefix.clear();
    // Index 8 is one past the last slice and has to open nothing: the list below has exactly the
    // eight entries of slices 0 to 7.
    page.dataClicked(0, 8);
    EXPECT_EQ(m_modals, QStringList({"No additional information available for the card OS system.",
                                     "GSC Applet System Details", "Data Model Container Details",
                                     "Certificate Container Details", "Private Key Details",
                                     "Vorlent Container Details", "Other Container Details",
                                     "No additional information available about the free space."}));
}

// The DataModel setting is emptied after the card is made, so only the window is affected. With no
// path set, the page has to find datamodel.xml in the current folder.
TEST_F(CardTab, WithoutTheSettingTheDataModelFileComesFromTheWorkingFolder)
{
    gscinit::CDataModelSet models(CARDSPACE_DATAMODEL);
    gscinit::CGSCCardProfile profile;
    PersonalisedGscisCard(models, profile);
    PutText(kUserKey, "DataModel", "");
    const auto folder = videvov::testing::CurrentRoot() / "work";
    std::filesystem::create_directories(folder);
    // Copied before the folder changes, so that a relative source path would still be found.
    std::filesystem::copy_file(CARDSPACE_DATAMODEL, folder / "datamodel.xml");
    const auto before = std::filesystem::current_path();
    std::filesystem::current_path(folder);
    Start();
    Connect(kPin);
    // The current folder belongs to the whole process, so it is put back before the checks. This
    // line is reached after a failed login too, because the ASSERT in Connect returns here.
    std::filesystem::current_path(before);
    EXPECT_EQ(Page().DataModelBox->text(), "Card Tab Test Model");
    EXPECT_TRUE(Page().Model().IsDataModelObject("02FE"));
}

// Runs two cards through the same page code: first one for which the window has no GscCard, then a
// GSC-IS card in a new window. The "GSC Data" tab has to go with the first and be there with the
// second.
TEST_F(CardTab, CardWithoutGscisObjectShowsGraphsAloneThenAGscisCardBringsGscDataBack)
{
    iop::testing::AddSimulatedCard(cardsim::PersonalisedAppletCard(0x0101));
    ImplGscisZephMainWin& window = Start();
    m_pins.push_back("1234");
    window.MainWin_CnxnPushBtn->click();
    ASSERT_TRUE(window.IsLoggedIn());
    // Logged in, yet without a GSC card object: this is the state that leaves the "Graphs" tab
    // alone.
    EXPECT_EQ(window.GscCard(), nullptr);
    EXPECT_EQ(TabTexts(), QStringList({"Graphs"}));
    EXPECT_NE(Page().ObjectCountChart(), nullptr);
    EXPECT_NE(Page().PrivateSpaceChart(), nullptr);
    EXPECT_TRUE(Page().PrivateSpaceChart()->footer()->text().endsWith("%)"));
    window.MainWin_TabWidget->setCurrentWidget(window.MainWin_PageCard);
    QApplication::processEvents();
    Save(window, "ksv-card-pki-only.png");
    // The same button connects and disconnects, so a click while connected ends the connection.
    window.MainWin_CnxnPushBtn->click();
    EXPECT_FALSE(window.IsConnected());

    // Disconnecting twice releases nothing twice and leaves "Not Connected".
    Page().cardStateChanged(nullptr, nullptr);
    EXPECT_EQ(Page().ObjectCountChart(), nullptr);
    EXPECT_EQ(Page().GscDataChart(), nullptr);
    EXPECT_EQ(Page().ChartStack->visibleId(), 1);
    EXPECT_TRUE(Page().CardLabelBox->text().isEmpty());

    // The first window is closed before the next card is put in the reader and personalised there,
    // and before Start builds another application.
    m_app.reset();
    gscinit::CDataModelSet models(CARDSPACE_DATAMODEL);
    gscinit::CGSCCardProfile profile;
    PersonalisedGscisCard(models, profile);
    Start();
    Connect(kPin);
    EXPECT_EQ(TabTexts(), QStringList({"Graphs", "GSC Data"}));
}

// The graph charts' faces are fitted when the charts are first made, not
// while the window builds: each chart made, at the first connection and
// again after a reconnection, draws with them.
TEST_F(CardTab, GraphChartsDrawTheFittedFacesAtEachConnection)
{
    // Gives the expected face as text, built the same way for the axis labels at 9 points and for
    // titles and footers at 10, so that the comparison does not depend on the fonts installed.
    auto fitted = [](int points) {
        QFont font("Default", points);
        font.setWeight(QFont::Normal);
        return qtapp::FitFont(font).toString().toStdString();
    };
    auto text = [](const QFont& font) { return font.toString().toStdString(); };
    iop::testing::AddSimulatedCard(cardsim::PersonalisedAppletCard(0x0101));
    ImplGscisZephMainWin& window = Start();
    // The second pass finds charts made anew, since the click at the end of the first disconnects.
    // The chart pointers are for that reason fetched inside the loop and not kept across it.
    for (const char* connection : {"first", "again"}) {
        SCOPED_TRACE(connection);
        m_pins.push_back("1234");
        window.MainWin_CnxnPushBtn->click();
        ASSERT_TRUE(window.IsLoggedIn());
        ksvchart::CChartWidget* bars = Page().ObjectCountChart();
        ASSERT_NE(bars, nullptr);
        const QList<QAbstractAxis*> axes = bars->chart()->axes();
        ASSERT_EQ(axes.size(), 2);
        for (QAbstractAxis* axis : axes)
            EXPECT_EQ(text(axis->labelsFont()), fitted(9)) << axis->orientation();
        for (ksvchart::CChartWidget* pie : {Page().PrivateSpaceChart(), Page().PublicSpaceChart()}) {
            ASSERT_NE(pie, nullptr);
            EXPECT_EQ(text(pie->chart()->titleFont()), fitted(10)) << pie->objectName().toStdString();
            EXPECT_EQ(text(pie->footer()->font()), fitted(10)) << pie->objectName().toStdString();
        }
        window.MainWin_CnxnPushBtn->click();
        ASSERT_FALSE(window.IsConnected());
    }
}

// A GSC card whose capability container cannot be found still connects and logs in, but its data
// is not loaded: no GSC chart, no data model name, and the feature boxes stay hidden.
TEST_F(CardTab, LoadCardFalseLeavesTheFlagsHiddenAndTheBarWhereItWas)
{
    // The standard card without its capability container.
    const auto image = iop::testing::AddSimulatedCard(cardsim::CGscisEdgeCard());
    cardsim::CCardImage edited = cardsim::CCardImage::Load(image);
    // Drops the lines of the card image that define container DB00, in either letter case. The
    // image is saved back before Start, so the window meets the edited card.
    std::erase_if(edited.lines, [](const cardsim::CImageLine& line) {
        return line.Keyword() == "container" && QString::fromStdString(line.Arg(0)).compare("DB00", Qt::CaseInsensitive) == 0;
    });
    edited.Save(image);
    ImplGscisZephMainWin& window = Start();
    std::vector<int> progress;
    QObject::connect(window.MainWinProgress, &QProgressBar::valueChanged, [&](int value) { progress.push_back(value); });
    Connect("12345678");
    ASSERT_NE(window.GscCard(), nullptr);
    EXPECT_EQ(Page().GscDataChart(), nullptr);
    for (QCheckBox* box : {Page().checkBoxCAPI, Page().checkBoxGenKeys, Page().checkBoxP11, Page().checkBoxProtectMode})
        EXPECT_TRUE(box->isHidden());
    EXPECT_TRUE(Page().DataModelBox->text().isEmpty());
    ASSERT_FALSE(progress.empty());
    // The first step, from 100 to 110, is the last value recorded. A later reset sends no
    // valueChanged and so adds nothing to the list.
    EXPECT_EQ(progress.back(), 100 + 10) << "loading started, then the card had no container; the window resets the bar";
}

// Checks the limit in bytes, not characters, with a letter that takes two bytes in UTF-8. The
// setting 3 makes the label editable; it is written before Start.
TEST_F(CardTab, LabelLengthInUtf8Bytes)
{
    PutDword(kUserKey + "\\CardTab", "ChangeCardLabel", 3);
    gscinit::CDataModelSet models(CARDSPACE_DATAMODEL);
    gscinit::CGSCCardProfile profile;
    PersonalisedGscisCard(models, profile);
    Start();
    Connect(kPin);
    QLineEdit* box = Page().CardLabelBox;
    EXPECT_FALSE(box->isReadOnly());
    EXPECT_TRUE(Page().pushButtonUpdateLabel->isEnabled());
    // The card keeps the label in a 32-byte area with its NUL: 31 bytes at most.
    const QString fits = QString(15, QChar(0x00E9)) + "a"; // 31 bytes
    box->setText(fits);
    EXPECT_TRUE(m_boxes.empty());
    // 15 two-byte letters and "a" make 30 + 1 = 31 bytes and pass. The added "b" makes 32, which
    // brings one warning and puts the former text back in the box.
    box->setText(fits + "b");
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(m_boxes[0].first, "The card label cannot contain more than 31 bytes, please use a shorter label.");
    EXPECT_EQ(m_boxes[0].second, mkWarning);
    EXPECT_EQ(box->text(), fits);

    m_boxes.clear();
    box->setText(fits); // the longest label the page takes, the card takes too
    Page().pushButtonUpdateLabel->click();
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(m_boxes[0].first, " Card label updated successfully.");
    EXPECT_EQ(m_boxes[0].second, mkNone);
    // The remembered label follows a successful write, and the check for an unchanged text rests
    // on it.
    EXPECT_EQ(Page().RememberedLabel(), fits);
    m_boxes.clear();
    // Emits the signal by name, as if Enter had been pressed in the box.
    QMetaObject::invokeMethod(box, "returnPressed");
    EXPECT_TRUE(m_boxes.empty()) << "an unchanged text is not written again";
}

// A failed write must not change the remembered label. If it did, the new text would count as
// already written and a second try would do nothing.
TEST_F(CardTab, AFailedLabelWriteCanBeRetried)
{
    PutDword(kUserKey + "\\CardTab", "ChangeCardLabel", 3);
    gscinit::CDataModelSet models(CARDSPACE_DATAMODEL);
    gscinit::CGSCCardProfile profile;
    PersonalisedGscisCard(models, profile);
    Start();
    Connect(kPin);
    Page().CardLabelBox->setText("Second label");
    // The card is taken out while the window still holds its connection, so the write fails at the
    // card and not at a check of the text.
    iop::CSimulatedReaders::RemoveCard(iop::testing::kReader);
    Page().pushButtonUpdateLabel->click();
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(m_boxes[0].second, mkCritical);
    EXPECT_TRUE(m_boxes[0].first.startsWith("Unable to update card label: "));
    EXPECT_EQ(Page().RememberedLabel(), "Card tab test") << "the card still has its old label";
    iop::CSimulatedReaders::InsertCard(iop::testing::kReader);
    m_boxes.clear();
    Page().pushButtonUpdateLabel->click();
    ASSERT_FALSE(m_boxes.empty());
    // The retry may succeed or fail after the reinsertion. Either is accepted as long as it was
    // tried and the box is no warning; the remembered label then has to match the outcome, new
    // text after mkNone and old text otherwise.
    EXPECT_NE(m_boxes.back().second, mkWarning);
    EXPECT_EQ(Page().RememberedLabel(), m_boxes.back().second == mkNone ? "Second label" : "Card tab test");
}

TEST_F(CardTab, LabelChangeOffWritesNothingAndWarnsOfNothing)
{
    // Both values make the box read-only and disable the button; 0 also hides the button, while 2
    // leaves it in view.
    for (DWORD setting : {0u, 2u}) {
        SCOPED_TRACE(setting);
        PutDword(kUserKey + "\\CardTab", "ChangeCardLabel", setting);
        gscinit::CDataModelSet models(CARDSPACE_DATAMODEL);
        gscinit::CGSCCardProfile profile;
        PersonalisedGscisCard(models, profile);
        Start();
        Connect(kPin);
        m_boxes.clear();
        QLineEdit* box = Page().CardLabelBox;
        EXPECT_TRUE(box->isReadOnly());
        EXPECT_FALSE(Page().pushButtonUpdateLabel->isEnabled());
        EXPECT_EQ(Page().pushButtonUpdateLabel->isHidden(), setting == 0);
        // 20 two-byte letters are 40 bytes, well over the limit of 31, so a length check would
        // warn here if it ran. setText works on a read-only box, which holds back only the user's
        // typing.
        box->setText(QString(20, QChar(0x00E9)));
        QMetaObject::invokeMethod(box, "returnPressed");
        EXPECT_TRUE(m_boxes.empty());
        EXPECT_EQ(Page().RememberedLabel(), "Card tab test");
        // Closed in each pass, so that the next one makes its card and window from the start.
        m_app.reset();
    }
}

// The header's feature flags as the profile set them, read by the card library.
TEST_F(CardTab, FeatureFlagsShowAsTheProfileSetThem)
{
    // Each flag is on in at least one row and off in another, and no two flags have the same
    // pattern over the three rows. A box wired to the wrong flag would therefore differ in some
    // row.
    const struct {
        bool cryptoApi, pkcs11, protectedMode, keysOnCard;
    } cases[] = {{true, true, false, false}, {false, false, true, true}, {true, false, true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.cryptoApi << c.pkcs11 << c.protectedMode << c.keysOnCard);
        gscinit::CDataModelSet models(CARDSPACE_DATAMODEL);
        gscinit::CGSCCardProfile profile;
        profile.cryptoApiEnabled = c.cryptoApi;
        profile.pkcs11Enabled = c.pkcs11;
        profile.protectedMode = c.protectedMode;
        profile.keysOnCard = c.keysOnCard;
        PersonalisedGscisCard(models, profile);
        Start();
        Connect(kPin);
        ASSERT_TRUE(m_boxes.empty()) << m_boxes.front().first.toStdString();
        CardSpaceDisplay& page = Page();
        EXPECT_EQ(page.checkBoxCAPI->isChecked(), c.cryptoApi);
        EXPECT_EQ(page.checkBoxP11->isChecked(), c.pkcs11);
        EXPECT_EQ(page.checkBoxProtectMode->isChecked(), c.protectedMode);
        EXPECT_EQ(page.checkBoxGenKeys->isChecked(), c.keysOnCard);
        m_app.reset();
    }
}

} // namespace


// A container whose signature key pair holds a key generated on the card and
// its public key, and one data object, put on the card in the test reader.
void AddKeyPairAndDataObject(const cardsim::Bytes& pin)
{
    cci::CCardHandle card(iop::testing::kReader);
    // The PIN is verified before anything is created on the card.
    card->Pin(0)->Verify(scu::SecureBytes(pin.data(), pin.size()));
    cci::CContainerHandle container(card, 1);
    container->SetName("Counted");
    cci::CPrivateKeyHandle key(card, 2);
    key->SetSign(true);
    const scu::Blob exponent = {0x01, 0x00, 0x01};
    // The call returns the modulus, which is needed below to fill the public key object; the
    // exponent bytes are 65537, high byte first.
    const scu::Blob modulus = key->GenerateKeyPair(3, exponent);
    cci::CPublicKeyHandle publicKey(card, 1);
    cci::CRsaPublicKeyValue value;
    value.Assign(modulus.data(), modulus.size(), exponent.data(), exponent.size());
    publicKey->SetKeyValue(value);
    publicKey->SetVerify(true);
    // The pair belongs to the container; setting both keys on it is what ties the two key objects
    // to "Counted".
    cci::CKeyPairHandle pair = container->SignatureKeyPair();
    pair->SetPrivateKey(key);
    pair->SetPublicKey(publicKey);
    cci::CDataObjectHandle data(card, 1);
    data->SetLabel("counted data");
    data->SetApplication("card tab test");
}

// The bars of the object-count chart as drawn: their values, and whether the
// bar's colour shows halfway up each bar that is not 0.
struct DrawnBars {
    std::vector<double> values;
    // Stays 0 when the chart has no vertical value axis.
    double axisMax = 0;
    std::vector<int> hidden; // bars whose middle does not show the bar colour
};

// Reads the bars back from the chart and then from its picture, so that a bar with the right value
// that is covered, cut off or not painted is noticed too.
DrawnBars Drawn(ksvchart::CChartWidget& widget, const QColor& color)
{
    DrawnBars drawn;
    QChart* chart = widget.chart();
    QBarSeries* series = nullptr;
    for (QAbstractSeries* s : chart->series())
        series = series ? series : qobject_cast<QBarSeries*>(s);
    // Without a bar series of exactly one set the result stays empty, and the caller's comparison
    // of the values fails.
    if (!series || series->count() != 1)
        return drawn;
    QBarSet* set = series->barSets().front();
    for (int i = 0; i < set->count(); ++i)
        drawn.values.push_back(set->at(i));
    for (QAbstractAxis* axis : chart->axes(Qt::Vertical))
        if (auto* values = qobject_cast<QValueAxis*>(axis))
            drawn.axisMax = values->max();
    const QImage picture = widget.view()->grab().toImage();
    const QRectF plot = chart->plotArea();
    for (int i = 0; i < set->count(); ++i) {
        if (set->at(i) == 0)
            continue;
        // The point probed is half the bar's height at its category: a bar of value 1 at index 3
        // is looked up at (3, 0.5). It goes from series values to the chart, on to the scene, and
        // then to a pixel of the view.
        const QPointF inChart = chart->mapToPosition(QPointF(i, set->at(i) / 2), series);
        const QPoint inView = widget.view()->mapFromScene(chart->mapToScene(inChart));
        // The order matters: pixelColor is asked only for a point inside the picture. The colour
        // has to match exactly.
        if (!plot.contains(inChart) || !picture.rect().contains(inView) || picture.pixelColor(inView) != color)
            drawn.hidden.push_back(i);
    }
    return drawn;
}

// Compares three things for each card format: the expected counts, the window's own listing, and
// the bars as drawn, both after connecting and after a refresh.
TEST_F(CardTab, ObjectCountBarsShowTheListedObjectsOfEachFormat)
{
    struct Case {
        const char* format;
        std::function<void()> insert;
        std::string pin;
        std::vector<double> bars; // public keys, private keys, certificates, data objects, containers
        const char* picture;
    };
    const Case cases[] = {
        {"applet card personalised by the tool",
         [] {
             const auto image = videvov::testing::CurrentRoot() / "demo.img";
             // The image is made by running the personalising tool as a separate process, and is
             // put in the reader once the tool has ended with 0.
             ASSERT_EQ(0, std::system((std::string(VRL_PERSONALISE) + " " + image.string() + " >/dev/null 2>&1").c_str()));
             iop::CSimulatedReaders::Add(iop::testing::kReader, image);
         },
         "1234", {1, 1, 1, 0, 1}, "ksv-card-counts-applet.png"},
        {"file-system card",
         [] {
             iop::testing::AddSimulatedCard(fscards::NativeCard());
             AddKeyPairAndDataObject(iop::testing::kChv1);
         },
         "1234", {1, 1, 0, 1, 1}, "ksv-card-counts-file.png"},
        {"GSC-IS card",
         [] {
             gscinit::CDataModelSet models(CARDSPACE_DATAMODEL);
             gscinit::CGSCCardProfile profile;
             PersonalisedGscisCard(models, profile);
             // The expected bars are just what this call adds; the two PKI containers from the
             // profile do not raise them.
             AddKeyPairAndDataObject(cardsim::Bytes(kPin.begin(), kPin.end()));
         },
         kPin, {1, 1, 0, 1, 1}, "ksv-card-counts-gscis.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        // The last window is closed before insert changes the card in the reader, as some of the
        // insert functions open the card themselves.
        m_app.reset();
        c.insert();
        ImplGscisZephMainWin& window = Start();
        // The person waits on the Card tab, connects, and later refreshes.
        window.MainWin_TabWidget->setCurrentWidget(window.MainWin_PageCard);
        QApplication::processEvents();
        Connect(c.pin);
        for (bool refreshed : {false, true}) {
            SCOPED_TRACE(refreshed ? "refreshed" : "connected");
            if (refreshed) {
                // A refresh logs in again and so needs a PIN of its own in the queue.
                m_pins.push_back(c.pin);
                window.findChild<QPushButton*>("MainWin_RefreshPushButton")->click();
                ASSERT_TRUE(window.IsLoggedIn());
                window.MainWin_TabWidget->setCurrentWidget(window.MainWin_PageCard);
                QApplication::processEvents();
            }
            const auto listed = window.ObjectCounts(); // containers, data objects, certificates, private, public
            // ObjectCounts lists from containers to public keys and the chart runs the other way,
            // so index 4 is the first bar and index 0 the last.
            EXPECT_EQ(c.bars, std::vector<double>({double(listed[4]), double(listed[3]), double(listed[2]),
                                                   double(listed[1]), double(listed[0])}))
                << "the Digital IDs listing";
            ksvchart::CChartWidget* chart = Page().ObjectCountChart();
            ASSERT_NE(chart, nullptr);
            EXPECT_TRUE(chart->isVisible());
            EXPECT_GT(chart->height(), 100);
            EXPECT_TRUE(Page().tabGraphs->rect().contains(chart->geometry()));
            const DrawnBars drawn = Drawn(*chart, Page().ObjectCountParams().DataColor(0));
            EXPECT_EQ(drawn.values, c.bars);
            // With an axis shorter than the largest bar, that bar would be cut off.
            EXPECT_GE(drawn.axisMax, *std::max_element(c.bars.begin(), c.bars.end()));
            EXPECT_EQ(drawn.hidden, std::vector<int>());
        }
        Save(window, c.picture);
    }
}
