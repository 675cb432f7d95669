// The forms of the pages on the main window's page stack. Each builds its
// widgets in a grid that fills the page and sets its texts in languageChange;
// its own reject and page operation only warn that they are not implemented
// (VorlentIncForm and FileChkPCSCEnvrmt: empty). The Impl classes hold the logic.
#pragma once

#include <QDialog>

// Forward declarations are enough, since the forms hold only pointers to these classes; a user of
// the widgets must include their headers.
class QListWidget;
class QSplitter;
class QTabWidget;
class QTextEdit;
class QTreeWidget;
class QLabel;

// The root page: one row, "Diagnostics".
class VorlentIncForm : public QDialog {
    Q_OBJECT
public:
    // A null name gives the object the class name, and a parent, if given, owns the form. The same
    // holds for the other forms that take these arguments.
    VorlentIncForm(QWidget* parent = nullptr, const char* name = nullptr, bool modal = false, Qt::WindowFlags flags = {});
    // Owned by the form as a child widget. It is public so that other code can work on the rows,
    // but must not be deleted or kept beyond the form.
    QTreeWidget* lstVorlentIncForm;
public slots:
    void reject() override;
    // Called on a double click, Return or Enter in the list. The base version is empty, so an
    // override gives the page its effect.
    virtual void onItemSelection();
protected slots:
    // Sets the window title, the headings and the rows anew; the old row items are deleted, so no
    // pointer to one may be kept across a call.
    virtual void languageChange();
};

// Lists two children, "Quick Checks" and "Summary Information", sorted by name.
class DiagnosticForm : public QDialog {
    Q_OBJECT
public:
    DiagnosticForm(QWidget* parent = nullptr, const char* name = nullptr, bool modal = false, Qt::WindowFlags flags = {});
    QTreeWidget* lstDgnsticFrm;
public slots:
    void reject() override;
    // Despite the name, a single click does not run it; it takes a double click, Return or Enter.
    virtual void OnClick();
protected slots:
    virtual void languageChange();
};

// Lists three children in a fixed order, with no sorting by heading.
class QuickCheckForm : public QDialog {
    Q_OBJECT
public:
    QuickCheckForm(QWidget* parent = nullptr, const char* name = nullptr, bool modal = false, Qt::WindowFlags flags = {});
    QTreeWidget* lstQuickChkFrm;
public slots:
    void reject() override;
    virtual void onItemSelect();
protected slots:
    virtual void languageChange();
};

// Lists the "File Checks" and "Tests" children for the client software.
class MdlwareForm : public QDialog {
    Q_OBJECT
public:
    MdlwareForm(QWidget* parent = nullptr, const char* name = nullptr, bool modal = false, Qt::WindowFlags flags = {});
    QTreeWidget* lstMdlwareForm;
public slots:
    void reject() override;
    virtual void onItemSelection();
protected slots:
    virtual void languageChange();
};

// Has the same two keys as MdlwareForm, but for the PC/SC resources.
class PCSCEnvrmtForm : public QDialog {
    Q_OBJECT
public:
    PCSCEnvrmtForm(QWidget* parent = nullptr, const char* name = nullptr, bool modal = false, Qt::WindowFlags flags = {});
    QTreeWidget* lstPCSCEnrmtFrm;
public slots:
    void reject() override;
    virtual void onItemSelect();
protected slots:
    virtual void languageChange();
};

// Lists a single child, "PC/SC Drivers"; the readers themselves appear on PCSCDrivers.
class SmartCardReader : public QDialog {
    Q_OBJECT
public:
    SmartCardReader(QWidget* parent = nullptr, const char* name = nullptr, bool modal = false, Qt::WindowFlags flags = {});
    QTreeWidget* lstSmartCardReader;
public slots:
    void reject() override;
    virtual void onItemSelection();
protected slots:
    virtual void languageChange();
};

