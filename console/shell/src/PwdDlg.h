// The password and PIN prompt: the form and its logic.
#pragma once

#include "qtapp/Secret.h"

#include <QDialog>

class QGridLayout;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

class GscisZephPwdDlg : public QDialog {
    Q_OBJECT
public:
    explicit GscisZephPwdDlg(QWidget* parent = nullptr, const char* name = nullptr, bool modal = false,
                             Qt::WindowFlags flags = {});

    QGroupBox* BsiPwdButtonGroup;
    QLabel* textLabelInitialPIN;
    QLabel* BsiEnterPwdTextLabel;
    qtapp::SecretLineEdit* PwdDlg_LineEdit;
    QLabel* UserNewPinTextLabel;
    qtapp::SecretLineEdit* NewPinLineEdit;
    QLabel* UsrConfirmTextLabel;
    qtapp::SecretLineEdit* ConfirmPinLineEdit;
    QLabel* PwdDlg_Message;
    QPushButton* PwdDlg_buttonOk;
    QPushButton* PwdDlg_buttonCancel;

public slots:
    virtual void getPwd(QString& strPwd);
    virtual void getRetCode(int* pnRc);
    virtual void onCancelClicked();
    virtual void onOkClicked();
    virtual void popUp(bool bShowErrText, bool bInitialPIN);
    virtual void CardRemoved();
    virtual void PinTextChanged();
    virtual void getPwds(QString& qstrPIN, QString& qstrNewPIN);

protected:
    QGridLayout* GscisZephPwdDlgLayout;

protected slots:
    virtual void languageChange();
};

class ImplGscisZephPwdDlg : public GscisZephPwdDlg {
    Q_OBJECT
public:
    explicit ImplGscisZephPwdDlg(QWidget* parent = nullptr, const char* name = nullptr, bool modal = false,
                                 Qt::WindowFlags flags = {});
    ~ImplGscisZephPwdDlg() override;

    int m_mode = 0;    // 1 password mode, else PIN mode
    int m_retCode = 0; // 1 after an accepted OK

    // The process-wide pop-up toggle: the first popUp prepares, the second runs.
    static bool s_popUpPrepared;

    // Empties the three fields' texts and their undo buffers.
    void WipeFields();
    // Whether the last run was closed by CardRemoved while it was open.
    bool ClosedByCardRemoval() const { return m_closedByRemoval; }

public slots:
    void getPwd(QString& strPwd) override;
    void getRetCode(int* pnRc) override;
    void onCancelClicked() override;
    void onOkClicked() override;
    void popUp(bool bShowErrText, bool bInitialPIN) override;
    void CardRemoved() override;
    void PinTextChanged() override;
    void getPwds(QString& qstrPIN, QString& qstrNewPIN) override;

protected:
    bool event(QEvent* event) override;

private:
    bool m_closedByRemoval = false;
    bool m_initialPin = false; // the run asks for a new PIN too
};
