/*
 * Keeps named sets of three card keys in an XML file and lets the user pick, add or edit one
 * through two modal dialogs. Loading turns the file that the CardKeys setting names into a DOM
 * document and a list with one row per name, and the row number is what later finds the matching
 * set in the document. Select copies a row's keys into m_keys, where GetKeys collects them; Close
 * wipes them. New and Edit open a shared editor whose Save button changes the document first,
 * writes it through a temporary file, and undoes the change if the write fails. The load state
 * decides whether keys are handed out at all, so LoadKeyFile must have run before the other calls;
 * the constructor sees to that.
 */
#include "KeySets.h"

#include "Helpers.h"
#include "MyApp.h"

#include "win/fd.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Owned here: made by Instance(), deleted by ReleaseInstance(), null in between.
ImplSelectKeys* g_instance = nullptr;
// Null means no hook, so the writer needs only a pointer test before the call.
ImplSelectKeys::WriteHook* g_writeHook = nullptr;

void NotImplemented(const char* slot) { qWarning("SelectKeyDialog::%s(): Not implemented yet", slot); }

// The text of a key set's child: an element's text, else the node's value.
QString NodeText(const QDomNode& node)
{
    // An element's nodeValue() is empty in the DOM, so its text has to be gathered with text(). A
    // null node, as item() gives for a missing child, falls to the second branch and yields an
    // empty string.
    return node.isElement() ? node.toElement().text() : node.nodeValue();
}

// The index-th cardkeyset element of the document; a null node when there is none.
QDomNode KeySetAt(const QDomDocument& document, int index)
{
    // The search covers the whole tree in document order. The range check lets callers pass
    // currentRow() directly: with no current row it is -1 and the result is a null node.
    QDomNodeList sets = document.elementsByTagName("cardkeyset");
    return index >= 0 && index < sets.count() ? sets.item(index) : QDomNode();
}

// Overwrites the chosen key texts before they go.
void WipeKeys(QStringList& keys)
{
    for (QString& key : keys)
        key.fill(QChar(0));
    keys.clear();
}

// Builds <tag>text</tag> without attaching it; the caller places it in the tree. As a text node,
// characters such as & and < in a name are escaped when the document is saved.
QDomElement TextElement(QDomDocument& document, const QString& tag, const QString& text)
{
    QDomElement element = document.createElement(tag);
    element.appendChild(document.createTextNode(text));
    return element;
}

} // namespace

SelectKeyDialog::SelectKeyDialog(QWidget* parent, const char* name, bool modal, Qt::WindowFlags flags)
    : QDialog(parent, flags)
{
    // A null name falls back to the class name, so the dialog can still be found by object name.
    setObjectName(name ? name : "SelectKeyDialog");
    setModal(modal);
    KeyMgrOpen_LB = new QListWidget(this);
    KeyMgrOpen_LB->setObjectName("KeyMgrOpen_LB");
    KeyMgrDlg_SelectPushButton = new QPushButton(this);
    KeyMgrDlg_SelectPushButton->setObjectName("KeyMgrDlg_SelectPushButton");
    KeyMgrDlg_NewPushButton = new QPushButton(this);
    KeyMgrDlg_NewPushButton->setObjectName("KeyMgrDlg_NewPushButton");
    KeyMgrDlg_EditPushButton = new QPushButton(this);
    KeyMgrDlg_EditPushButton->setObjectName("KeyMgrDlg_EditPushButton");
    KeyMgrDlg_ClosePushButton = new QPushButton(this);
    KeyMgrDlg_ClosePushButton->setObjectName("KeyMgrDlg_ClosePushButton");

    auto* buttons = new QVBoxLayout;
    for (QPushButton* button : {KeyMgrDlg_SelectPushButton, KeyMgrDlg_NewPushButton, KeyMgrDlg_EditPushButton,
                                KeyMgrDlg_ClosePushButton}) {
        button->setAutoDefault(false); // Enter belongs to the list
        buttons->addWidget(button);
    }
    buttons->addStretch();
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(KeyMgrOpen_LB);
    layout->addLayout(buttons);

    // The lambdas call virtual slots, so a click on a derived dialog runs its override and the
    // base versions, which only warn, are reached just where nothing overrides them.
    connect(KeyMgrDlg_SelectPushButton, &QPushButton::clicked, this, [this] { onSelectClickedSlot(); });
    connect(KeyMgrDlg_NewPushButton, &QPushButton::clicked, this, [this] { onNewKeysClickedSlot(); });
    connect(KeyMgrDlg_EditPushButton, &QPushButton::clicked, this, [this] { onEditKeysClickedSlot(); });
    connect(KeyMgrDlg_ClosePushButton, &QPushButton::clicked, this, [this] { onCloseKeysClickedSlot(); });
    connect(KeyMgrOpen_LB, &QListWidget::itemClicked, this, [this] { onKeyMgrListBoxClicked(); });
    connect(KeyMgrOpen_LB, &QListWidget::itemDoubleClicked, this, [this] { onKeyMgrListBoxDoubleClicked(); });
    // Virtual calls made in a constructor stop at the class being built; the qualified name makes
    // that plain. A derived override does not run at this point.
    SelectKeyDialog::languageChange();
    resize(360, 220);
}

