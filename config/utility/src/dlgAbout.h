// The form of the configuration utility's about box.
#pragma once

#include <QDialog>

class QFrame;
class QLabel;
class QPushButton;

class dlgAbout : public QDialog {
    Q_OBJECT
public:
    dlgAbout(QWidget* parent = nullptr, const char* name = nullptr, bool modal = false, Qt::WindowFlags flags = {});
    ~dlgAbout() override;

    // The constructor creates these widgets as children of the dialog, which deletes them; code
    // that fills them in must not delete them.
    QLabel* imgLogo;
    QLabel* lblApp;
    QLabel* lblVersion;
    QLabel* lblCopyRight;
    QLabel* lblDescription;
    QFrame* line1;
    QLabel* lblLegal;
    QPushButton* cmdOK;

public slots:
    // The constructor does not call this.
    virtual void init();

protected slots:
    virtual void languageChange();
};
