/*
 * Shows how a smart card's memory is used: a pie of the whole card, a bar chart of object counts,
 * two pies for private and public space, and an editable card label. cardStateChanged drives it:
 * with a GSC card it has the model load the card while ReportEvent moves the progress bar, then
 * builds the GSC pie and the graphs; without one it builds the graphs alone. A click on a pie
 * piece comes back through dataClicked, which opens a message or fills the one shared details
 * dialog with a table or buffer charts. Chart widgets are deleted before the tables they were made
 * from.
 */
#include "CardSpaceDisplay.h"

#include "AboutDlg.h"
#include "Helpers.h"
#include "MainWin.h"

#include "gscp/GscCard.h"
#include "pkv/pkv.h"
#include "qtapp/Font.h"

#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>

#include <cmath>

namespace {

constexpr int kMaxLabelBytes = 31; // the header's 32-byte label area ends with a NUL
const QColor kStackBackground(247, 248, 242);

// The hook is a function-local static, so it is created on first use and shared by all instances.
// While it is empty, RunModal runs dialogs the normal way.
CardSpaceDisplay::ModalHook& Hook()
{
    static CardSpaceDisplay::ModalHook hook;
    return hook;
}

// The last label text that fit, one for the program.
QString& LastAcceptedLabel()
{
    static QString text;
    return text;
}

// The charts' face at the size, narrowed as the forms' font is.
QFont DefaultFont(int points)
{
    QFont font("Default", points);
    font.setWeight(QFont::Normal);
    return qtapp::FitFont(font);
}

// QRect built from two points includes both corners, so callers pass the last pixel, not the
// width: Corners(0, 0, 99, 49) is 100 by 50.
QRect Corners(int left, int top, int right, int bottom) { return QRect(QPoint(left, top), QPoint(right, bottom)); }

// Clears the flags that let a user edit or tick the cell. The table takes ownership of the item
// once it is set there.
QTableWidgetItem* Fixed(const QString& text)
{
    auto* item = new QTableWidgetItem(text);
    item->setFlags(item->flags() & ~(Qt::ItemIsEditable | Qt::ItemIsUserCheckable));
    return item;
}

// Puts back the checkable flag that Fixed removed, so the box is drawn. The cell stays uneditable,
// and SelectAllRowsAndDisable later stops clicks from changing the tick.
QTableWidgetItem* Check(const QString& text, bool checked)
{
    QTableWidgetItem* item = Fixed(text);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
    return item;
}

QTableWidget* DetailsTable(QWidget* parent, int rows, const QStringList& headers)
{
    auto* table = new QTableWidget(rows, static_cast<int>(headers.size()), parent);
    table->setHorizontalHeaderLabels(headers);
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    table->verticalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // SelectAllRowsAndDisable depends on this mode: with single selection each selectRow call
    // would replace the row chosen before it.
    table->setSelectionMode(QAbstractItemView::MultiSelection);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    return table;
}

// Call this after the rows exist, since it walks the current row count. The table is then for
// reading, as a disabled widget takes no clicks or keys.
void SelectAllRowsAndDisable(QTableWidget* table)
{
    for (int row = 0; row < table->rowCount(); ++row)
        table->selectRow(row);
    table->setEnabled(false);
}

} // namespace

// The order matters: the label box is connected first, because ApplySettings may cut those
// connections again. The progress and status bars belong to the caller, and the progress bar may
// be null.
CardSpaceDisplay::CardSpaceDisplay(QWidget* parent, QProgressBar* progress, QStatusBar* status, const char* name,
                                   bool modal, Qt::WindowFlags flags)
    : CardSpaceDisplayBase(parent, name ? name : "CardSpaceDisplay", modal, flags), m_progress(progress),
      m_status(status)
{
    // An embedded page, not a window of its own.
    if (parent)
        setWindowFlags(windowFlags() & ~Qt::WindowType_Mask);
    // A tab page takes its size when it shows; its charts follow.
    tabGraphs->installEventFilter(this);
    tabGscData->installEventFilter(this);
    // The GSC data chart's parameters.
    m_gscParams.type = ksvchart::ChartType::Pie;
    m_gscParams.legend = true;
    m_gscParams.footer = tr("Click on the pie pieces for more details.");
    m_gscParams.threeDPies = true;
    m_gscParams.threeDPieHeight = 25;
    m_gscParams.explode = true;
    m_gscParams.explodeFactor = 0.1;
    m_gscParams.pieStart = 270;
    m_gscParams.dataValueTexts = true;
    // The keys are the pie's columns, in the order BuildGscDataChart fills them: 0 is the card OS
    // and 7 the free space.
    m_gscParams.dataColors = {{0, QColor(255, 102, 0)},  {1, QColor(255, 204, 0)}, {2, QColor(136, 170, 17)},
                              {3, QColor(0, 51, 102)},   {4, QColor(51, 102, 204)}, {5, QColor(102, 102, 102)},
                              {6, QColor(9, 255, 51)},   {7, QColor(255, 255, 255)}};
    m_gscParams.frameBackground = palette().color(QPalette::Window);

    connect(pushButtonUpdateLabel, &QPushButton::clicked, this, &CardSpaceDisplay::updateLabelClicked);
    connect(CardLabelBox, &QLineEdit::returnPressed, this, &CardSpaceDisplay::updateLabelClicked);
    connect(CardLabelBox, &QLineEdit::textChanged, this, &CardSpaceDisplay::onCardLabelTextChanged);

    ApplySettings();
    InitCharts();
}