void SelectKeyDialog::languageChange()
{
    setWindowTitle(tr("Select the Card Key Set"));
    KeyMgrDlg_SelectPushButton->setText(tr("&Select"));
    // setText() replaces a button's shortcut with the one its ampersand implies, so each
    // setShortcut() has to follow the setText() of the same button.
    KeyMgrDlg_SelectPushButton->setShortcut(QKeySequence(tr("Alt+S")));
    KeyMgrDlg_NewPushButton->setText(tr("&New"));
    KeyMgrDlg_NewPushButton->setShortcut(QKeySequence(tr("Alt+N")));
    KeyMgrDlg_EditPushButton->setText(tr("&Edit"));
    KeyMgrDlg_EditPushButton->setShortcut(QKeySequence(tr("Alt+E")));
    KeyMgrDlg_ClosePushButton->setText(tr("&Close"));
    KeyMgrDlg_ClosePushButton->setShortcut(QKeySequence(tr("Alt+C")));
}

void SelectKeyDialog::onNewKeysClickedSlot() { NotImplemented("onNewKeysClickedSlot"); }
void SelectKeyDialog::onKeyMgrListBoxDoubleClicked() { NotImplemented("onKeyMgrListBoxDoubleClicked"); }
void SelectKeyDialog::onCloseKeysClickedSlot() { NotImplemented("onCloseKeysClickedSlot"); }
void SelectKeyDialog::onSelectClickedSlot() { NotImplemented("onSelectClickedSlot"); }
void SelectKeyDialog::onEditKeysClickedSlot() { NotImplemented("onEditKeysClickedSlot"); }
void SelectKeyDialog::onSaveKeysClickedSlot() { NotImplemented("onSaveKeysClickedSlot"); }
void SelectKeyDialog::onKeyMgrListBoxClicked() { NotImplemented("onKeyMgrListBoxClicked"); }

