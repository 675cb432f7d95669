// The card page: label, data model, flags and the card's space as charts.
#pragma once

#include "CardSpaceDisplayBase.h"
#include "CardSpaceModel.h"
#include "ChartKit.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>

class ImplPropertyDisplayDialog;
class QProgressBar;
class QStatusBar;
class QTableWidget;

namespace gscp {
class CGscCard;
}
namespace pkv {
class CCard;
}

class CardSpaceDisplay : public CardSpaceDisplayBase, public ReadStatusProgress {
    Q_OBJECT
public:
    CardSpaceDisplay(QWidget* parent, QProgressBar* progress, QStatusBar* status, const char* name = nullptr,
                     bool modal = false, Qt::WindowFlags flags = {});
    ~CardSpaceDisplay() override;

    // Public keys, private keys, certificates, data objects, containers.
    virtual void SetObjectCounts(unsigned publicKeys, unsigned privateKeys, unsigned certificates, unsigned dataObjects,
                                 unsigned containers);

    void SetStepCount(int count) override;
    void ReportEvent(int code) override;

    // The figures of the space charts.
    struct SpaceFigures {
        std::int32_t privateMax = 0, privateUsed = 0, publicMax = 0, publicUsed = 0;
        std::uint32_t counts[5] = {};
    };
    // The slices of the GSC data chart.
    struct SliceTotals {
        std::uint32_t totalCardSize = 0, gscSystem = 0, cardOs = 0, dataModel = 0, certificates = 0, privateKeys = 0,
                      vendorContainers = 0, other = 0, free = 0;
    };
    const SpaceFigures& Figures() const { return m_figures; }
    const SliceTotals& Slices() const { return m_slices; }
    CCardSpaceModel& Model() { return m_model; }
    const QString& RememberedLabel() const { return m_rememberedLabel; }
    // For callers that link the chart library (ChartKit.h).
    ksvchart::CChartWidget* GscDataChart() const { return static_cast<ksvchart::CChartWidget*>(m_gscChart); }
    ksvchart::CChartWidget* ObjectCountChart() const { return static_cast<ksvchart::CChartWidget*>(m_objectChart); }
    ksvchart::CChartWidget* PrivateSpaceChart() const { return static_cast<ksvchart::CChartWidget*>(m_privateChart); }
    ksvchart::CChartWidget* PublicSpaceChart() const { return static_cast<ksvchart::CChartWidget*>(m_publicChart); }
    const ksvchart::CChartParams& ObjectCountParams() const { return m_objectParams; }
    ksvchart::CChartParams& PrivateSpaceParams() { return m_privateParams; }
    ksvchart::CChartParams& PublicSpaceParams() { return m_publicParams; }
    const ksvchart::CChartTable* PrivateSpaceTable() const { return m_privateTable.get(); }
    // The slices' details dialog, hidden until a slice asks; made at the first call.
    ImplPropertyDisplayDialog* DetailsDialog();
    QStatusBar* StatusBar() const { return m_status; }

    // Replaces the modal run of the details dialog and the slice messages
    // (tests); an empty function restores exec().
    using ModalHook = std::function<void(QDialog& dialog)>;
    static void SetModalHook(ModalHook hook);

    // The largest object count raised to a multiple of 5.
    static unsigned MaxObjectCount(const unsigned counts[5]);
    static QString SliceLabel(const QString& name, std::uint32_t value, std::uint32_t total);
    // Used of maximum in whole per cent, rounded half up; 0 for a maximum of 0.
    static int UsedPercent(std::int32_t used, std::int32_t maximum);
    // trunc(180 - percent * 3.6) within 0..359.
    static int PieStart(int percent);
    static QString SpaceFooter(std::int32_t used, std::int32_t maximum, int percent);
    // Maximum and used bytes from the library's maximum and free figures;
    // a "Morvalis" card keeps 60 bytes of its maximum for itself.
    static void SpaceFromLibrary(bool morvalis, long maximumBytes, long freeBytes, std::int32_t& maximum,
                                 std::int32_t& used);

    // The GSC data chart from the model, then the flags and the space charts.
    void BuildGscDataChart();

signals:
    void LabelUpdated(QString& label);

public slots:
    // Refreshes the page for the bound card; both null: not connected.
    void cardStateChanged(gscp::CGscCard* pGscCard, pkv::CCard* pPkvCard);
    void onCardLabelTextChanged(const QString& text);
    void updateLabelClicked();
    void dataClicked(uint row, uint col);
    void showGSCSystemChart();
    void showDataModelChart();
    void showVorlentChart();
    void showOtherChart();
    void showCertSpaceBarChart();
    void showPrivKeyChart();
    void FillChartData(const gscinit::CGSCObject& object, ksvchart::CChartTable& TBufferData,
                       ksvchart::CChartTable& VbufferData, int ColIndex, QStringList& AIDLists);
    void showChart(const QString& title, ksvchart::CChartTable& TBufferData, ksvchart::CChartTable& VbufferData,
                   QStringList& AxisText);

public:
    void reject() override {}

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void InitCharts();
    void SetChartFonts();
    void UpdateFlagsAndSpaceCharts();
    void SetUpBufferChartParams(ksvchart::CChartParams& params, const QString& header, const QStringList& labels);
    void ApplySettings();
    void Reset();
    void ReleaseGscChart();
    void ReleaseGraphCharts();
    void LayOutCharts();
    void RunModal(QDialog& dialog);
    void ShowSliceMessage(const QString& text);
    void ShowTable(QTableWidget* table, const char* name, const QString& caption, QSize size);
    void ShowContainers(const QString& title, const std::function<bool(const QString&, const gscinit::CGSCObject&)>& pick,
                        bool keyObjects);

    pkv::CCard* m_pkiCard = nullptr;
    gscp::CGscCard* m_gscCard = nullptr;
    QString m_rememberedLabel;
    bool m_labelChange = false;
    SpaceFigures m_figures;
    SliceTotals m_slices;
    int m_progressValue = 0;
    int m_progressStep = 0;
    QProgressBar* m_progress;
    QStatusBar* m_status;
    CCardSpaceModel m_model;

    ksvchart::CChartParams m_gscParams;
    ksvchart::CChartParams m_objectParams;
    ksvchart::CChartParams m_privateParams;
    ksvchart::CChartParams m_publicParams;
    ksvchart::CAxisParams m_leftAxis;
    bool m_chartFontsSet = false;
    std::unique_ptr<ksvchart::CChartTable> m_gscTable;
    std::unique_ptr<ksvchart::CChartTable> m_objectTable;
    std::unique_ptr<ksvchart::CChartTable> m_privateTable;
    std::unique_ptr<ksvchart::CChartTable> m_publicTable;
    QWidget* m_gscChart = nullptr; // each a ksvchart::CChartWidget
    QWidget* m_objectChart = nullptr;
    QWidget* m_privateChart = nullptr;
    QWidget* m_publicChart = nullptr;
    ImplPropertyDisplayDialog* m_details = nullptr;
};