// The chart tables are members, so they would be destroyed before the base class deletes the child
// widgets. Releasing the charts here keeps each widget from outliving its table.
CardSpaceDisplay::~CardSpaceDisplay()
{
    ReleaseGscChart();
    ReleaseGraphCharts();
}

// Replaces the hook for the whole program, not for one page. Passing an empty hook brings back the
// normal modal loop.
void CardSpaceDisplay::SetModalHook(ModalHook hook) { Hook() = std::move(hook); }

// Reads the per-style settings and turns them into widget states. Whether the label may be changed
// ends up in m_labelChange, which cardStateChanged consults each time a card arrives.
void CardSpaceDisplay::ApplySettings()
{
    const QString key = SettingsKey();
    const int style = ReadInterfaceStyle(key);
    switch (GetCardTabSetting(key, "ChangeCardLabel", style)) {
    case 0:
        pushButtonUpdateLabel->hide();
        m_labelChange = false;
        break;
    case 1:
        m_labelChange = CardLabelBox->isEnabled();
        // Setting 1 leaves the decision to the state the form gave the box, so no widget is
        // altered here.
        break;
    case 2:
        pushButtonUpdateLabel->setEnabled(false);
        CardLabelBox->setReadOnly(true);
        m_labelChange = false;
        break;
    default:
        m_labelChange = true;
        break;
    }
    // Drops both the Return key and the text-changed connection. Without the latter, a label that
    // cardStateChanged puts in the box is not measured against the byte limit.
    if (!m_labelChange)
        disconnect(CardLabelBox, nullptr, this, nullptr);
    // Whatever the setting, editing is closed until a card is present; cardStateChanged opens it
    // again if m_labelChange allows.
    pushButtonUpdateLabel->setEnabled(false);
    CardLabelBox->setReadOnly(true);

    // Values other than 0, 2 and 3 leave the two widgets as the form made them.
    switch (GetCardTabSetting(key, "CardDataModel", style)) {
    case 0:
        CardDataModaltext->hide();
        DataModelBox->hide();
        break;
    case 2:
        CardDataModaltext->setEnabled(false);
        DataModelBox->setEnabled(false);
        break;
    case 3:
        CardDataModaltext->setEnabled(true);
        DataModelBox->setEnabled(true);
        break;
    default:
        break;
    }
    if (GetCardTabSetting(key, "ChartArea", style) == 0)
        ChartStack->hide();
    QCheckBox* const boxes[] = {checkBoxCAPI, checkBoxGenKeys, checkBoxP11, checkBoxProtectMode};
    const DWORD flags = GetCardTabSetting(key, "CheckBoxes", style);
    for (QCheckBox* box : boxes) {
        if (flags == 0)
            box->hide();
        else if (flags == 2)
            box->setEnabled(false);
        else if (flags == 3)
            box->setEnabled(true);
    }
}

// Sets the parts of the chart parameters that do not depend on a card. The axis end and step, pie
// start, pie height and footers are filled in by UpdateFlagsAndSpaceCharts, and the fonts by
// SetChartFonts.
void CardSpaceDisplay::InitCharts()
{
    m_objectParams.type = ksvchart::ChartType::Bar;
    m_objectParams.frameBackground = kStackBackground;
    m_objectParams.bottomAxis.visible = true;
    m_objectParams.bottomAxis.lineColor = Qt::black;
    m_objectParams.bottomAxis.gridLines = false;
    // These names follow the order of m_figures.counts, which SetObjectCounts fills; change both
    // together or the bars get the wrong names.
    m_objectParams.bottomAxis.labelTexts = {tr("PubKeys"), tr("PriKeys"), tr("Certs"), tr("DataObjs"), tr("Conts")};
    m_leftAxis.gridLines = true;
    m_leftAxis.lineColor = Qt::black;
    m_leftAxis.valuesAutomatic = false;
    m_leftAxis.valueStart = 0;

    for (ksvchart::CChartParams* params : {&m_privateParams, &m_publicParams}) {
        params->type = ksvchart::ChartType::Pie;
        params->frameBackground = kStackBackground;
        params->threeDPies = true;
        params->explode = false;
        params->dataColors = {{0, Qt::red}};
    }
    m_privateParams.header = tr("Private Space");
    m_privateParams.explodeFactor = 0;
    m_publicParams.header = "Public Space";
    m_publicParams.explodeFactor = 0.1;
}

// Fitting the faces loads fonts: done when the first graph charts are made,
// not while the window builds.
void CardSpaceDisplay::SetChartFonts()
{
    // The flag makes repeated calls free, as UpdateFlagsAndSpaceCharts calls this on every
    // rebuild.
    if (m_chartFontsSet)
        return;
    m_objectParams.bottomAxis.labelFont = DefaultFont(9);
    m_objectParams.bottomAxis.labelFontSet = true;
    m_leftAxis.labelFont = DefaultFont(9);
    m_leftAxis.labelFontSet = true;
    for (ksvchart::CChartParams* params : {&m_privateParams, &m_publicParams}) {
        params->headerFooterFont = DefaultFont(10);
        params->headerFooterFontSet = true;
    }
    m_chartFontsSet = true;
}