KeyEdDlg::KeyEdDlg(QWidget* parent, const char* name, bool modal, Qt::WindowFlags flags) : QDialog(parent, flags)
{
    setObjectName(name ? name : "KeyEdDlg");
    setModal(modal);
    KeyEdDlg_OuterButtonGroup = new QGroupBox(this);
    KeyEdDlg_OuterButtonGroup->setObjectName("KeyEdDlg_OuterButtonGroup");
    ButtonGroup7 = new QGroupBox(KeyEdDlg_OuterButtonGroup);
    ButtonGroup7->setObjectName("ButtonGroup7");
    auto label = [this](const char* objectName) {
        auto* l = new QLabel(ButtonGroup7);
        l->setObjectName(objectName);
        return l;
    };
    // Masked fields show the style's password character instead of the key digits; only the name
    // is readable on screen.
    auto edit = [this](const char* objectName, bool masked) {
        auto* e = new QLineEdit(ButtonGroup7);
        e->setObjectName(objectName);
        if (masked)
            e->setEchoMode(QLineEdit::Password);
        return e;
    };
    KeyEdDlg_NameTextLabel = label("KeyEdDlg_NameTextLabel");
    NameLineEdit = edit("NameLineEdit", false);
    KeyEdDlg_AuthKeyTextLabel = label("KeyEdDlg_AuthKeyTextLabel");
    AuthKeyLineEdit = edit("AuthKeyLineEdit", true);
    KeyEdDlg_MacKeyTextLabel = label("KeyEdDlg_MacKeyTextLabel");
    MacKeyLineEdit = edit("MacKeyLineEdit", true);
    KeyEdDlg_KekKeyTextLabel = label("KeyEdDlg_KekKeyTextLabel");
    KekKeyLineEdit = edit("KekKeyLineEdit", true);
    auto* grid = new QGridLayout(ButtonGroup7);
    const std::pair<QLabel*, QLineEdit*> rows[] = {{KeyEdDlg_NameTextLabel, NameLineEdit},
                                                   {KeyEdDlg_AuthKeyTextLabel, AuthKeyLineEdit},
                                                   {KeyEdDlg_MacKeyTextLabel, MacKeyLineEdit},
                                                   {KeyEdDlg_KekKeyTextLabel, KekKeyLineEdit}};
    // Room for a key's 32 characters as the box shows them, masked or not,
    // beside its two pixels, frame and margins.
    const QChar mask(style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, AuthKeyLineEdit));
    // The wider of 32 mask characters and 32 letters D counts, since either may be shown. With a
    // widest character of 10 pixels this gives 32 * 10 + 16 = 336.
    const int keyWidth = std::max(fontMetrics().horizontalAdvance(QString(32, mask)),
                                  fontMetrics().horizontalAdvance(QString(32, u'D'))) + 16;
    int row = 0;
    for (const auto& [l, e] : rows) {
        grid->addWidget(l, row, 0);
        grid->addWidget(e, row++, 1);
        // 260 is the floor: at 7 pixels a character the key needs 32 * 7 + 16 = 240, and the field
        // still gets 260.
        e->setMinimumWidth(std::max(260, keyWidth));
    }
    KeyEdDlg_SavePushButton = new QPushButton(KeyEdDlg_OuterButtonGroup);
    KeyEdDlg_SavePushButton->setObjectName("KeyEdDlg_SavePushButton");
    KeyEdDlg_CancelPushButton = new QPushButton(KeyEdDlg_OuterButtonGroup);
    KeyEdDlg_CancelPushButton->setObjectName("KeyEdDlg_CancelPushButton");
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(KeyEdDlg_SavePushButton);
    buttons->addWidget(KeyEdDlg_CancelPushButton);
    auto* outer = new QVBoxLayout(KeyEdDlg_OuterButtonGroup);
    outer->addWidget(ButtonGroup7);
    outer->addLayout(buttons);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(KeyEdDlg_OuterButtonGroup);
    // Only Cancel is wired here. Save is connected by ImplSelectKeys::Editor(), because saving
    // needs the document that ImplSelectKeys holds.
    connect(KeyEdDlg_CancelPushButton, &QPushButton::clicked, this, &QDialog::reject);
    KeyEdDlg::languageChange();
}

void KeyEdDlg::languageChange()
{
    setWindowTitle(tr("Key Editor Open Platform"));
    KeyEdDlg_NameTextLabel->setText(tr("Name:"));
    KeyEdDlg_AuthKeyTextLabel->setText(tr("AUTH Key:"));
    KeyEdDlg_MacKeyTextLabel->setText(tr("MAC Key:"));
    KeyEdDlg_KekKeyTextLabel->setText(tr("KEK Key:"));
    KeyEdDlg_SavePushButton->setText(tr("&Save"));
    KeyEdDlg_CancelPushButton->setText(tr("&Cancel"));
}

// One validator serves the three key fields and belongs to the dialog. While typing it refuses
// characters that are not hexadecimal and a 33rd digit, but it lets a shorter key stand, which is
// why ValidateKeys() exists.
ImplKeyEdDlg::ImplKeyEdDlg(QWidget* parent, const char* name, bool modal, Qt::WindowFlags flags)
    : KeyEdDlg(parent, name, modal, flags),
      m_validator(new QRegularExpressionValidator(QRegularExpression("[0-9A-Fa-f]{32}"), this))
{
    for (QLineEdit* field : {AuthKeyLineEdit, MacKeyLineEdit, KekKeyLineEdit})
        field->setValidator(m_validator);
}

void ImplKeyEdDlg::ClearFields()
{
    for (QLineEdit* field : {NameLineEdit, AuthKeyLineEdit, MacKeyLineEdit, KekKeyLineEdit})
        field->clear();
}

bool ImplKeyEdDlg::ValidateKeys() const
{
    for (QLineEdit* field : {AuthKeyLineEdit, MacKeyLineEdit, KekKeyLineEdit}) {
        QString text = field->text();
        int position = 0;
        // The validator matches the whole text, so 31 digits or an empty field are merely
        // Intermediate and fail here; exactly 32 pass. validate() takes its text by non-const
        // reference, hence the local copy.
        if (m_validator->validate(text, position) != QValidator::Acceptable)
            return false;
    }
    return true;
}

