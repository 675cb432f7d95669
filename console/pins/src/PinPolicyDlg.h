// The PIN requirements dialog: a label, the policy as read-only text, OK.
#pragma once

#include <QDialog>

class QLabel;
class QPushButton;
class QTextEdit;

class PINPolicy : public QDialog {
    Q_OBJECT
public:
    explicit PINPolicy(QWidget* parent = nullptr, const char* name = nullptr, bool modal = false,
                       Qt::WindowFlags flags = {});

    void SetPolicyText(const QString& text);
    void SetLabelText(const QString& text);

    QLabel* PinPolicyLabel;
    QTextEdit* TextEditPolicy;
    QPushButton* buttonOk;

protected slots:
    virtual void languageChange();
};