// Stores the counts without drawing anything. They appear at the next UpdateFlagsAndSpaceCharts,
// and Reset sets them back to zero.
void CardSpaceDisplay::SetObjectCounts(unsigned publicKeys, unsigned privateKeys, unsigned certificates,
                                       unsigned dataObjects, unsigned containers)
{
    m_figures.counts[0] = publicKeys;
    m_figures.counts[1] = privateKeys;
    m_figures.counts[2] = certificates;
    m_figures.counts[3] = dataObjects;
    m_figures.counts[4] = containers;
}

// Shares out the 70 points that remain after the 10 for loading and the 20 for object reading. The
// division drops the remainder: 8 steps give 8 points each, 64 in all, and more than 70 steps give
// 0. A count of zero or less also gives 0.
void CardSpaceDisplay::SetStepCount(int count) { m_progressStep = count > 0 ? 70 / count : 0; }

// Keeps a running total and copies it to the bar, if there is one. A code other than the two named
// ones counts as one step of the current size.
void CardSpaceDisplay::ReportEvent(int code)
{
    if (code == evLoadingStarted) {
        m_progressStep = 10;
        m_progressValue += 10;
    } else if (code == evObjectReadingStarted) {
        m_progressValue += 20;
        if (m_progress)
            m_progress->setValue(m_progressValue);
        // This overwrites the step, so a SetStepCount call must come after this event to have an
        // effect.
        m_progressStep = 10;
    } else {
        m_progressValue += m_progressStep;
    }
    if (m_progress)
        m_progress->setValue(m_progressValue);
}

// Takes the new card state and rebuilds the page. The pointers are kept after the call and not
// deleted here, so the cards must live until others, or null, are passed. The pkv card decides: if
// it is null the page is cleared, even when a GSC card was given.
void CardSpaceDisplay::cardStateChanged(gscp::CGscCard* pGscCard, pkv::CCard* pPkvCard)
{
    m_gscCard = pGscCard;
    m_pkiCard = pPkvCard;
    QCheckBox* const boxes[] = {checkBoxCAPI, checkBoxGenKeys, checkBoxP11, checkBoxProtectMode};
    if (!m_pkiCard) {
        const int gscIndex = cardTabWidget->indexOf(tabGscData);
        // removeTab takes the page out of the tab widget but does not delete it, so tabGscData can
        // be inserted again for a later card.
        if (gscIndex >= 0)
            cardTabWidget->removeTab(gscIndex);
        ReleaseGscChart();
        for (QCheckBox* box : boxes) {
            box->setChecked(false);
            box->hide();
        }
        // Page 1 of the stack is raised when there is no card, page 0 when charts are to be shown.
        ChartStack->raiseWidget(1);
        ChartStack->repaint();
        ReleaseGraphCharts();
        Reset();
        return;
    }
    try {
        if (m_gscCard) {
            if (cardTabWidget->indexOf(tabGscData) < 0) {
                // Both tabs are inserted at index 1, the GSC page last, which pushes Graphs to
                // index 2. The Graphs tab is taken out first so that it is not left at its old
                // place.
                cardTabWidget->removeTab(cardTabWidget->indexOf(tabGraphs));
                cardTabWidget->insertTab(1, tabGraphs, tr("Graphs"));
                cardTabWidget->insertTab(1, tabGscData, tr("GSC Data"));
            }
            for (QCheckBox* box : boxes) {
                box->setChecked(false);
                box->hide();
            }
            // Counting goes on from what the bar already shows, so progress made before this call
            // is not lost.
            m_progressValue = m_progress ? m_progress->value() : 0;
            m_progressStep = 10;
            if (m_progress)
                m_progress->setValue(m_progressValue);
            ChartStack->raiseWidget(0);
            ChartStack->repaint();
            // Passes this page to the model; the data it loads must be complete before
            // BuildGscDataChart reads its object maps.
            if (!m_model.LoadCard(*m_gscCard, this))
                return;
            DataModelBox->setText(m_model.m_dataModelName);
            if (m_progress)
                m_progress->setValue(100);
            BuildGscDataChart();
            if (m_progress)
                m_progress->reset();
        } else {
            ChartStack->raiseWidget(0);
            ChartStack->repaint();
            UpdateFlagsAndSpaceCharts();
        }
        pushButtonUpdateLabel->setEnabled(m_labelChange);
        CardLabelBox->setReadOnly(!m_labelChange);
        // The label is remembered before it goes into the box, so pressing Return on the unchanged
        // text makes updateLabelClicked return without writing to the card.
        m_rememberedLabel = QString::fromUtf8(m_pkiCard->getCardLabel());
        CardLabelBox->setText(m_rememberedLabel);
    } catch (...) {
        // Reading the card may throw at any step above. The exception ends here, and the label,
        // data model name and figures are emptied.
        Reset();
    }
}

// Clears figures and text but leaves the charts alone; the branch without a card releases those
// itself before it calls this.
void CardSpaceDisplay::Reset()
{
    m_figures = SpaceFigures();
    m_slices = SliceTotals();
    pushButtonUpdateLabel->setEnabled(false);
    CardLabelBox->setReadOnly(true);
    CardLabelBox->clear();
    DataModelBox->clear();
}