ImplSelectKeys* ImplSelectKeys::Instance()
{
    // The constructor loads the key file, so the first call reads the settings and the disk; later
    // calls return the same object without reading again.
    if (!g_instance)
        g_instance = new ImplSelectKeys(nullptr, nullptr, true);
    return g_instance;
}

void ImplSelectKeys::ReleaseInstance()
{
    // Pointers obtained earlier from Instance() dangle after this. Deleting a null pointer does
    // nothing, so the call is fine before first use.
    delete g_instance;
    g_instance = nullptr;
}

void ImplSelectKeys::SetWriteHook(WriteHook hook)
{
    delete g_writeHook;
    // An empty function is stored as null, which removes the hook. Calling an empty std::function
    // would throw in the writer.
    g_writeHook = hook ? new WriteHook(std::move(hook)) : nullptr;
}

ImplSelectKeys::ImplSelectKeys(QWidget* parent, const char* name, bool modal, Qt::WindowFlags flags)
    : SelectKeyDialog(parent, name, modal, flags)
{
    LoadKeyFile();
}

void ImplSelectKeys::languageChange() { SelectKeyDialog::languageChange(); }

void ImplSelectKeys::keyPressEvent(QKeyEvent* event)
{
    // A key press that HelpKey() reports as handled must not go on to QDialog, which has its own
    // meaning for some keys.
    if (CMyApp::HelpKey(event))
        return;
    SelectKeyDialog::keyPressEvent(event);
}

bool ImplSelectKeys::eventFilter(QObject* watched, QEvent* event)
{
    // Both the main Enter key and the keypad one count. Returning true ends the event here, so
    // neither the list nor the dialog acts on the same key press again.
    if (watched == KeyMgrOpen_LB && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            EnterPressed();
            return true;
        }
    }
    return SelectKeyDialog::eventFilter(watched, event);
}

QString ImplSelectKeys::GetKeyFilePath() const
{
    QString path;
    // The entry with the null name ends the table, and the value lands in path through the pointer
    // in the first entry.
    const RegistryStringEntry entries[] = {{"CardKeys", REG_SZ, &path}, {nullptr, 0, nullptr}};
    if (!ReadRegistryStrings(SettingsKey(), entries))
        return QString();
    // An empty setting is turned into a null string, so the isNull() tests in LoadKeyFile() and
    // onSaveKeysClickedSlot() treat an empty path like a missing one.
    return path.isEmpty() ? QString() : path;
}

ImplKeyEdDlg* ImplSelectKeys::Editor()
{
    // The editor is a child of this dialog and is connected once, at creation. Connecting on each
    // call would make one click save several times.
    if (!m_editor) {
        m_editor = new ImplKeyEdDlg(this, "KeyEdDlg", true);
        connect(m_editor->KeyEdDlg_SavePushButton, &QPushButton::clicked, this, [this] { onSaveKeysClickedSlot(); });
    }
    return m_editor;
}

// Resets keys, editor, document and path, then sets m_state on every way out. The list box is not
// emptied here: a caller that reloads must clear it first, as onEditKeysClickedSlot() does, or the
// rows appear twice.
void ImplSelectKeys::LoadKeyFile()
{
    KeyMgrOpen_LB->removeEventFilter(this);
    KeyMgrOpen_LB->installEventFilter(this);
    WipeKeys(m_keys);
    // A reload starts a fresh editor, made when it is first opened.
    delete m_editor;
    m_editor = nullptr;

    m_document = QDomDocument();
    m_path = GetKeyFilePath();
    if (m_path.isNull()) {
        m_state = lsNoPath;
        return;
    }
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly)) {
        m_state = lsCannotOpen;
        return;
    }
    if (!m_document.setContent(&file)) {
        // Starts again from an empty document, so nothing from a failed parse can be looked up
        // later.
        m_document = QDomDocument();
        m_state = lsParseError;
        return;
    }
    file.close();
    m_state = lsOk;
    // Rows come from the name elements, while KeySetAt() counts cardkeyset elements. Row and set
    // agree only while each set has exactly one name and no name element stands elsewhere in the
    // file.
    QDomNodeList names = m_document.elementsByTagName("name");
    for (int i = 0; i < names.count(); ++i)
        KeyMgrOpen_LB->addItem(names.item(i).toElement().text());
    // On an empty list this selects nothing and currentRow() stays -1.
    KeyMgrOpen_LB->setCurrentRow(0);
    // Edit stays off until a row is clicked, although the first row is already current.
    KeyMgrDlg_EditPushButton->setEnabled(false);
}

