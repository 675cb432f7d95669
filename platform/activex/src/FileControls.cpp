/*
 * Turns drive-letter paths into local ones and fills drive, folder and file lists from the disk.
 * Both SetPath methods pass the path through LocalPath first, so a bad path throws before the box
 * has changed anything. They then move the directory watcher, store the path and refill the rows.
 * Later changes in the watched folder call Fill alone, which keeps the selection and raises no
 * signal. Nothing here links the three lists to each other; their signals leave that to the owner.
 */
#include "ax/FileControls.h"

#include "ax/Error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>

#include <algorithm>

namespace ax {

QString LocalPath(const QString& path)
{
    QString local = path;
    local.replace('\\', '/');
    // The root is one drive, so "C:\Data\In" becomes "/Data/In", while "d:\x" is error 76. A path
    // without a leading slash counts from the root, not from the working directory: "c:Data" gives
    // "/Data".
    if (local.size() >= 2 && local[1] == ':') {
        if (local[0].toLower() != 'c')
            throw RuntimeError(76, "", "Path not found");
        local = local.mid(2);
    }
    if (local.isEmpty() || !local.startsWith('/'))
        local.prepend('/');
    const QFileInfo info(local);
    if (!info.isDir())
        throw RuntimeError(76, "", "Path not found");
    // The cleaned form lets SetPath compare by text: "/Data/" and "/Data/../Data" both give
    // "/Data". Symbolic links are not resolved.
    return QDir::cleanPath(info.absoluteFilePath());
}

DriveListBox::DriveListBox(QWidget* parent) : QComboBox(parent), StdControl(static_cast<QComboBox&>(*this))
{
    addItem("c:");
    // QComboBox emits activated only for the user's choice, so the setCurrentIndex in SetDrive
    // does not come back here.
    connect(this, &QComboBox::activated, this, [this](int index) { SetDrive(itemText(index)); });
}

void DriveListBox::SetDrive(const QString& drive)
{
    // A Linux path lies on the one drive.
    const QString name = drive.startsWith(u'/') ? QString("c:") : drive.left(2).toLower();
    int found = -1;
    // Only the first two characters count, ignoring case: "C:\Data" selects an entry that starts
    // with "c:". The first match wins.
    for (int i = 0; i < count() && found < 0; ++i)
        if (itemText(i).left(2).toLower() == name)
            found = i;
    if (found < 0)
        throw RuntimeError(68, "", "Device unavailable");
    setCurrentIndex(found);
    // Choosing the current drive again raises no Change.
    if (itemText(found) == m_drive)
        return;
    m_drive = itemText(found);
    emit Change();
}

void DriveListBox::AddDrive(const QString& entry) { addItem(entry); }

void Kill(const QString& path)
{
    if (!QFile::remove(path))
        throw RuntimeError(53, "", "File not found");
}

DirListBox::DirListBox(QWidget* parent) : QListWidget(parent), StdControl(static_cast<QListWidget&>(*this))
{
    connect(this, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) { Open(item); });
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, [this] { Fill(); });
}

void DirListBox::SetPath(const QString& path)
{
    const QString local = LocalPath(path);
    const bool changed = local != m_path;
    if (changed) {
        // Only the shown folder is watched, so the old one is dropped first; before the first path
        // there is none.
        if (!m_path.isEmpty())
            m_watcher.removePath(m_path);
        m_watcher.addPath(local);
    }
    m_path = local;
    // Fill restores a selected name it finds in the list. Clearing first keeps a name picked in
    // the old folder, such as "..", from being selected in the new one.
    clear();
    Fill();
    if (changed)
        emit Change();
}

// The entries afresh, the selected one kept while it is there.
void DirListBox::Fill()
{
    // The text is copied because clear() deletes the items.
    const QString selected = currentItem() && currentItem()->isSelected() ? currentItem()->text() : QString();
    clear();
    if (Offset()) {
        auto* up = new QListWidgetItem("..", this);
        // Each row carries its full path in UserRole, so Open and List need not rebuild it from
        // the shown name.
        up->setData(Qt::UserRole, QFileInfo(m_path).absolutePath());
    }
    const QDir folder(m_path);
    for (const QString& name : folder.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        auto* item = new QListWidgetItem(name, this);
        item->setData(Qt::UserRole, folder.filePath(name));
    }
    for (int i = 0; i < count() && !selected.isEmpty(); ++i)
        if (item(i)->text() == selected)
            setCurrentRow(i);
}

