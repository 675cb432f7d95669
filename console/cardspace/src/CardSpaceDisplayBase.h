// The card page's form: label, data model, the four flags and the chart stack.
#pragma once

#include <QDialog>

// Declares the bare form that the card page derives from: widgets and their texts, with no card
// logic. The constructor builds everything and ends with languageChange, so the members are usable
// as soon as it returns.
class CWidgetStack;
class QCheckBox;
class QGroupBox;
class QGridLayout;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QVBoxLayout;

class CardSpaceDisplayBase : public QDialog {
    Q_OBJECT
public:
    explicit CardSpaceDisplayBase(QWidget* parent = nullptr, const char* name = nullptr, bool modal = false,
                                  Qt::WindowFlags flags = {});

    // The constructor sets each of these pointers, and the widgets belong to their Qt parents, so
    // they must not be deleted separately while the dialog lives.
    QLabel* CardLabeltext;
    QLineEdit* CardLabelBox;
    QPushButton* pushButtonUpdateLabel;
    QLabel* CardDataModaltext;
    QLineEdit* DataModelBox;
    QCheckBox* checkBoxCAPI;
    QCheckBox* checkBoxGenKeys;
    QCheckBox* checkBoxP11;
    QCheckBox* checkBoxProtectMode;
    CWidgetStack* ChartStack;
    QWidget* page;
    QTabWidget* cardTabWidget;
    QWidget* tabGraphs;
    QWidget* tabGscData;
    QWidget* page2;
    QGroupBox* NotConnected_ButtonGroup;
    QLabel* TextLabel1;

public slots:
    virtual void CSPEnabled_clicked();

protected slots:
    virtual void languageChange();

protected:
    QGridLayout* CardSpaceDisplayBaseLayout;
};