bool ImplSelectKeys::CheckKeyFile()
{
    QString text;
    switch (m_state) {
    case lsOk: return true;
    case lsNoPath: text = tr("Unable to find the card keys file."); break;
    case lsCannotOpen: text = tr("Cannot open file %1").arg(m_path); break;
    // The remaining state is lsParseError.
    default: text = tr("Parsing error for file %1").arg(m_path); break;
    }
    ShowErrMsgBox(text, mkCritical, this);
    return false;
}

bool ImplSelectKeys::GetKeys(QStringList& keys)
{
    // m_keys holds three entries after a Select and none after Close or a reload, so the size
    // tells whether a choice stands. On false the caller's list is left as it was.
    if (!CheckKeyFile() || m_keys.size() != 3)
        return false;
    keys = m_keys;
    return true;
}

bool ImplSelectKeys::UseDefaultKeys(QStringList&)
{
    // Called for its message box alone; the result is false whether or not the file was read.
    CheckKeyFile();
    return false;
}

void ImplSelectKeys::onSelectClickedSlot()
{
    QDomNodeList children = KeySetAt(m_document, KeyMgrOpen_LB->currentRow()).childNodes();
    WipeKeys(m_keys);
    // Children are taken by position, not by tag: 0 is the name, then AUTH, MAC and KEK.
    // onSaveKeysClickedSlot() builds sets in that order, and a set in the file must keep it too.
    m_keys = QStringList{NodeText(children.item(1)), NodeText(children.item(2)), NodeText(children.item(3))};
    hide();
}

void ImplSelectKeys::EnterPressed() { onSelectClickedSlot(); }
void ImplSelectKeys::onKeyMgrListBoxDoubleClicked() { onSelectClickedSlot(); }

void ImplSelectKeys::onCloseKeysClickedSlot()
{
    // Drops an earlier choice as well, so GetKeys() returns false after Close.
    WipeKeys(m_keys);
    hide();
}

void ImplSelectKeys::onKeyMgrListBoxClicked() { KeyMgrDlg_EditPushButton->setEnabled(true); }

void ImplSelectKeys::onNewKeysClickedSlot()
{
    ImplKeyEdDlg* editor = Editor();
    // The editor is reused between openings and would otherwise show the keys of the last set.
    editor->ClearFields();
    editor->SetEditMode(0);
    editor->exec();
}

void ImplSelectKeys::onEditKeysClickedSlot()
{
    ImplKeyEdDlg* editor = Editor();
    const int index = KeyMgrOpen_LB->currentRow();
    editor->SetEditMode(1);
    QDomNodeList children = KeySetAt(m_document, index).childNodes();
    editor->NameLineEdit->setText(NodeText(children.item(0)));
    editor->AuthKeyLineEdit->setText(NodeText(children.item(1)));
    editor->MacKeyLineEdit->setText(NodeText(children.item(2)));
    editor->KekKeyLineEdit->setText(NodeText(children.item(3)));
    editor->SetEditIndex(index);
    // Blocks until the editor closes; a click on Save runs onSaveKeysClickedSlot() inside this
    // call.
    editor->exec();
    // The list is rebuilt from the file even after Cancel. LoadKeyFile() deletes the editor, so
    // the local pointer must not be used beyond it, and it also wipes the keys of an earlier
    // Select.
    KeyMgrOpen_LB->clear();
    LoadKeyFile();
    KeyMgrOpen_LB->setCurrentRow(index);
}

