// A stand-in for the chart control: records the members the card pane drives by name.
#pragma once

#include "ax/Control.h"

#include <QStringList>

// Acts as a control whose property setters and slots each append one line of text to a list, so a
// test can compare which members were driven, with what values and in what order. SetMaximum(35)
// gives "Maximum 35", while reading a property leaves no trace.
class ChartDouble : public ax::Control {
    Q_OBJECT
    Q_PROPERTY(double Maximum READ Maximum WRITE SetMaximum)
    Q_PROPERTY(short Division READ Division WRITE SetDivision)

public:
    explicit ChartDouble(QWidget* parent = nullptr) : Control("Chart", parent) {}

    ax::DispTable Dispids() const override
    {
        using E = ax::DispEntry;
        static const E table[] = {{0x68030000, E::Property, "Maximum"},
                                  {0x68030006, E::Property, "Division"},
                                  {0x60030008, E::Method, "AddItem"},
                                  {0x60030009, E::Method, "Clear"}};
        return table;
    }

    double Maximum() const { return m_maximum; }
    // Logs a write even when the value is unchanged, so repeated writes show up as repeated lines.
    void SetMaximum(double value)
    {
        m_maximum = value;
        calls << QString("Maximum %1").arg(value);
    }
    short Division() const { return m_division; }
    void SetDivision(short value)
    {
        m_division = value;
        calls << QString("Division %1").arg(value);
    }

    QStringList calls;

public slots:
    void AddItem(const QString& Label, short Value, int Color, int LabelColor)
    {
        calls << QString("AddItem %1 %2 %3 %4").arg(Label).arg(Value).arg(Color).arg(LabelColor);
    }
    void Clear() { calls << "Clear"; }

private:
    double m_maximum = 0;
    short m_division = 0;
};
