// The diagnostic utility's main window: which page each tree node shows, how
// pages are made, kept, shown and hidden, the tree's folder icons, the calls
// into the diagnostic libraries, the log folder, help and the about box.
#pragma once

#include "DiagMain.h"

#include <array>
#include <optional>

class QDialog;
class QTreeWidgetItem;

class ImplDiagMain : public DiagMain {
    Q_OBJECT
public:
    ImplDiagMain(QWidget* parent = nullptr, const char* name = nullptr, Qt::WindowFlags flags = {});
    ~ImplDiagMain() override;

    QString DiagCall(const QString& library, const QString& entry) override;
    QByteArray DiagCallInput(const QString& library, const QString& entry, const QString& input) override;
    void HideAllPages() override;
    void ResetFolderIcons() override;
    void SelectChildItem(const QString& text) override;
    // <local application data>/Vorlent/Videvov/Diagnostic/Vorlent.log, the folders
    // made on the way; "Vorlent.log" when one can be neither made nor found.
    // Worked out once and kept by the window.
    QString GetLogFilePath() override;
    // After a folder could not be made: true when it failed because that folder exists.
    bool DirectoryExists(const QString& path) override;

public slots:
    void mnuExit_Click() override;
    void DiagDisplay() override;
    void mnuAbout_Click() override;
    void mnuHelp_Click() override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    // The first paint queues the pages made with the window that it does not show.
    void paintEvent(QPaintEvent* event) override;

private:
    enum Page {
        VorlentInc,
        Diagnostics,
        QuickChecks,
        PCSCEnvironment,
        PCSCFileChecks,
        PCSCTests,
        Middleware,
        MiddlewareFileChecks,
        MiddlewareTests,
        SmartCardReaders,
        PCSCDriversPage,
        Summary,
        PageCount
    };

    static std::optional<Page> PageOf(const QTreeWidgetItem* node);
    static bool IsKept(Page page);
    QDialog* MakePage(Page page);
    void Place(QDialog* page);
    void FillReaderList(QDialog* page);
    // Makes the kept pages and the first PC/SC drivers page, hidden, once:
    // after the first paint, or before the first page other than the root's
    // is shown, whichever comes first.
    void MakeHiddenPages();

    std::array<QDialog*, PageCount> m_pages{};
    bool m_hiddenPagesQueued = false;
    bool m_hiddenPagesMade = false;
    QString m_logFilePath;
};

namespace diag {

// The program's main window, for the pages; null while there is none.
ImplDiagMain* MainWindow();
// Appends a report (bytes as they are) to the main window's log file;
// nothing while there is no main window.
void LogReport(const QByteArray& report);

} // namespace diag