void DirListBox::Open(QListWidgetItem* item)
{
    if (!item)
        return;
    // The target is taken before any refill, since both Fill and SetPath delete the item.
    const QString target = item->data(Qt::UserRole).toString();
    if (!QFileInfo(target).isDir()) { // gone meanwhile
        Fill();
        return;
    }
    // This runs from a Qt event or signal, which an exception must not pass through. The folder
    // can still vanish after the check above, so the error goes to Trap.
    try {
        SetPath(target);
    } catch (const RuntimeError& error) {
        Trap(error);
    }
}

void DirListBox::keyPressEvent(QKeyEvent* event)
{
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && currentItem()) {
        Open(currentItem());
        return;
    }
    QListWidget::keyPressEvent(event);
}

QString DirListBox::List(int index) const
{
    if (index < 0 || index >= ListCount())
        throw RuntimeError(381, "", "Invalid property array index");
    // The index skips the ".." row, which Offset() accounts for.
    return item(index + Offset())->data(Qt::UserRole).toString();
}

FileListBox::FileListBox(QWidget* parent) : QListWidget(parent), StdControl(static_cast<QListWidget&>(*this))
{
    connect(this, &QListWidget::itemClicked, this, [this] { emit Click(); });
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, [this] { Fill(); });
}

void FileListBox::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        if (currentItem()) {
            currentItem()->setSelected(true);
            emit Click();
        }
        // Enter ends here, and raises Click even when the selection is unchanged; other keys raise
        // it only when they move to another row.
        return;
    }
    const int before = ListIndex();
    QListWidget::keyPressEvent(event);
    if (ListIndex() != before && ListIndex() >= 0)
        emit Click();
}

void FileListBox::SetFileName(const QString& name)
{
    const QList<QListWidgetItem*> found = findItems(name, Qt::MatchFixedString | Qt::MatchCaseSensitive);
    setCurrentItem(found.isEmpty() ? nullptr : found.front());
    // Click is raised even when the name is not listed and the selection is cleared.
    emit Click();
}

void FileListBox::SetListIndex(int index)
{
    if (index < -1 || index >= count())
        throw RuntimeError(380, "", "Invalid property value");
    setCurrentRow(index);
    emit Click();
}

void FileListBox::SetPath(const QString& path)
{
    const QString local = LocalPath(path);
    const bool changed = local != m_path;
    if (changed) {
        if (!m_path.isEmpty())
            m_watcher.removePath(m_path);
        m_watcher.addPath(local);
    }
    m_path = local;
    // The path must be stored by now, as Fill reads m_path.
    Refresh();
    if (changed)
        emit PathChange();
}

void FileListBox::SetPattern(const QString& pattern)
{
    m_pattern = pattern;
    // Without a path, QDir would list the working directory, so the pattern is just kept until
    // SetPath.
    if (!m_path.isEmpty())
        Refresh();
}

QString FileListBox::FileName() const
{
    return currentItem() && currentItem()->isSelected() ? currentItem()->text() : QString();
}

QString FileListBox::List(int index) const
{
    if (index < 0 || index >= count())
        throw RuntimeError(381, "", "Invalid property array index");
    return item(index)->text();
}

void FileListBox::Refresh()
{
    // Clearing before Fill drops the selection, unlike a refill from the watcher.
    clear();
    Fill();
}

// The entries afresh, the selected one kept while it is listed.
void FileListBox::Fill()
{
    const QString selected = FileName();
    clear();
    QStringList filters = m_pattern.split(';', Qt::SkipEmptyParts);
    for (QString& filter : filters)
        if (filter.trimmed() == "*.*")
            filter = "*";
    // Filters that are "*" and a plain ending match as a folder's name filters
    // do (ignoring case), without the regular expressions those compile.
    auto ending = [](const QString& filter) {
        return filter.startsWith(u'*') &&
               std::none_of(filter.begin() + 1, filter.end(), [](QChar c) { return QStringView(u"*?[]\\/").contains(c); });
    };
    // One filter of another form sends the whole pattern to QDir: "*.txt;*.log" is matched here by
    // its endings, "*.txt;a*.log" is not. An empty pattern also goes to QDir, which then lists all
    // files.
    if (!filters.isEmpty() && std::all_of(filters.begin(), filters.end(), ending)) {
        for (const QString& name : QDir(m_path).entryList(QDir::Files, QDir::Name))
            if (std::any_of(filters.begin(), filters.end(), [&](const QString& filter) {
                    return name.endsWith(QStringView(filter).mid(1), Qt::CaseInsensitive);
                }))
                addItem(name);
    } else {
        for (const QString& name : QDir(m_path).entryList(filters, QDir::Files, QDir::Name))
            addItem(name);
    }
    const QList<QListWidgetItem*> found = findItems(selected, Qt::MatchFixedString | Qt::MatchCaseSensitive);
    if (!selected.isEmpty() && !found.isEmpty())
        setCurrentItem(found.front());
}

} // namespace ax
