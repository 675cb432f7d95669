#include "ax/CommonDialog.h"

#include "ax/Error.h"

#include <QFileDialog>
#include <QFileInfo>

namespace ax {
namespace {

FileDialogHook g_hook;

} // namespace

FileDialogHook SetFileDialogHook(FileDialogHook hook)
{
    FileDialogHook previous = std::move(g_hook);
    g_hook = std::move(hook);
    return previous;
}

QStringList NameFilters(const QString& filter)
{
    QStringList parts = filter.split('|');
    QStringList filters;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        const QString& text = parts[i];
        QString patterns = parts[i + 1];
        patterns.replace(';', ' ');
        if (text.contains("(" + parts[i + 1] + ")"))
            filters << text;
        else
            filters << text + " (" + patterns.simplified() + ")";
    }
    return filters;
}

void CommonDialog::ShowSave()
{
    const FileDialogRequest request{DialogTitle, Filter, InitDir, FileName};
    std::optional<QString> chosen;
    if (g_hook) {
        chosen = g_hook(request);
    } else {
        QFileDialog dialog(m_owner, DialogTitle, InitDir);
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setOption(QFileDialog::DontConfirmOverwrite);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.setNameFilters(NameFilters(Filter));
        if (!FileName.isEmpty())
            dialog.selectFile(QFileInfo(FileName).fileName());
        if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
            chosen = dialog.selectedFiles().first();
    }
    if (!chosen) {
        if (CancelError)
            throw RuntimeError(kErrDialogCancel, "CommonDialog", "Cancel was selected.");
        return;
    }
    FileName = *chosen;
}

void CommonDialog::ShowOpen()
{
    const FileDialogRequest request{DialogTitle, Filter, InitDir, FileName, true};
    std::optional<QString> chosen;
    if (g_hook) {
        chosen = g_hook(request);
    } else {
        QFileDialog dialog(m_owner, DialogTitle, InitDir);
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(QFileDialog::ExistingFile);
        dialog.setNameFilters(NameFilters(Filter));
        if (!FileName.isEmpty())
            dialog.selectFile(QFileInfo(FileName).fileName());
        if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
            chosen = dialog.selectedFiles().first();
    }
    if (!chosen) {
        if (CancelError)
            throw RuntimeError(kErrDialogCancel, "CommonDialog", "Cancel was selected.");
        return;
    }
    FileName = *chosen;
}

} // namespace ax