void CardSpaceDisplay::onCardLabelTextChanged(const QString& text)
{
    // The limit is on UTF-8 bytes, not characters: 31 ASCII letters fit, but 16 letters of two
    // bytes each make 32 and are refused.
    if (text.toUtf8().size() <= kMaxLabelBytes) {
        LastAcceptedLabel() = text;
        return;
    }
    ShowErrMsgBox(tr("The card label cannot contain more than %1 bytes, please use a shorter label.").arg(kMaxLabelBytes),
                  mkWarning, this);
    // setText raises the same signal and enters this method again. The restored text was accepted
    // before, so the inner call takes the first branch and the recursion stops.
    CardLabelBox->setText(LastAcceptedLabel());
}

// Serves both the button and the Return key. Text equal to the remembered label is not sent, which
// spares the card a needless write.
void CardSpaceDisplay::updateLabelClicked()
{
    const QString text = CardLabelBox->text();
    if (text == m_rememberedLabel)
        return;
    const QString previous = m_rememberedLabel;
    m_rememberedLabel = text;
    if (!m_pkiCard)
        return;
    try {
        const QByteArray bytes = text.toUtf8();
        // The byte count is passed along with the data, in the same UTF-8 form that
        // onCardLabelTextChanged measures.
        m_pkiCard->setCardLabel(scu::stringEx(bytes.constData(), static_cast<std::size_t>(bytes.size())));
        ShowErrMsgBox(tr(" Card label updated successfully."), mkNone, this);
    } catch (const scu::Exception& error) {
        // The card keeps its old label: so does the page, and the same text can be sent again.
        m_rememberedLabel = previous;
        ShowErrMsgBox(tr("Unable to update card label: ") + AnsiToQString(error.DescriptionA()), mkCritical, this);
    } catch (...) {
        m_rememberedLabel = previous;
        ShowErrMsgBox(tr("Unable to update card label: ") + tr("Unknown error"), mkCritical, this);
    }
}

// Gives the top of the bar chart's axis: the largest count, raised to a multiple of 5 so that five
// equal whole steps reach it. Counts of 3, 12, 4, 0 and 1 give 15, hence a step of 3. If all are
// zero the result is 0.
unsigned CardSpaceDisplay::MaxObjectCount(const unsigned counts[5])
{
    unsigned largest = 0;
    for (int i = 0; i < 5; ++i)
        largest = std::max(largest, counts[i]);
    while (largest % 5)
        ++largest;
    return largest;
}

QString CardSpaceDisplay::SliceLabel(const QString& name, std::uint32_t value, std::uint32_t total)
{
    // The product is 32-bit, so it is exact for values up to 42,949,672 bytes. For example 16384
    // of 65536 gives 1638400 / 65536, shown as 25.0%.
    const std::uint32_t hundredfold = value * 100u;
    const double percent = static_cast<double>(hundredfold) / static_cast<double>(total);
    return name + " ( " + QString::number(percent, 'f', 1) + "% )";
}

// Rounds to the nearest whole percent, halves upwards: 5 of 8 is 62.5 and gives 63, 1 of 3 gives
// 33. A maximum of zero, which also stands for space that could not be read, gives 0 and avoids
// the division.
int CardSpaceDisplay::UsedPercent(std::int32_t used, std::int32_t maximum)
{
    if (maximum == 0)
        return 0;
    const double p = static_cast<double>(used) / static_cast<double>(maximum) * 100.0;
    const double whole = std::trunc(p);
    return static_cast<int>(whole) + (p - whole >= 0.5 ? 1 : 0);
}

// Takes the used share's angle, 3.6 degrees per percent, from 180 and brings the result into 0 to
// 359. At 25 percent that is 180 - 90 = 90; at 75 percent it is -90, which becomes 270.
int CardSpaceDisplay::PieStart(int percent)
{
    int start = static_cast<int>(std::trunc(180.0 - percent * 3.6));
    while (start < 0)
        start += 360;
    while (start > 359)
        start -= 360;
    return start;
}

QString CardSpaceDisplay::SpaceFooter(std::int32_t used, std::int32_t maximum, int percent)
{
    if (maximum == 0)
        used = 0;
    return QString::number(used) + " / " + QString::number(maximum) + " bytes used (" + QString::number(percent) + "%)";
}

// Turns the library's maximum and free sizes into the maximum and used sizes shown. The used
// figure is the same in both branches, since the 60 taken off is added back; just the maximum
// differs. With 4096 bytes and 1096 free, used is 3000, and the maximum is 4036 for Morvalis and
// 4096 otherwise.
void CardSpaceDisplay::SpaceFromLibrary(bool morvalis, long maximumBytes, long freeBytes, std::int32_t& maximum,
                                        std::int32_t& used)
{
    if (morvalis) {
        maximum = static_cast<std::int32_t>(maximumBytes - 60);
        used = static_cast<std::int32_t>(maximum - freeBytes + 60);
    } else {
        maximum = static_cast<std::int32_t>(maximumBytes);
        used = static_cast<std::int32_t>(maximumBytes - freeBytes);
    }
}

