// The form of the diagnostic utility's about box.
#pragma once

#include <QDialog>

class QFrame;
class QLabel;
class QPushButton;

class DiagAbout : public QDialog {
    Q_OBJECT
public:
    DiagAbout(QWidget* parent = nullptr, const char* name = nullptr, bool modal = false, Qt::WindowFlags flags = {});
    ~DiagAbout() override;

    // The widgets are children of the dialog and are deleted with it, so these pointers hold only
    // while it lives. The constructor sets them all before it calls languageChange.
    QLabel* imgLogo;
    QLabel* FileDescLabel;
    QLabel* VersionLabel;
    QLabel* textLabelCopyright;
    QLabel* textLabel3;
    QFrame* line1;
    QLabel* textLabel4;
    QPushButton* cmdOK;

public slots:
    virtual void displayAbout();

protected slots:
    virtual void languageChange();
};
