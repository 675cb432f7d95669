// The two test pages (middleware, PC/SC), the result views of the plug-in
// tests and the parsers of their reports.
#pragma once

#include "ResultViews.h"

#include <QDialog>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVector>

class QButtonGroup;
class QGroupBox;
class QPushButton;
class QSplitter;
class QStackedWidget;
class QTextEdit;
class QTreeWidget;
class QTreeWidgetItem;

namespace diag {

using Rows = QVector<QPair<QString, QString>>;

// The connection test: a (reader, result) row per record, ";" and "|" both
// separating fields; the field after the last separator makes no row.
Rows IopConnectRows(const QString& report);
// The reader names of the connection test's records, in report order.
QStringList ReaderNames(const QString& report);
// The card list: a (card, manufacturer) row per ","-separated record.
Rows CardRows(const QString& report);

// Runs a plug-in entry through the main window, logs the report unchanged and
// gives it decoded. With input, DiagCallInput is used.
QString RunReport(const char* library, const char* entry, bool log = true);
QString RunReportWithInput(const char* library, const char* entry, const QString& input);

// The "List Reader Error" box; tests replace it.
extern void (*ShowListReaderError)(QWidget* parent);

class CSPConnectForm : public QDialog {
    Q_OBJECT
public:
    explicit CSPConnectForm(QWidget* parent = nullptr);
    QTextEdit* txtCSPConnectForm;
public slots:
    void reject() override;
};

class PKCSConnectForm : public QDialog {
    Q_OBJECT
public:
    explicit PKCSConnectForm(QWidget* parent = nullptr);
    QTextEdit* txtPKCSConnectForm;
public slots:
    void reject() override;
};

class IOPConnect : public QDialog {
    Q_OBJECT
public:
    explicit IOPConnect(QWidget* parent = nullptr);
    QTreeWidget* lstIOPConnect;
public slots:
    void reject() override;
};

class IOPListCards : public QDialog {
    Q_OBJECT
public:
    explicit IOPListCards(QWidget* parent = nullptr);
    QTreeWidget* lstIOPListCards;
public slots:
    void reject() override;
};

class CSPAccess : public QDialog {
    Q_OBJECT
public:
    explicit CSPAccess(QWidget* parent = nullptr);
    QSplitter* splitter1;
    QTreeWidget* lstCSPAccess;
    QTextEdit* txtCSPAccess;
public slots:
    void reject() override;
    virtual void OnCardSelection();
};

class ImplCSPAccess : public CSPAccess {
    Q_OBJECT
public:
    using CSPAccess::CSPAccess;
public slots:
    void reject() override;
    void OnCardSelection() override;
};

class CSPSignature : public QDialog {
    Q_OBJECT
public:
    explicit CSPSignature(QWidget* parent = nullptr);
    QSplitter* splitter1;
    QTreeWidget* lstCSPSignature;
    QTextEdit* txtCSPSignature;
public slots:
    void reject() override;
    virtual void OnCardSelect();
};

class ImplCSPSignature : public CSPSignature {
    Q_OBJECT
public:
    using CSPSignature::CSPSignature;
public slots:
    void reject() override;
    void OnCardSelect() override;
};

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
    ResultViews& Views() { return m_views; }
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
    ResultViews m_views;
};

class TestPCSCEnvrmt : public QDialog {
    Q_OBJECT
public:
    explicit TestPCSCEnvrmt(QWidget* parent = nullptr);
    QPushButton* PushBtnSCRM_State;
    QPushButton* PushBtnSCRM_Reader;
    QStackedWidget* TestPCSCStack;
public slots:
    void reject() override;
    virtual void onSCstateclick();
    virtual void onSCReaderclick();
};

class ImplTestPCSCEnvrmt : public TestPCSCEnvrmt {
    Q_OBJECT
public:
    explicit ImplTestPCSCEnvrmt(QWidget* parent = nullptr);
public slots:
    void onSCstateclick() override;
    void onSCReaderclick() override;
protected:
    void resizeEvent(QResizeEvent* event) override;
private:
    ResultViews m_views;
};

} // namespace diag