// Sorts the model's objects into byte totals, makes the eight-slice pie from them and then
// rebuilds the graph charts. The totals stay in m_slices until the next build or Reset.
void CardSpaceDisplay::BuildGscDataChart()
{
    m_slices.totalCardSize = m_model.m_cardType.m_cardSize;
    m_slices.cardOs = m_model.m_cardType.m_maskSize;
    m_slices.gscSystem =
        static_cast<std::uint32_t>(CCardSpaceModel::SystemBaseSize() + m_model.ComputeSystemOverhead());
    m_gscParams.header = m_model.m_cardType.m_cardName;
    m_gscParams.footer = tr("Click on the pie pieces for more details.");
    ReleaseGscChart();
    m_gscTable = std::make_unique<ksvchart::CChartTable>(8, 8);

    // The totals below are built by adding, so they must start at zero or a second card would be
    // added to the first.
    m_slices.dataModel = m_slices.vendorContainers = m_slices.other = m_slices.certificates = m_slices.privateKeys = 0;
    for (const auto& [key, object] : m_model.m_dataObjects) {
        const std::uint32_t size = std::uint32_t(object.tBufferCapacity) + object.vBufferCapacity;
        // The tests run in this order and the first match wins, so each data object is counted in
        // one slice and no bytes are counted twice.
        if (m_model.IsDataModelObject(key))
            m_slices.dataModel += size;
        else if (CCardSpaceModel::IsMakerContainerId(key))
            m_slices.vendorContainers += size;
        else
            m_slices.other += size;
    }
    for (const auto& entry : m_model.m_keyObjects) {
        const gscinit::CGSCObject& object = entry.second;
        // The private key slice uses a fixed byte count for each key size, which for these four
        // equals 97 plus 5/16 of the bits: 1024 gives 320 + 97 = 417. An entry with another size,
        // such as 0 for no key, adds nothing.
        switch (object.keySize) {
        case 512: m_slices.privateKeys += 257; break;
        case 768: m_slices.privateKeys += 337; break;
        case 1024: m_slices.privateKeys += 417; break;
        case 2048: m_slices.privateKeys += 737; break;
        default: break;
        }
        // The full buffer capacity is counted, not the part in use, because reserved space is not
        // free for others.
        m_slices.certificates += std::uint32_t(object.tBufferCapacity) + object.vBufferCapacity;
    }
    const std::uint32_t used = m_slices.certificates + m_slices.privateKeys + m_slices.dataModel + m_slices.cardOs +
                               m_slices.vendorContainers + m_slices.other + m_slices.gscSystem;
    // The sizes are unsigned, so subtracting a larger sum would wrap to a huge number; the free
    // slice stops at 0 instead.
    m_slices.free = used < m_slices.totalCardSize ? m_slices.totalCardSize - used : 0;

    // The column order here is a contract with the names below, the colours set in the constructor
    // and the switch in dataClicked. A new or moved slice has to be changed in all of them.
    const std::uint32_t values[8] = {m_slices.cardOs,       m_slices.gscSystem,        m_slices.dataModel,
                                     m_slices.certificates, m_slices.privateKeys,      m_slices.vendorContainers,
                                     m_slices.other,        m_slices.free};
    const QString names[8] = {tr("Card OS"),      tr("GSC System"),         tr("Data Model"), tr("Certificates"),
                              tr("Private Keys"), tr("Vorlent Containers"), tr("Other"),      tr("Free")};
    m_gscParams.legendTexts.clear();
    for (int column = 0; column < 8; ++column) {
        m_gscTable->setCell(0, column, values[column]);
        m_gscParams.legendTexts[column] = SliceLabel(names[column], values[column], m_slices.totalCardSize);
    }
    m_gscParams.activeData = true;
    m_gscChart = ksvchart::MakeChart(m_gscParams, *m_gscTable, tabGscData);
    m_gscChart->setObjectName("GscDataChart");
    // By name: the signal's code is the chart library's.
    connect(m_gscChart, SIGNAL(dataLeftClicked(uint, uint)), this, SLOT(dataClicked(uint, uint)));
    LayOutCharts();
    m_gscChart->show();
    UpdateFlagsAndSpaceCharts();
}

