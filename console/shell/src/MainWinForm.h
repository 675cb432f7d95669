// The console's main window form: the reader row, the tabs, the progress bar,
// the menus and their texts, and the widget stack of the pages.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QMap>
#include <QStackedWidget>

class CDigIdsForm;
class QAction;
class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QTabWidget;
class QTreeWidget;

// A widget stack whose pages are raised by id.
class CWidgetStack : public QStackedWidget {
    Q_OBJECT
public:
    using QStackedWidget::QStackedWidget;
    void addWidget(QWidget* widget, int id);
    void raiseWidget(int id);
    QWidget* widget(int id) const { return m_ids.value(id).data(); }
    int visibleId() const;

private:
    // A page deleted since keeps no stale entry.
    QMap<int, QPointer<QWidget>> m_ids;
};

class GscisZephMainWin : public QMainWindow {
    Q_OBJECT
public:
    explicit GscisZephMainWin(QWidget* parent = nullptr, const char* name = nullptr, Qt::WindowFlags flags = {});

    QLabel* MainWin_CardRdrTxtLbl;
    QComboBox* MainWin_RdrComboBox;
    QLabel* MainWin_LtBulbPixmapLabel;
    QPushButton* MainWin_CnxnPushBtn;
    QTabWidget* MainWin_TabWidget;
    QWidget* MainWin_PageDigIds;
    QWidget* MainWin_PageCard;
    QWidget* MainWin_PagePin;
    QWidget* MainWin_PagePersonalize;
    QWidget* MainWin_PageGina;
    QTreeWidget* ZephDigIdsListView;
    CDigIdsForm* DigIdsForm; // the Digital IDs page's widgets
    QProgressBar* MainWinProgress;
    QMenuBar* menubar;
    QMenu* fileMenu;
    QMenu* helpMenu;
    QAction* fileNewAction;
    QAction* fileOpenAction;
    QAction* fileSaveAction;
    QAction* fileSaveAsAction;
    QAction* filePrintAction;
    QAction* fileExitAction;
    QAction* helpContentsAction;
    QAction* helpIndexAction;
    QAction* helpAboutAction;
    QAction* fileRemove_PersonalizationAction;
    QAction* helpKSV_HelpAction;

public slots:
    virtual void fileNew();
    virtual void fileOpen();
    virtual void fileSave();
    virtual void fileSaveAs();
    virtual void filePrint();
    virtual void fileExit();
    virtual void helpIndex();
    virtual void helpContents();
    virtual void helpAbout();
    virtual void onRdrSelected(const QString& strRdr);
    virtual void onConnectionClicked();
    virtual void onSelectedTabChanged(QWidget* currentTab);

protected slots:
    virtual void languageChange();
};
