// The common file dialog: the properties a caller sets before ShowSave, kept
// between uses, and the chosen path in FileName. It adds no default
// extension and asks nothing about an existing file.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QWidget;

namespace ax {

// Cancel with CancelError set.
inline constexpr long kErrDialogCancel = 32755;

class CommonDialog {
public:
    explicit CommonDialog(QWidget* owner = nullptr) : m_owner(owner) {}

    QString DialogTitle;
    // "text|pattern" pairs, joined by "|"; a pattern may hold several, split by ";".
    QString Filter;
    QString InitDir;
    QString FileName;
    // Cancel raises error 32755 "Cancel was selected."; otherwise it changes nothing.
    bool CancelError = false;

    void ShowSave();
    // An existing file to open; the same rules for Cancel.
    void ShowOpen();

private:
    void Answer(bool open);
    QWidget* m_owner;
};

// What a save or open dialog is shown with.
struct FileDialogRequest {
    QString title;
    QString filter;
    QString folder;
    QString fileName;
    bool open = false;
};

// Answers the dialog instead of a window (tests): a path, or no value for
// Cancel. An empty hook restores the window. Returns the previous hook.
using FileDialogHook = std::function<std::optional<QString>(const FileDialogRequest&)>;
FileDialogHook SetFileDialogHook(FileDialogHook hook);

// The dialog's name filters of a "text|pattern" filter ("text (pattern)"; a
// text that already names its pattern in brackets is kept as it is).
QStringList NameFilters(const QString& filter);

} // namespace ax
