/*
 * Asks the user for a file to open or save and keeps the answer in FileName. ShowOpen and ShowSave
 * both go through Answer, which packs the settings into a request. Show passes that to the
 * installed hook or, without one, to Qt's own non-native dialog; an empty optional means cancel.
 */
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

// Takes the parts in pairs, text then patterns; a last part without a partner is dropped.
// "Text|*.txt;*.log" gives "Text (*.txt *.log)", while "All (*.*)|*.*" already shows its patterns
// and stays as it is.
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

namespace {

std::optional<QString> Show(QWidget* owner, const FileDialogRequest& request)
{
    if (g_hook)
        return g_hook(request);
    QFileDialog dialog(owner, request.title, request.folder);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    if (request.open) {
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(QFileDialog::ExistingFile);
    } else {
        dialog.setOption(QFileDialog::DontConfirmOverwrite);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
    }
    dialog.setNameFilters(NameFilters(request.filter));
    // Only the name part is preselected, so the dialog stays in the request's folder.
    if (!request.fileName.isEmpty())
        dialog.selectFile(QFileInfo(request.fileName).fileName());
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
        return dialog.selectedFiles().first();
    return std::nullopt;
}

} // namespace

void CommonDialog::Answer(bool open)
{
    const std::optional<QString> chosen = Show(m_owner, {DialogTitle, Filter, InitDir, FileName, open});
    if (!chosen) {
        // A cancel leaves FileName as it was, with or without the error.
        if (CancelError)
            throw RuntimeError(kErrDialogCancel, "CommonDialog", "Cancel was selected.");
        return;
    }
    FileName = *chosen;
}

void CommonDialog::ShowSave() { Answer(false); }

void CommonDialog::ShowOpen() { Answer(true); }

} // namespace ax