void ImplSelectKeys::onSaveKeysClickedSlot()
{
    ImplKeyEdDlg* editor = Editor();
    const int mode = editor->EditMode();
    const QString name = editor->NameLineEdit->text();
    if (mode == 0) {
        QString problem;
        // For a new set the first problem found is reported and the editor stays open with its
        // contents. Names are compared exactly and with case, so "Test" and "test" may both exist.
        if (name.isEmpty())
            problem = tr("Key set name must be present, please specify a name.");
        else if (!KeyMgrOpen_LB->findItems(name, Qt::MatchExactly | Qt::MatchCaseSensitive).isEmpty())
            problem = tr("Conflict in key set names, please use another name.");
        else if (!editor->ValidateKeys())
            problem = tr("The keys are invalid. The keys must consist of 32 hexadecimal characters.");
        if (!problem.isEmpty()) {
            ShowErrMsgBox(problem, mkCritical, editor);
            return;
        }
    }
    // Nodes are created by the document they will join. The order of the four children matters,
    // because they are read back by position.
    QDomElement set = m_document.createElement("cardkeyset");
    set.appendChild(TextElement(m_document, "name", name));
    set.appendChild(TextElement(m_document, "auth-key", editor->AuthKeyLineEdit->text()));
    set.appendChild(TextElement(m_document, "mac-key", editor->MacKeyLineEdit->text()));
    set.appendChild(TextElement(m_document, "kek-key", editor->KekKeyLineEdit->text()));
    QDomElement root = m_document.documentElement();
    QDomNode replaced;
    if (mode == 0) {
        root.appendChild(set);
    } else {
        // The old set is kept in replaced so that undo can put it back. It is null when the index
        // has no set, and undo makes the same test.
        replaced = KeySetAt(m_document, editor->EditIndex());
        if (!replaced.isNull())
            replaced.parentNode().replaceChild(set, replaced);
    }
    // Puts the document back as the file has it.
    auto undo = [&] {
        if (mode == 0)
            root.removeChild(set);
        else if (!replaced.isNull())
            set.parentNode().replaceChild(replaced, set);
    };

    // The document was changed before these checks, so each failing way out calls undo first;
    // otherwise the next save would write the rejected change.
    if (m_path.isNull()) {
        undo();
        ShowErrMsgBox(tr("Unable to find the card keys file."), mkInformation, editor);
        editor->close();
        return;
    }
    if (!WriteDocument()) {
        undo();
        ShowErrMsgBox(tr("Unable to open the card keys file: %1 for writing.").arg(m_path), mkCritical, editor);
        editor->close();
        return;
    }
    // Added only once the file is written. The new set was appended last in the document, so the
    // last row matches it. After an edit the list is rebuilt by onEditKeysClickedSlot().
    if (mode == 0)
        KeyMgrOpen_LB->addItem(name);
    editor->close();
}

// Writes a complete copy beside the file and renames it over the old one, so a reader finds either
// the old contents or the new, not a half-written file. On failure the temporary file is removed
// and the target stays unchanged.
bool ImplSelectKeys::WriteDocument()
{
    // The file must exist and be writable: it is never created here, and a
    // read-only file stays as it is.
    {
        // ReadWrite does not truncate, so probing leaves the contents alone. The inner scope
        // closes the file before the real work starts.
        QFile probe(m_path);
        if (!probe.open(QIODevice::ReadWrite | QIODevice::ExistingOnly))
            return false;
    }
    // Symbolic links are resolved first, because rename() onto a link would replace the link
    // instead of the file it points to.
    const QByteArray target = QFile::encodeName(QFileInfo(m_path).canonicalFilePath());
    struct stat old {};
    if (::stat(target.constData(), &old) != 0 || (old.st_mode & 0222) == 0) // read-only even for root
        return false;
    // The temporary file sits in the target's own directory, since rename() cannot cross file
    // systems. mkstemp() overwrites the six X characters in this buffer, which then holds the real
    // name for rename() and unlink().
    QByteArray temporary = target + ".XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0)
        return false;
    // mkstemp() creates the file with owner-only access, so the old permission bits are copied
    // over; otherwise a file of mode 0644 would end up as 0600.
    bool ok = ::fchmod(fd, old.st_mode & 07777) == 0;
    QByteArray bytes = m_document.toByteArray(5);
    constexpr qint64 kBlock = 4096;
    qint64 written = 0;
    while (ok && written < bytes.size()) {
        // 10000 bytes go out as 4096, 4096 and 1808, and the hook sees the running totals 4096,
        // 8192 and 10000. A false from the hook takes the same path as a failed write.
        const qint64 chunk = std::min<qint64>(kBlock, bytes.size() - written);
        ok = win::WriteAll(fd, std::string_view(bytes.constData() + written, static_cast<std::size_t>(chunk)));
        if (ok)
            written += chunk;
        if (ok && g_writeHook && !(*g_writeHook)(written))
            ok = false;
    }
    // The data is forced to disk before the rename, so that a crash cannot leave the new name on
    // contents that were not yet stored.
    ok = ok && ::fsync(fd) == 0;
    // close() stands on the left of && so that the descriptor is released even when an earlier
    // step failed.
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temporary.constData(), target.constData()) == 0;
    if (!ok)
        ::unlink(temporary.constData());
    return ok;
}
