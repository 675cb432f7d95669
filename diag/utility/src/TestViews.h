// The result views of the middleware page's plug-in tests.
#pragma once

#include <QDialog>

class QSplitter;
class QTextEdit;
class QTreeWidget;

namespace diag {

// The constructor leaves the text empty; whoever makes the view fills it through the public
// member.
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

// Adjusts its columns by itself, so code that adds rows need not call FitColumns().
class IOPConnect : public QDialog {
    Q_OBJECT
public:
    explicit IOPConnect(QWidget* parent = nullptr);
    QTreeWidget* lstIOPConnect;
    // The readers' column as wide as its names, up to half the view; the
    // result takes the rest.
    void FitColumns();
public slots:
    void reject() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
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
    // The constructor sets these three pointers. The widgets belong to the dialog's child tree and
    // must not be deleted separately.
    QSplitter* splitter1;
    QTreeWidget* lstCSPAccess;
    QTextEdit* txtCSPAccess;
public slots:
    void reject() override;
    // Called on each change of the current row, also when none is left, so an override has to cope
    // with a null currentItem().
    virtual void OnCardSelection();
};

// Inherits the constructor and with it the layout and the connection; the slots alone differ.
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
    // Connected in the constructor under the same terms as CSPAccess::OnCardSelection().
    virtual void OnCardSelect();
};

// Adds the signature report to the inherited layout.
class ImplCSPSignature : public CSPSignature {
    Q_OBJECT
public:
    using CSPSignature::CSPSignature;
public slots:
    void reject() override;
    void OnCardSelect() override;
};

} // namespace diag
