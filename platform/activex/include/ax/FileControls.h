// The drive, folder and file list boxes. The one drive is "c:", standing for
// "/": every path is on it. Paths may be given as "c:", "c:\\dir\\sub", or
// as Linux paths; they are kept as Linux paths.
#pragma once

#include "ax/StdControls.h"

#include <QComboBox>
#include <QFileSystemWatcher>
#include <QListWidget>

namespace ax {

// Error 76 "Path not found" for a folder that is not there or another drive.
QString LocalPath(const QString& path);

// Removes a file; error 53 "File not found" when it cannot be removed.
void Kill(const QString& path);

class DriveListBox : public QComboBox, public StdControl {
    Q_OBJECT
public:
    explicit DriveListBox(QWidget* parent = nullptr);
    // The selected entry as the list shows it.
    QString Drive() const { return m_drive; }
    // Selects the entry whose first two characters ("x:") match, either case (a
    // Linux path lies on "c:"); error 68 "Device unavailable" for a drive not in
    // the list. Change when it changes.
    void SetDrive(const QString& drive);
    // Adds an entry ("a:", "d: [label]"): drives other than "c:" have no folders (tests).
    void AddDrive(const QString& entry);
signals:
    void Change();

private:
    QString m_drive = "c:";
};

// The subfolders of Path, in name order, under a parent entry ".." (none at
// "/"). A click selects an entry; a double click or Enter opens it (Path
// becomes it). Folders made or removed by others show as they come.
class DirListBox : public QListWidget, public StdControl {
    Q_OBJECT
public:
    explicit DirListBox(QWidget* parent = nullptr);
    QString Path() const { return m_path; }
    // Error 76 for a folder that is not there; Change when it changes.
    void SetPath(const QString& path);
    // The subfolders (the parent entry is not one).
    int ListCount() const { return count() - Offset(); }
    QString List(int index) const; // the full path of a subfolder
signals:
    void Change();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    int Offset() const { return m_path == "/" || m_path.isEmpty() ? 0 : 1; }
    void Fill();
    void Open(QListWidgetItem* item);

    QString m_path;
    QFileSystemWatcher m_watcher;
};

// The files of Path that match Pattern ("*.*" by default; ";" between several),
// in name order. A click, a move with the keys or Enter selects an entry and
// raises Click. Files added or removed by others show as they come, the
// selection kept.
class FileListBox : public QListWidget, public StdControl {
    Q_OBJECT
public:
    explicit FileListBox(QWidget* parent = nullptr);
    QString Path() const { return m_path; }
    void SetPath(const QString& path);
    QString Pattern() const { return m_pattern; }
    void SetPattern(const QString& pattern);
    // The selected file's name; "" with none.
    QString FileName() const;
    // Selects the listed file of that name (none when it is not listed); Click.
    void SetFileName(const QString& name);
    // The selected entry's index; -1 with none. Setting it raises Click.
    int ListIndex() const { return currentItem() && currentItem()->isSelected() ? currentRow() : -1; }
    void SetListIndex(int index);
    int ListCount() const { return count(); }
    QString List(int index) const;
    // Reads the folder again; no file is selected afterwards.
    void Refresh();
signals:
    void PathChange();
    // A click on an entry, or a selection set from code.
    void Click();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void Fill();

    QString m_path;
    QString m_pattern = "*.*";
    QFileSystemWatcher m_watcher;
};

} // namespace ax
