/*
 * Builds a widget that draws one table as a pie or as plain or stacked bars, with a footer line
 * below. The constructor sets up the frame, title and footer, then hands over to BuildPie or
 * BuildBars, which add the series to the shared m_chart. A click on a pie slice passes through a
 * lambda that checks m_active and then emits dataLeftClicked. The exported function at the end is
 * the way in for a program that loads the library at run time.
 */
#include "ChartKit.h"

#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QLabel>
#include <QLegendMarker>
#include <QPieSeries>
#include <QPieSlice>
#include <QStackedBarSeries>
#include <QVBoxLayout>
#include <QValueAxis>

#include <algorithm>
#include <iterator>

namespace ksvchart {

QColor CChartParams::DataColor(int index) const
{
    // A colour set for the index wins. Otherwise the eight defaults repeat: index 9 gives 9 % 8 =
    // 1, green.
    auto it = dataColors.find(index);
    if (it != dataColors.end())
        return it->second;
    static const QColor defaults[] = {Qt::red, Qt::green, Qt::blue, Qt::cyan, Qt::magenta, Qt::yellow, Qt::darkRed,
                                      Qt::darkGreen};
    return defaults[static_cast<std::size_t>(index) % std::size(defaults)];
}

CChartWidget::CChartWidget(const CChartParams& params, const CChartTable& table, QWidget* parent)
    : QWidget(parent), m_active(params.activeData)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_chart = new QChart;
    m_chart->setBackgroundBrush(params.frameBackground);
    m_chart->setBackgroundPen(QPen(params.frameBackground, 1));
    m_chart->setBackgroundRoundness(0);
    m_chart->setTitle(params.header);
    if (params.headerFooterFontSet)
        m_chart->setTitleFont(params.headerFooterFont);
    // The view takes ownership of the chart, which was made without a parent.
    m_view = new QChartView(m_chart, this);
    m_view->setRenderHint(QPainter::Antialiasing);
    m_view->setFrameShape(QFrame::Box);
    m_view->setLineWidth(1);
    m_view->setMidLineWidth(0);
    layout->addWidget(m_view, 1);
    m_footer = new QLabel(params.footer, this);
    m_footer->setAlignment(Qt::AlignCenter);
    // A QLabel does not paint its palette's Window colour unless it fills its own background, so
    // without this the footer would not take the frame colour.
    m_footer->setAutoFillBackground(true);
    QPalette palette = m_footer->palette();
    palette.setColor(QPalette::Window, params.frameBackground);
    m_footer->setPalette(palette);
    if (params.headerFooterFontSet)
        m_footer->setFont(params.headerFooterFont);
    // The layout skips a hidden label, so an empty footer leaves its height to the view.
    m_footer->setVisible(!params.footer.isEmpty());
    layout->addWidget(m_footer);

    if (params.type == ChartType::Pie)
        BuildPie(params, table);
    else
        BuildBars(params, table);
}

void CChartWidget::BuildPie(const CChartParams& params, const CChartTable& table)
{
    auto* series = new QPieSeries;
    series->setPieStartAngle(params.pieStart);
    // Always a full circle: a start of 133 ends at 493.
    series->setPieEndAngle(params.pieStart + 360);
    for (int column = 0; column < table.columns(); ++column) {
        // Only row 0 is drawn. A table without rows gives slices of 0, since cell() would throw
        // there.
        const double value = table.rows() ? table.cell(0, column) : 0;
        auto* slice = series->append(QString::number(value), value);
        if (params.explode) {
            slice->setExploded(true);
            slice->setExplodeDistanceFactor(params.explodeFactor);
        }
        // The label is the value itself; slices of 0 go without one.
        slice->setLabelVisible(params.dataValueTexts && value != 0);
        slice->setLabelPosition(QPieSlice::LabelInsideNormal);
        // Every column gets a slice, even one of 0, so the slice index equals the column. The
        // column is captured by value, while m_active is read at the click, so a later
        // setActiveData still takes effect.
        connect(slice, &QPieSlice::clicked, this, [this, column] {
            if (m_active)
                emit dataLeftClicked(0, static_cast<uint>(column));
        });
    }
    m_chart->addSeries(series);
    // The chart's theme set its own pens when the series was added.
    const QList<QPieSlice*> slices = series->slices();
    for (int column = 0; column < slices.size(); ++column) {
        slices[column]->setBrush(params.DataColor(column));
        // A slice of 0 has no pen, so no outline is drawn for it.
        slices[column]->setPen(slices[column]->value() != 0 ? QPen(Qt::black, 1) : QPen(Qt::NoPen));
    }
    m_chart->legend()->setVisible(params.legend);
    if (params.legend) {
        m_chart->legend()->setAlignment(Qt::AlignRight);
        const QList<QLegendMarker*> markers = m_chart->legend()->markers(series);
        for (int i = 0; i < markers.size(); ++i) {
            auto it = params.legendTexts.find(i);
            // A missing text blanks the marker, which would otherwise show the slice's value
            // label.
            markers[i]->setLabel(it != params.legendTexts.end() ? it->second : QString());
        }
    }
}

