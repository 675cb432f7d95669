// The middleware test page: seven test buttons over the state results and
// the plug-in views.
#pragma once

#include "ResultViews.h"

#include <QDialog>

#include <vector>

class QAbstractButton;
class QButtonGroup;
class QGroupBox;
class QPushButton;
class QStackedWidget;

namespace diag {

// The "List Reader Error" box; tests replace it.
extern void (*ShowListReaderError)(QWidget* parent);

// The base keeps its widgets as public members and declares seven virtual click slots.
// ImplTestMdlwareForm overrides all seven and adds the result views, while reject stays with the
// base.
class TestMdlwareForm : public QDialog {
    Q_OBJECT
public:
    explicit TestMdlwareForm(QWidget* parent = nullptr);
    QGroupBox* buttonGroup26;
    QButtonGroup* buttons;
    QPushButton* PushBtnCAM_state;
    QPushButton* PushBtnIOP_connect;
    QPushButton* PushBtnIOP_listcards;
    QPushButton* PushBtnPkcs11connect;
    QPushButton* PushBtnCspConnection;
    QPushButton* PushBtnCspCardacc;
    QPushButton* PushBtnCspCardSign;
    QStackedWidget* TestMdlwareStack;
public slots:
    void reject() override;
    virtual void onCamstateclick(bool on);
    virtual void onIopconnect();
    virtual void onIopListcards();
    virtual void onPkcsconn();
    virtual void onCspconnect();
    virtual void onCspCardAcc();
    virtual void onCspSig();
};

class ImplTestMdlwareForm : public TestMdlwareForm {
    Q_OBJECT
public:
    explicit ImplTestMdlwareForm(QWidget* parent = nullptr);
    void HideAllViews();
    // Hands out the member itself, so the reference must not outlive the page.
    ResultViews& Views() { return m_views; }
    // Values run on from 1: Pkcs is 2, IopListCards 3, IopConnect 4, CspAccess 5 and CspSign 6.
    // Zero matches no kind, and a name inserted in the middle shifts the later ones.
    enum Kind { CspConnect = 1, Pkcs, IopListCards, IopConnect, CspAccess, CspSign };
public slots:
    void onCamstateclick(bool on) override;
    void onIopconnect() override;
    void onIopListcards() override;
    void onPkcsconn() override;
    void onCspconnect() override;
    void onCspCardAcc() override;
    void onCspSig() override;
protected:
    void resizeEvent(QResizeEvent* event) override;
private:
    std::vector<QAbstractButton*> Buttons() const;
    // Held by value, so it is destroyed with the page, before QWidget's destructor deletes the
    // child widgets.
    ResultViews m_views;
};

} // namespace diag
