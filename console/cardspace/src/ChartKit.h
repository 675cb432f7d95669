// The card page's charts on Qt Charts: a parameter record per chart, a table
// of doubles, and a widget holding the chart view and a footer line. The
// widget lives in a library of its own (vrlKSVChart, with Qt Charts behind
// it), which the program loads at its first chart: MakeChart.
#pragma once

#include <QColor>
#include <QFont>
#include <QStringList>
#include <QWidget>

#include <map>
#include <vector>

class QChart;
class QChartView;
class QLabel;

namespace ksvchart {

enum class ChartType { Bar, StackedBar, Pie };

struct CAxisParams {
    bool visible = true;
    bool gridLines = false;
    QColor lineColor = Qt::black;
    QFont labelFont;
    bool labelFontSet = false;
    QStringList labelTexts; // categories; empty: values
    bool valuesAutomatic = true;
    double valueStart = 0;
    double valueEnd = 0;
    double valueStep = 0;
};

struct CChartParams {
    ChartType type = ChartType::Bar;
    bool legend = false; // on the right
    std::map<int, QString> legendTexts;
    QString header;
    QString footer;
    QFont headerFooterFont;
    bool headerFooterFontSet = false;
    // Kept; Qt Charts draws pies flat.
    bool threeDPies = false;
    int threeDPieHeight = 0;
    bool explode = false;
    double explodeFactor = 0;
    int pieStart = 0;
    bool dataValueTexts = false;
    std::map<int, QColor> dataColors;
    QColor frameBackground = QColor(255, 255, 255);
    bool activeData = false; // as CChartWidget::setActiveData
    CAxisParams bottomAxis;
    CAxisParams leftAxis;

    // The colour of a data set: the one set, else the kit's default.
    QColor DataColor(int index) const;
};

class CChartTable {
public:
    CChartTable(int rows, int columns) : m_rows(rows), m_columns(columns), m_cells(std::size_t(rows) * columns, 0.0) {}

    int rows() const { return m_rows; }
    int columns() const { return m_columns; }
    void setCell(int row, int column, double value) { m_cells.at(std::size_t(row) * m_columns + column) = value; }
    double cell(int row, int column) const { return m_cells.at(std::size_t(row) * m_columns + column); }

private:
    int m_rows;
    int m_columns;
    std::vector<double> m_cells;
};

class CChartWidget : public QWidget {
    Q_OBJECT
public:
    // Draws the table with the parameters (both copied at once).
    CChartWidget(const CChartParams& params, const CChartTable& table, QWidget* parent);

    // With active data, a click on a pie slice reports (0, slice index).
    void setActiveData(bool active) { m_active = active; }
    QChart* chart() const { return m_chart; }
    QChartView* view() const { return m_view; }
    QLabel* footer() const { return m_footer; }
    // Simulates the click on the slice (tests and keyboard-free use).
    void clickSlice(int index);

signals:
    void dataLeftClicked(uint row, uint column);

private:
    void BuildPie(const CChartParams& params, const CChartTable& table);
    void BuildBars(const CChartParams& params, const CChartTable& table);

    QChart* m_chart = nullptr;
    QChartView* m_view = nullptr;
    QLabel* m_footer = nullptr;
    bool m_active = false;
};

// A CChartWidget from the chart library, loaded at the first call; a library
// that cannot be loaded throws scu::OsException (ERROR_MOD_NOT_FOUND). The
// program sees it as a plain widget: the class's type information is the
// library's.
QWidget* MakeChart(const CChartParams& params, const CChartTable& table, QWidget* parent);

} // namespace ksvchart