void CChartWidget::BuildBars(const CChartParams& params, const CChartTable& table)
{
    QAbstractBarSeries* series = params.type == ChartType::StackedBar ? static_cast<QAbstractBarSeries*>(new QStackedBarSeries)
                                                                      : new QBarSeries;
    // Starting both at 0 keeps the zero line in the range: values 5 and 8 give 0 to 8.
    double low = 0;
    double high = 0;
    for (int row = 0; row < table.rows(); ++row) {
        auto it = params.legendTexts.find(row);
        // Each table row becomes one bar set, and each column one category along the bottom axis.
        auto* set = new QBarSet(it != params.legendTexts.end() ? it->second : QString());
        for (int column = 0; column < table.columns(); ++column) {
            const double value = table.cell(row, column);
            set->append(value);
            high = std::max(high, value);
            low = std::min(low, value);
        }
        series->append(set);
    }
    if (params.type == ChartType::StackedBar) {
        // Stacks: positive parts add up, negative parts go below 0.
        high = low = 0;
        for (int column = 0; column < table.columns(); ++column) {
            // Sums per column replace the single values found above: parts of 501 and 999 need
            // 1500, where the largest single value is only 999. Parts of 12 and -2 give -2 to 12.
            double up = 0;
            double down = 0;
            for (int row = 0; row < table.rows(); ++row)
                (table.cell(row, column) < 0 ? down : up) += table.cell(row, column);
            high = std::max(high, up);
            low = std::min(low, down);
        }
    }
    m_chart->addSeries(series);
    const QList<QBarSet*> sets = series->barSets();
    // The colours come after addSeries for the same reason as in BuildPie: the theme would
    // overwrite them.
    for (int row = 0; row < sets.size(); ++row)
        sets[row]->setColor(params.DataColor(row));
    m_chart->legend()->setVisible(params.legend);
    m_chart->legend()->setAlignment(Qt::AlignRight);

    auto* categories = new QBarCategoryAxis;
    categories->append(params.bottomAxis.labelTexts);
    categories->setVisible(params.bottomAxis.visible);
    categories->setGridLineVisible(params.bottomAxis.gridLines);
    categories->setLinePenColor(params.bottomAxis.lineColor);
    if (params.bottomAxis.labelFontSet)
        categories->setLabelsFont(params.bottomAxis.labelFont);
    m_chart->addAxis(categories, Qt::AlignBottom);
    // An axis has to belong to the chart before a series can be attached to it, so addAxis comes
    // first here and for the value axis.
    series->attachAxis(categories);

    auto* values = new QValueAxis;
    values->setGridLineVisible(params.leftAxis.gridLines);
    values->setMinorTickCount(0);
    values->setLinePenColor(params.leftAxis.lineColor);
    if (params.leftAxis.labelFontSet)
        values->setLabelsFont(params.leftAxis.labelFont);
    if (params.leftAxis.valuesAutomatic) {
        // With no value other than 0 the range would be empty, so it becomes 0 to 1 before being
        // rounded to even tick values.
        values->setRange(low, high > low ? high : low + 1);
        values->applyNiceNumbers();
    } else {
        values->setRange(params.leftAxis.valueStart, params.leftAxis.valueEnd);
        // Ticks then start at valueStart and follow every valueStep; a step of 0 or less keeps the
        // axis's default tick count.
        if (params.leftAxis.valueStep > 0) {
            values->setTickType(QValueAxis::TicksDynamic);
            values->setTickAnchor(params.leftAxis.valueStart);
            values->setTickInterval(params.leftAxis.valueStep);
        }
        values->setLabelFormat("%d");
    }
    m_chart->addAxis(values, Qt::AlignLeft);
    series->attachAxis(values);
}

void CChartWidget::clickSlice(int index)
{
    const auto pies = m_chart->series();
    for (QAbstractSeries* series : pies)
        if (auto* pie = qobject_cast<QPieSeries*>(series)) {
            const QList<QPieSlice*> slices = pie->slices();
            // Emitting the slice's own signal takes the same path as a mouse click, so m_active
            // still decides whether anything is reported. An index out of range does nothing, and
            // only the first pie series is looked at.
            if (index >= 0 && index < slices.size())
                emit slices[index]->clicked();
            return;
        }
}

} // namespace ksvchart

// The chart library's entry, found by MakeChart.
extern "C" __attribute__((visibility("default"))) QWidget*
vrlKSVChartMake(const ksvchart::CChartParams& params, const ksvchart::CChartTable& table, QWidget* parent)
{
    // C linkage keeps the name unmangled and the visibility attribute exports it; the lookup by
    // name in the loader needs both. The widget belongs to the parent, or to the caller if there
    // is none.
    return new ksvchart::CChartWidget(params, table, parent);
}
