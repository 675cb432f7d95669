// The form of the diagnostic utility's main window: the tree of checks and
// tests on the left, the stack of pages on the right, File and Help menus.
// Its own slots and operations do nothing; ImplDiagMain holds the logic.
#pragma once

#include <QByteArray>
#include <QMainWindow>
#include <QString>

class QAction;
class QGridLayout;
class QMenu;
class QMenuBar;
class QSplitter;
class QStackedWidget;
class QTreeWidget;

class DiagMain : public QMainWindow {
    Q_OBJECT
public:
    DiagMain(QWidget* parent = nullptr, const char* name = nullptr, Qt::WindowFlags flags = {});
    ~DiagMain() override;

    QWidget* qt_central_widget;
    QGridLayout* DiagMainLayout;
    QSplitter* splitter2;
    QTreeWidget* lstDiagMain;
    QStackedWidget* DiagMainStack;
    QMenuBar* MnuDiagmain;
    QMenu* fileMenu;
    QMenu* helpMenu;
    QAction* fileExitAction;
    QAction* helpHelptAction;
    QAction* helpAboutAction;

    virtual QString DiagCall(const QString& library, const QString& entry);
    virtual QByteArray DiagCallInput(const QString& library, const QString& entry, const QString& input);
    virtual void HideAllPages();
    virtual void ResetFolderIcons();
    virtual void SelectChildItem(const QString& text);
    virtual QString GetLogFilePath();
    virtual bool DirectoryExists(const QString& path);

public slots:
    virtual void mnuExit_Click();
    virtual void DiagDisplay();
    virtual void mnuAbout_Click();
    virtual void mnuHelp_Click();

protected:
    void resizeEvent(QResizeEvent* event) override;

protected slots:
    virtual void languageChange();
};