// Reads the card's flags and space figures and makes the three graph charts anew. It is the last
// step of both ways through cardStateChanged that have a card, and it needs the object counts to
// be set already.
void CardSpaceDisplay::UpdateFlagsAndSpaceCharts()
{
    QCheckBox* const boxes[] = {checkBoxCAPI, checkBoxGenKeys, checkBoxP11, checkBoxProtectMode};
    for (QCheckBox* box : boxes) {
        box->setChecked(false);
        box->hide();
    }
    if (!m_pkiCard)
        return;
    // The boxes report the card's state. This one is disabled so that the user cannot change it.
    checkBoxCAPI->setChecked(m_pkiCard->IsCAPIEnabled());
    checkBoxCAPI->setEnabled(false);
    if (m_pkiCard->IsPKCS11Enabled()) {
        checkBoxP11->setEnabled(false);
        checkBoxP11->setChecked(true);
    }
    checkBoxGenKeys->setChecked(m_pkiCard->IsKeyGenEnabled());
    checkBoxProtectMode->setChecked(m_pkiCard->IsProtectedModeEnabled());
    for (QCheckBox* box : boxes)
        box->show();

    const bool morvalis = QString::fromStdString(m_pkiCard->getCardType()).contains("Morvalis");
    // Each space is read in its own try block, so a failure in one leaves the other's figures
    // intact. The failed pair becomes 0 and 0, which is shown as "0 / 0 bytes used (0%)".
    auto space = [&](auto maximumOf, auto freeOf, std::int32_t& maximum, std::int32_t& used) {
        try {
            const long max = maximumOf();
            SpaceFromLibrary(morvalis, max, freeOf(), maximum, used);
        } catch (...) {
            maximum = used = 0;
        }
    };
    space([this] { return m_pkiCard->getMaxPrivateStringSpace(); }, [this] { return m_pkiCard->getFreePrivateStringSpace(); },
          m_figures.privateMax, m_figures.privateUsed);
    space([this] { return m_pkiCard->getMaxPublicStringSpace(); }, [this] { return m_pkiCard->getFreePublicStringSpace(); },
          m_figures.publicMax, m_figures.publicUsed);

    // The old widgets and tables go before the members are overwritten below; otherwise the old
    // charts would stay on the tab under the new ones.
    ReleaseGraphCharts();
    SetChartFonts();
    const int width = tabGraphs->width();

    const unsigned m = MaxObjectCount(m_figures.counts);
    m_leftAxis.valueEnd = m;
    // MaxObjectCount returned a multiple of 5, so this division leaves no remainder.
    m_leftAxis.valueStep = m / 5;
    m_objectParams.leftAxis = m_leftAxis;
    m_objectTable = std::make_unique<ksvchart::CChartTable>(1, 5);
    for (int i = 0; i < 5; ++i)
        m_objectTable->setCell(0, i, m_figures.counts[i]);
    m_objectChart = ksvchart::MakeChart(m_objectParams, *m_objectTable, tabGraphs);
    m_objectChart->setObjectName("ObjectCountChart");

    // Holds references to the members, so the loop's assignments to table and widget land in this
    // object and the same code serves both pies.
    struct Pie {
        ksvchart::CChartParams& params;
        std::unique_ptr<ksvchart::CChartTable>& table;
        QWidget*& widget;
        std::int32_t used, maximum;
        const char* name;
    };
    for (const Pie& pie : {Pie{m_privateParams, m_privateTable, m_privateChart, m_figures.privateUsed,
                               m_figures.privateMax, "PrivateSpaceChart"},
                           Pie{m_publicParams, m_publicTable, m_publicChart, m_figures.publicUsed, m_figures.publicMax,
                               "PublicSpaceChart"}}) {
        const int percent = UsedPercent(pie.used, pie.maximum);
        pie.params.pieStart = PieStart(percent);
        // Depends on the tab's width at this moment, for example 10 for 700 pixels. LayOutCharts
        // does not recompute it when the page is resized.
        pie.params.threeDPieHeight = width / 70;
        pie.params.footer = SpaceFooter(pie.used, pie.maximum, percent);
        pie.table = std::make_unique<ksvchart::CChartTable>(1, 2);
        pie.table->setCell(0, 0, percent);
        // The second value is the complement of the rounded percentage, so the two parts add up to
        // 100.
        pie.table->setCell(0, 1, 100 - percent);
        pie.widget = ksvchart::MakeChart(pie.params, *pie.table, tabGraphs);
        pie.widget->setObjectName(pie.name);
    }
    LayOutCharts();
    m_objectChart->show();
    m_privateChart->show();
    m_publicChart->show();
}

// The charts fill the tab pages they lie on.
void CardSpaceDisplay::LayOutCharts()
{
    // Resize events can come before any chart exists, hence the tests here and for the graph
    // charts below.
    if (m_gscCard && m_gscChart)
        m_gscChart->setGeometry(0, 0, static_cast<int>(0.95 * tabGscData->width()), tabGscData->height());
    const int width = tabGraphs->width();
    const int height = tabGraphs->height();
    // The upper half of 91 percent of the height goes to the bars. For a page of 601 by 400, half
    // is 182, so the bars take rows 0 to 181 and the pies rows 182 to 346.
    const int half = static_cast<int>(0.91 * height) / 2;
    if (m_objectChart && m_privateChart && m_publicChart) {
        const int bottom = half + static_cast<int>(0.91 * half) - 1;
        m_objectChart->setGeometry(Corners(0, 0, width - 1, half - 1));
        m_privateChart->setGeometry(Corners(0, half, width / 2 - 1, bottom));
        // Both pies get width / 2 columns, so they are equally wide. At an odd width the last
        // column stays bare: 601 gives 0 to 299 and 300 to 599.
        m_publicChart->setGeometry(Corners(width / 2, half, 2 * (width / 2) - 1, bottom));
    }
}

void CardSpaceDisplay::resizeEvent(QResizeEvent* event)
{
    CardSpaceDisplayBase::resizeEvent(event);
    LayOutCharts();
}

// Watches the two tab pages, whose size can change without a resize of this widget. The event is
// passed on to the base class, so the pages still handle it themselves.
bool CardSpaceDisplay::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Resize && (watched == tabGraphs || watched == tabGscData))
        LayOutCharts();
    return CardSpaceDisplayBase::eventFilter(watched, event);
}

// May be called when nothing has been made, as deleting null does nothing. Clearing the pointer
// matters because LayOutCharts tests it.
void CardSpaceDisplay::ReleaseGscChart()
{
    delete m_gscChart;
    m_gscChart = nullptr;
    m_gscTable.reset();
}

