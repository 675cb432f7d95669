// The widgets of the Digital IDs page: the tree and the button column.
#pragma once

#include <QCoreApplication>
#include <QObject>

class QGroupBox;
class QPushButton;
class QTreeWidget;
class QWidget;

class CDigIdsForm : public QObject {
    Q_DECLARE_TR_FUNCTIONS(CDigIdsForm)
public:
    // Lays the widgets out on the page, which owns them and this form.
    explicit CDigIdsForm(QWidget* page);
    void languageChange();

    QTreeWidget* ZephDigIdsListView;
    QGroupBox* ScukForm_ButtonGroup;
    QPushButton* MainWin_ExportPushButton;
    QPushButton* MainWin_ImportP12PushButton;
    QPushButton* MainWin_SaveAsPushButton;
    QPushButton* MainWin_ScukForm_SetDefaultPushButton;
    QPushButton* MainWin_DelObjPushButton;
    QPushButton* MainWin_ClearCardPushButton;
    QPushButton* MainWin_RefreshPushButton;
};
