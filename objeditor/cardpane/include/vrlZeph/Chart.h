// Chart ("vrlZeph.Chart"): a column chart of up to 100 labelled, coloured
// bars standing on a grid, with the scale values on its left. No events.
// Lengths are twips, colours OLE colours; everything shown is laid out again
// by LayoutChart after every added item, every change of Maximum, Division or
// GapSpace, the restore of the saved properties and every resize.
#pragma once

#include "ax/Control.h"
#include "ax/ControlArray.h"
#include "ax/PictureBox.h"
#include "ax/StdControls.h"

#include <array>
#include <cstdint>

namespace vrlZeph {

class Chart : public ax::Control {
    Q_OBJECT
    Q_PROPERTY(double Maximum READ Maximum WRITE SetMaximum)
    Q_PROPERTY(short ItemCount READ ItemCount)
    Q_PROPERTY(uint GridColor READ GridColor WRITE SetGridColor)
    Q_PROPERTY(short GapSpace READ GapSpace WRITE SetGapSpace)
    Q_PROPERTY(ole::FontPtr Font READ Font WRITE SetFont)
    Q_PROPERTY(bool Enabled READ Enabled WRITE SetEnabled)
    Q_PROPERTY(short Division READ Division WRITE SetDivision)
    Q_PROPERTY(uint BackColor READ BackColor WRITE SetBackColor)

public:
    static constexpr const char* kProgId = "vrlZeph.Chart";
    static constexpr const char* kClassId = "0B4543E9-34C1-48F5-905F-CF1EA13A0EB9";
    static constexpr const char* kInterfaceId = "335CE578-E0D8-48BD-99C2-39120B6F7A8D";
    static constexpr int kMaxItems = 100;

    explicit Chart(QWidget* parent = nullptr);

    ax::DispTable Dispids() const override;

    void InitProperties() override;
    void ReadProperties(const ax::PropertyBag& PropBag) override;
    void WriteProperties(ax::PropertyBag& PropBag) const override;

    double Maximum() const { return m_Maximum; }
    void SetMaximum(double New_Maximum);
    short ItemCount() const { return m_Items.Count; }
    uint GridColor() const { return HostForeColor(); }
    void SetGridColor(uint New_GridColor);
    short GapSpace() const { return m_GapSpace; }
    void SetGapSpace(short New_GapSpace);
    ole::FontPtr Font() const { return HostFont(); }
    void SetFont(ole::FontPtr New_Font);
    bool Enabled() const { return isEnabled(); }
    void SetEnabled(bool New_Enabled);
    short Division() const { return m_Division; }
    void SetDivision(short New_Division);
    uint BackColor() const { return HostBackColor(); }
    void SetBackColor(uint New_BackColor);

    // The form's elements (element 0 of each array is the template).
    ax::PictureBox* picGrid = nullptr;
    ax::ControlArray<ax::Shape> Item;
    ax::ControlArray<ax::Label> lblXAxis;
    ax::ControlArray<ax::Label> lblYAxis;

    // Set by LayoutChart: the grid width left to the bars, and one bar's width.
    std::int16_t BarsWidth() const { return m_BarsWidth; }
    std::int16_t BarWidth() const { return m_BarWidth; }

    // The control's size in twips (its site's, else its pixels').
    double ControlWidth() const;
    double ControlHeight() const;

    void LayoutChart();

public slots:
    void AddItem(const QString& Label, short Value, uint& Color, uint& LabelColor);
    void Clear();

protected:
    void OnResize() override;

private:
    void DrawBars();
    void ResetScale();

    struct ItemTable {
        std::array<float, kMaxItems> Values{};
        std::array<QString, kMaxItems> Labels;
        std::array<uint, kMaxItems> LabelColors{};
        std::array<uint, kMaxItems> Colors{};
        std::int16_t Count = 0;
    };

    std::int16_t m_Division = 0;
    double m_Maximum = 0;
    std::int16_t m_GapSpace = 0;
    ItemTable m_Items;
    std::int16_t m_BarsWidth = 0;
    std::int16_t m_BarWidth = 0;
};

// The text of a scale value: at most 15 significant digits, a point as the
// decimal separator, no blanks.
QString ScaleText(double value);

} // namespace vrlZeph