void CardSpaceDisplay::ReleaseGraphCharts()
{
    delete m_objectChart;
    delete m_privateChart;
    delete m_publicChart;
    // All three pointers are cleared together; LayOutCharts places the graph charts when all of
    // them are set.
    m_objectChart = m_privateChart = m_publicChart = nullptr;
    m_objectTable.reset();
    m_privateTable.reset();
    m_publicTable.reset();
}

// The one way this page opens its own dialogs. With a hook set, the hook gets the dialog instead
// of exec. Callers delete their contents after this returns, so a hook must not keep the
// reference.
void CardSpaceDisplay::RunModal(QDialog& dialog)
{
    if (Hook())
        Hook()(dialog);
    else
        dialog.exec();
}

void CardSpaceDisplay::ShowSliceMessage(const QString& text)
{
    QMessageBox box(QMessageBox::NoIcon, tr("Vorlent - KSV"), text, QMessageBox::Ok, this);
    box.setModal(true);
    RunModal(box);
}

// The row is ignored because BuildGscDataChart fills row 0 alone. The column picks the slice, and
// a column beyond 7 does nothing.
void CardSpaceDisplay::dataClicked(uint, uint col)
{
    switch (col) {
    case 0: ShowSliceMessage(tr("No additional information available for the card OS system.")); break;
    case 1: showGSCSystemChart(); break;
    case 2: showDataModelChart(); break;
    case 3: showCertSpaceBarChart(); break;
    case 4: showPrivKeyChart(); break;
    case 5: showVorlentChart(); break;
    case 6: showOtherChart(); break;
    case 7: ShowSliceMessage(tr("No additional information available about the free space.")); break;
    default: break;
    }
}

// Made on first use and then kept for every details view. This page is its parent, so Qt deletes
// it with the page. Because it is reused, each view must take its own widgets out again.
ImplPropertyDisplayDialog* CardSpaceDisplay::DetailsDialog()
{
    if (!m_details)
        m_details = new ImplPropertyDisplayDialog(this, nullptr, true,
                                                  Qt::Dialog | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint);
    return m_details;
}

void CardSpaceDisplay::ShowTable(QTableWidget* table, const char* name, const QString& caption, QSize size)
{
    // Takes ownership of the table, so the caller must not touch it afterwards. It is deleted on
    // return, also after an exception, which detaches it from the shared dialog.
    std::unique_ptr<QTableWidget> owned(table);
    ImplPropertyDisplayDialog& details = *DetailsDialog();
    details.Init(1, 1, name);
    details.SetWidget(0, 0, table);
    details.setWindowTitle(caption);
    const QSize saved = details.size();
    details.resize(size);
    RunModal(details);
    // Puts back the earlier size, so that one table's dimensions do not carry over to the next
    // view.
    details.resize(saved);
}

void CardSpaceDisplay::showGSCSystemChart()
{
    QTableWidget* table = DetailsTable(DetailsDialog(), 5, {tr("Applet"), tr("Size (Bytes)")});
    table->setObjectName("GscSystemTable");
    const std::pair<const char*, int> rows[] = {{"GSCAuth Package", 2276},
                                                {"GSCShare Package", 1302},
                                                {"GSCACA Package", 8021},
                                                {"GSCSrv Package", 5588},
                                                {"Applet Instance Overhead", m_model.ComputeSystemOverhead()}};
    for (int row = 0; row < 5; ++row) {
        table->setItem(row, 0, Fixed(rows[row].first));
        table->setItem(row, 1, Fixed(QString::number(rows[row].second)));
    }
    SelectAllRowsAndDisable(table);
    ShowTable(table, "GSC Applet System Details", tr("GSC Applet System Details"), QSize(350, 180));
}

// Lists the model's key objects one per row, in map order, with a tick for a private key and one
// for a certificate.
void CardSpaceDisplay::showPrivKeyChart()
{
    const int rows = static_cast<int>(m_model.m_keyObjects.size());
    QTableWidget* table = DetailsTable(DetailsDialog(), rows, {tr("AID"), tr("Private Key"), tr("Certificate")});
    table->setObjectName("PrivateKeyTable");
    int row = 0;
    for (const auto& [key, object] : m_model.m_keyObjects) {
        table->setVerticalHeaderItem(row, new QTableWidgetItem("Private Key " + QString::number(row + 1) + " "));
        table->setItem(row, 0, Fixed(key));
        QTableWidgetItem* keyItem = Check("NONE", object.privateKeyPresent != 0);
        // Replaces the placeholder text with the key size; whether a key is there is told by the
        // tick alone.
        keyItem->setText("Size: " + QString::number(object.keySize));
        table->setItem(row, 1, keyItem);
        // Presence is inferred from how full the V-buffer is: 500 bytes used still counts as none,
        // 501 as a certificate.
        const bool certificate = object.usedVBuffer > 500;
        table->setItem(row, 2, Check(certificate ? "Present" : "NONE", certificate));
        ++row;
    }
    SelectAllRowsAndDisable(table);
    // The height grows by 20 pixels a row over a base of 100, so three keys give 160.
    ShowTable(table, "Private Key Details", tr("Private Key Details"), QSize(400, 20 * rows + 100));
}

