// The drive, folder and file list boxes. The one drive is "c:", standing for
// "/": every path is on it. Paths may be given as "c:", "c:\\dir\\sub", or
// as Linux paths; they are kept as Linux paths.
#pragma once

#include "ax/StdControls.h"

#include <QComboBox>
#include <QListWidget>

namespace ax {

// Error 76 "Path not found" for a folder that is not there or another drive.
QString LocalPath(const QString& path);

class DriveListBox : public QComboBox, public StdControl {
    Q_OBJECT
public:
    explicit DriveListBox(QWidget* parent = nullptr);
    QString Drive() const { return m_drive; }
    // The drive of a path ("c:\\dir", "c:", or a Linux path on "c:"); error 68
    // "Device unavailable" for another drive; Change when it changes.
    void SetDrive(const QString& drive);
signals:
    void Change();

private:
    QString m_drive = "c:";
};

// The subfolders of Path, in name order.
class DirListBox : public QListWidget, public StdControl {
    Q_OBJECT
public:
    explicit DirListBox(QWidget* parent = nullptr);
    QString Path() const { return m_path; }
    // Error 76 for a folder that is not there; Change when it changes.
    void SetPath(const QString& path);
    int ListCount() const { return count(); }
    QString List(int index) const; // the full path of a subfolder
signals:
    void Change();

private:
    QString m_path;
};

// The files of Path that match Pattern ("*.*" by default; ";" between several), in name order.
class FileListBox : public QListWidget, public StdControl {
    Q_OBJECT
public:
    explicit FileListBox(QWidget* parent = nullptr);
    QString Path() const { return m_path; }
    void SetPath(const QString& path);
    QString Pattern() const { return m_pattern; }
    void SetPattern(const QString& pattern);
    QString FileName() const;
    int ListCount() const { return count(); }
    QString List(int index) const;
signals:
    void PathChange();

private:
    void Refresh();
    QString m_path;
    QString m_pattern = "*.*";
};

} // namespace ax