// A table of names and data that starts empty. Selecting a row triggers nothing.
class SummaryInfo : public QDialog {
    Q_OBJECT
public:
    SummaryInfo(QWidget* parent = nullptr, const char* name = nullptr, bool modal = false, Qt::WindowFlags flags = {});
    QTreeWidget* lstSummaryInfo;
public slots:
    void reject() override;
    // Not connected to any signal by the form, so a caller has to run it to fill the list.
    virtual void SummaryDisplay();
protected slots:
    virtual void languageChange();
};

class FileChkMdlware : public QDialog {
    Q_OBJECT
public:
    FileChkMdlware(QWidget* parent = nullptr, const char* name = nullptr, bool modal = false, Qt::WindowFlags flags = {});
    QTreeWidget* lstFileChkMdlware;
public slots:
    void reject() override;
    // As with SummaryDisplay, the form itself never calls this.
    virtual void FileChkMiddleware();
protected slots:
    virtual void languageChange();
};

// Has the same five columns as FileChkMdlware but declares no operation of its own for filling
// them.
class FileChkPCSCEnvrmt : public QDialog {
    Q_OBJECT
public:
    FileChkPCSCEnvrmt(QWidget* parent = nullptr, const char* name = nullptr, bool modal = false, Qt::WindowFlags flags = {});
    QTreeWidget* lstPCSCFilechk;
public slots:
    void reject() override;
protected slots:
    virtual void languageChange();
};

// Two panes in a splitter: the reader list on the left, and on the right two tabs with name and
// data tables for the device and its driver.
class PCSCDrivers : public QDialog {
    Q_OBJECT
public:
    PCSCDrivers(QWidget* parent = nullptr, const char* name = nullptr, bool modal = false, Qt::WindowFlags flags = {});
    QSplitter* splitter2;
    QWidget* layout2;
    QLabel* txtPCSCDrivers;
    QListWidget* lbxPCSCDrivers;
    QWidget* layout3;
    QTabWidget* tabWdgtPCSCDrivers;
    QWidget* Widget2;
    QTreeWidget* lstDeviceInfo;
    QWidget* Widget3;
    QTreeWidget* lstDriverInfo;
public slots:
    void reject() override;
    // Runs whenever the current row of the reader list changes, by mouse, keyboard or code,
    // including when the list loses its current row.
    virtual void onReaderselect();
protected slots:
    virtual void languageChange();
};

// A read-only text that fills the page to its edges.
class CAMStateForm : public QDialog {
    Q_OBJECT
public:
    CAMStateForm(QWidget* parent = nullptr, const char* name = nullptr, bool modal = false, Qt::WindowFlags flags = {});
    QTextEdit* txtCAMStateForm;
public slots:
    void reject() override;
protected slots:
    virtual void languageChange();
};

// Differs from CAMStateForm in its background colour and in the margin around the text.
class DiagCommonForm : public QDialog {
    Q_OBJECT
public:
    DiagCommonForm(QWidget* parent = nullptr, const char* name = nullptr, bool modal = false, Qt::WindowFlags flags = {});
    QTextEdit* txtDgCmnForm;
public slots:
    void reject() override;
protected slots:
    virtual void languageChange();
};

// An empty two-column table, sorted by name once rows are added.
class SCRMReaderInfo : public QDialog {
    Q_OBJECT
public:
    SCRMReaderInfo(QWidget* parent = nullptr, const char* name = nullptr, bool modal = false, Qt::WindowFlags flags = {});
    QTreeWidget* lstSCRMReaderInfo;
public slots:
    void reject() override;
protected slots:
    virtual void languageChange();
};

// The page of a "Tests" node until the test pages come: empty, and Escape
// leaves it in place. Its object name tells the two apart.
class TestsPlaceholder : public QDialog {
    Q_OBJECT
public:
    // Takes no parent, so the creator owns the page until it is put into a container that adopts
    // it.
    explicit TestsPlaceholder(const char* name);
public slots:
    void reject() override;
};