// Walks the objects twice with the same test: first to count the matches, because the tables need
// their width when made, then to fill them. The test must give the same answers both times, or the
// columns would not fit. The tables are locals, which works because showChart returns after its
// dialog has closed and its charts are deleted.
void CardSpaceDisplay::ShowContainers(const QString& title,
                                      const std::function<bool(const QString&, const gscinit::CGSCObject&)>& pick,
                                      bool keyObjects)
{
    const auto& objects = keyObjects ? m_model.m_keyObjects : m_model.m_dataObjects;
    int n = 0;
    for (const auto& [key, object] : objects)
        n += pick(key, object) ? 1 : 0;
    ksvchart::CChartTable tBuffer(2, n);
    ksvchart::CChartTable vBuffer(2, n);
    QStringList labels;
    int column = 0;
    for (const auto& [key, object] : objects)
        if (pick(key, object))
            FillChartData(object, tBuffer, vBuffer, column++, labels);
    showChart(title, tBuffer, vBuffer, labels);
}

void CardSpaceDisplay::showVorlentChart()
{
    ShowContainers(
        tr("Vorlent Container Details"), [](const QString& key, const auto&) { return CCardSpaceModel::IsMakerContainerId(key); },
        false);
}

void CardSpaceDisplay::showDataModelChart()
{
    ShowContainers(
        tr("Data Model Container Details"), [this](const QString& key, const auto&) { return m_model.IsDataModelObject(key); },
        false);
}

void CardSpaceDisplay::showOtherChart()
{
    ShowContainers(
        tr("Other Container Details"),
        [this](const QString& key, const auto&) {
            // Mirrors the final else in BuildGscDataChart, so the view lists the objects that made
            // up the Other slice.
            return !m_model.IsDataModelObject(key) && !CCardSpaceModel::IsMakerContainerId(key);
        },
        false);
}

void CardSpaceDisplay::showCertSpaceBarChart()
{
    ShowContainers(
        tr("Certificate Container Details"),
        [](const QString&, const gscinit::CGSCObject& object) {
            // Key objects with no buffer space in either buffer are left out, as they would give
            // empty bars.
            return object.tBufferCapacity != 0 || object.vBufferCapacity != 0;
        },
        true);
}

// Writes one container as one column: used bytes in row 0, the rest of the capacity in row 1, so
// the stacked bar is as high as the capacity. With 256 bytes and 100 used, the cells are 100 and
// 156.
void CardSpaceDisplay::FillChartData(const gscinit::CGSCObject& object, ksvchart::CChartTable& TBufferData,
                                     ksvchart::CChartTable& VbufferData, int ColIndex, QStringList& AIDLists)
{
    TBufferData.setCell(0, ColIndex, object.usedTBuffer);
    TBufferData.setCell(1, ColIndex, int(object.tBufferCapacity) - int(object.usedTBuffer));
    VbufferData.setCell(0, ColIndex, object.usedVBuffer);
    VbufferData.setCell(1, ColIndex, int(object.vBufferCapacity) - int(object.usedVBuffer));
    // Appending one label per call keeps the labels in step with the columns, as ShowContainers
    // numbers the columns upwards from 0.
    AIDLists.append(WordToHexString(object.oid));
}

void CardSpaceDisplay::SetUpBufferChartParams(ksvchart::CChartParams& params, const QString& header,
                                              const QStringList& labels)
{
    params.type = ksvchart::ChartType::StackedBar;
    params.legend = true;
    // Keys 0 and 1 are the rows that FillChartData writes; the colours below use the same keys.
    params.legendTexts = {{0, tr("Used")}, {1, tr("Free")}};
    params.header = header;
    params.bottomAxis.labelTexts = labels;
    params.dataColors = {{0, QColor(40, 60, 80)}, {1, QColor(110, 140, 168)}};
}

// Shows the two buffers one above the other in the shared dialog and blocks until it closes. The
// tables must outlive the call.
void CardSpaceDisplay::showChart(const QString& title, ksvchart::CChartTable& TBufferData,
                                 ksvchart::CChartTable& VbufferData, QStringList& AxisText)
{
    // The bytes are kept in a local, since a pointer taken from a temporary would dangle before
    // Init reads it.
    const QByteArray name = title.toUtf8();
    ImplPropertyDisplayDialog* details = DetailsDialog();
    details->Init(2, 1, name.constData());
    ksvchart::CChartParams tParams;
    ksvchart::CChartParams vParams;
    SetUpBufferChartParams(tParams, tr("T-Buffer"), AxisText);
    SetUpBufferChartParams(vParams, tr("V-Buffer"), AxisText);
    // The dialog is the parent, yet the charts are owned here, so they vanish from the reused
    // dialog on return. Locals are destroyed in reverse order, so the charts go before their
    // parameters.
    std::unique_ptr<QWidget> tChart(ksvchart::MakeChart(tParams, TBufferData, details));
    std::unique_ptr<QWidget> vChart(ksvchart::MakeChart(vParams, VbufferData, details));
    tChart->setObjectName("TBufferChart");
    vChart->setObjectName("VBufferChart");
    for (QWidget* chart : {tChart.get(), vChart.get()})
        chart->setMinimumSize(460, 260);
    details->SetWidget(0, 0, tChart.get());
    details->SetWidget(1, 0, vChart.get());
    details->setWindowTitle(title);
    RunModal(*details);
}
