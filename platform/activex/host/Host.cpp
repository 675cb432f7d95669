/*
 * Hosts one control on a form and turns text lines into property access, method calls and
 * synthetic mouse and key events, while what the control raises is printed to the output stream.
 * Script lines go straight to Run. Lines from standard input pass through Feed, which cuts the
 * bytes into lines, and Pump, which decides when the next may run. Run splits the line, parses the
 * values and passes the work on. Pump can be entered again from the event loop of a dialog that a
 * running command opened, so m_queue and m_running are shared between nested calls.
 */
#include "Host.h"

#include "ax/Convert.h"
#include "ax/Dispatch.h"
#include "ax/Error.h"
#include "ax/PropertyBag.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QProgressBar>
#include <QSocketNotifier>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>

#include <algorithm>

#include <unistd.h>

namespace ax {

// Quotes may open and close inside a word: a"b c"d gives the one word ab cd. A quote left open
// takes in the rest of the line, spaces included.
QStringList SplitCommand(const QString& line)
{
    // started tells an empty quoted word from no word at all: set Caption "" gives three words,
    // the last one empty, while a run of spaces adds none.
    QStringList words;
    QString word;
    bool quoted = false, started = false;
    for (QChar c : line) {
        if (c == u'"') {
            quoted = !quoted;
            started = true;
        } else if (c.isSpace() && !quoted) {
            if (started)
                words << word;
            word.clear();
            started = false;
        } else {
            word += c;
            started = true;
        }
    }
    if (started)
        words << word;
    return words;
}

// Tries hex, then decimal, then the two Booleans, and falls back to text. The Booleans match in
// lower case only, so True stays text.
QVariant ParseValue(const QString& word)
{
    bool ok = false;
    if (word.startsWith("0x", Qt::CaseInsensitive)) {
        // Parsed in 64 bits and then narrowed, so that values with the top bit set fit an int:
        // 0x8000000F is read as 2147483663 and becomes -2147483633. Hex that does not parse goes
        // on as text.
        const qlonglong number = word.mid(2).toLongLong(&ok, 16);
        if (ok)
            return static_cast<int>(number);
    }
    // A decimal number is an integer only when it reads back the same ("0042" stays text).
    const int number = word.toInt(&ok);
    // The round trip also keeps +5 as text, and a number too large for an int, such as 3000000000,
    // fails toInt and stays text as well.
    if (ok && QString::number(number) == word)
        return number;
    if (word == "true" || word == "false")
        return word == "true";
    return word;
}

namespace {

// Pictures and fonts are handled by their exact metatype first, because QVariant's toString has no
// text for such types. A null pointer shows as "nothing".
QString Show(const QVariant& value)
{
    if (value.metaType() == QMetaType::fromType<ole::PicturePtr>()) {
        auto picture = value.value<ole::PicturePtr>();
        return picture ? QString("picture type %1").arg(picture->Type()) : QString("nothing");
    }
    if (value.metaType() == QMetaType::fromType<ole::FontPtr>()) {
        auto font = value.value<ole::FontPtr>();
        return font ? font->Value().toString() : QString("nothing");
    }
    return value.toString();
}

// Drops the mnemonic marks, so that a caption "&Save" is found as "Save". Callers pass both sides
// of a comparison through it.
QString PlainText(QString text) { return text.remove(u'&'); }

bool HasEvent(DispTable table, const char* name)
{
    // The kind is compared too, since a property or method of the same name does not count as an
    // event.
    for (const DispEntry& entry : table)
        if (entry.kind == DispEntry::Event && qstrcmp(entry.name, name) == 0)
            return true;
    return false;
}

// The key named in braces ({ENTER}, {TAB}, ...), 0 for none.
int NamedKey(const QString& name)
{
    static const std::pair<const char*, int> keys[] = {
        {"ENTER", Qt::Key_Return}, {"TAB", Qt::Key_Tab},     {"ESC", Qt::Key_Escape},   {"BS", Qt::Key_Backspace},
        {"DEL", Qt::Key_Delete},   {"UP", Qt::Key_Up},       {"DOWN", Qt::Key_Down},    {"LEFT", Qt::Key_Left},
        {"RIGHT", Qt::Key_Right},  {"HOME", Qt::Key_Home},   {"END", Qt::Key_End},      {"SPACE", Qt::Key_Space},
        {"F2", Qt::Key_F2},        {"F5", Qt::Key_F5},
    };
    // Case does not matter, so {enter} works like {ENTER}. The 0 for an unknown name makes Keys
    // type the brace as an ordinary character.
    for (const auto& [text, key] : keys)
        if (name.compare(text, Qt::CaseInsensitive) == 0)
            return key;
    return 0;
}

void SendMouse(QWidget& widget, QEvent::Type type, QPoint at)
{
    // Qt reports the buttons as they are after the event: the left one is still down for a press
    // and none is for a release.
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, at, widget.mapToGlobal(at), Qt::LeftButton, held, Qt::NoModifier);
    QCoreApplication::sendEvent(&widget, &event);
}

} // namespace

// The search order decides between equal names: the active modal dialog, then other visible
// windows, then the control with its descendants, and last a caption in the dialog. Returns null
// when nothing matches.
QWidget* FindChild(QWidget& control, const QString& name)
{
    auto in = [&](QWidget* root) -> QWidget* {
        if (!root)
            return nullptr;
        // findChild looks only below its root, so the root's own name is tested first.
        if (root->objectName() == name)
            return root;
        return root->findChild<QWidget*>(name);
    };
    QWidget* modal = QApplication::activeModalWidget();
    if (QWidget* found = in(modal))
        return found;
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window != control.window() && window->isVisible())
            if (QWidget* found = in(window))
                return found;
    if (QWidget* found = in(&control))
        return found;
    // A button of the dialog that is up, by its caption (a message box's "OK").
    if (modal)
        for (QAbstractButton* button : modal->findChildren<QAbstractButton*>())
            if (button->isVisible() && PlainText(button->text()).compare(PlainText(name), Qt::CaseInsensitive) == 0)
                return button;
    return nullptr;
}

Host::Host(Control& control, double width, double height, const QString& bagPath, QTextStream& out)
    : m_control(control), m_out(out)
{
    m_form.setWindowTitle(control.ClassName());
    // A path whose file does not exist counts as no bag, and the control then starts as a new
    // instance.
    bool saved = !bagPath.isEmpty() && QFile::exists(bagPath);
    PropertyBag bag = saved ? PropertyBag::Load(bagPath) : PropertyBag();
    // The control's own size, where it has one; else a button's.
    const bool own = control.testAttribute(Qt::WA_Resized);
    // WA_Resized is set once a widget has been given an explicit size. Width and height are
    // settled separately, so a caller may fix one and leave the other at 0. At 96 dpi the fallback
    // of 2250 by 585 twips is 150 by 39 pixels.
    if (width <= 0)
        width = own ? PixelsToTwips(control.width()) : 2250;
    if (height <= 0)
        height = own ? PixelsToTwips(control.height()) : 585;
    const DispTable table = control.Dispids();
    if (HasEvent(table, "StatusMsg") || HasEvent(table, "ProgValue")) {
        m_statusBar = new QStatusBar(&m_form);
        m_statusBar->setObjectName("hostStatusBar");
        m_statusBar->setSizeGripEnabled(false);
        m_status = new QLabel(m_statusBar);
        m_status->setObjectName("hostStatus");
        m_statusBar->addWidget(m_status, 1);
        m_progress = new QProgressBar(m_statusBar);
        m_progress->setObjectName("hostProgress");
        // A range of 0 to 0 makes QProgressBar show a busy indicator, until a ProgValue event sets
        // a real maximum.
        m_progress->setRange(0, 0);
        m_progress->setMaximumWidth(160);
        m_progress->setVisible(false);
        m_statusBar->addPermanentWidget(m_progress);
    }
    // The notification, the event sink and the event filter are all connected before Place, so
    // that what the control raises or resizes while it loads is already reported and fitted.
    QObject::connect(&control, &Control::propertyChanged, this,
                     [this](const QString& key) { m_out << "changed " << key << Qt::endl; });
    m_events = std::make_unique<EventSink>(control, table,
                                           [this](const DispEntry& e, QVariantList& args) { Report(e, args); });
    control.installEventFilter(this);
    m_form.Place(control, 0, 0, width, height, nullptr, saved ? &bag : nullptr);
    FitToControl();
}

Host::~Host()
{
    // The control belongs to the caller, and main deletes it after the host. It must leave the
    // form here, because the form deletes its remaining child widgets when it is destroyed as a
    // member.
    m_control.removeEventFilter(this);
    m_control.setParent(nullptr);
}

// The events by which a control asks its container for what this host does
// not keep, and what a person is told of them.
struct HostRequest {
    const char* event;
    const char* text;
};
// Report compares these names exactly, case included. An event that is not listed gets its "event"
// line and no note.
constexpr HostRequest kHostRequests[] = {
    {"SelectKeyClick", "The control asks its container for a transport key; vrlAxHost keeps none. Type the key into "
                       "the control, or give it with the host's command: set SelectKeyText KEY"},
    {"SelectKeyClick2", "The control asks its container for the card's master keys; vrlAxHost keeps none. Type them "
                        "into the control, or give them with the host's commands: set SelectAUTHKeyText KEY, set "
                        "SelectMACKeyText KEY, set SelectKEKKeyText KEY"},
    {"AdvancedCAPClick", "The control asks its container for its settings; vrlAxHost has no settings page for it."},
};

// Prints the event with its arguments on one line, then updates the status bar for the events that
// feed it. It runs inside the control's signal, so whatever it does delays the control.
void Host::Report(const DispEntry& event, const QVariantList& args)
{
    m_out << "event " << event.name;
    for (const QVariant& arg : args)
        m_out << ' ' << arg.toString();
    m_out << Qt::endl;
    // m_input is set only by ReadStandardInput, so a scripted run never gets a message box that
    // nobody would close.
    if (m_input) // a person uses the window: a request the host cannot answer is said so
        for (const HostRequest& request : kHostRequests)
            if (qstrcmp(event.name, request.event) == 0) {
                m_out << "note " << request.event << ": " << request.text << Qt::endl;
                QWidget* over = QApplication::activeModalWidget();
                // The box is shown without waiting, so the control's event returns at once, and it
                // deletes itself when closed. Its parent is the dialog that is up, if any, since a
                // box under the form would be blocked by that dialog.
                auto* box = new QMessageBox(QMessageBox::Information, "vrlAxHost", request.text, QMessageBox::Ok,
                                            over ? over : &m_form);
                box->setAttribute(Qt::WA_DeleteOnClose);
                box->setWindowModality(Qt::WindowModal);
                box->show();
            }
    if (!m_statusBar || args.isEmpty())
        return;
    const QString name = event.name;
    if (name == "StatusMsg") {
        m_status->setText(args[0].toString());
        m_status->repaint(); // the control may be busy: show it now
    } else if (name == "ProgVisible") {
        m_progress->setVisible(args[0].toBool());
        // Showing or hiding the progress bar can change the height that the status bar asks for.
        FitToControl();
    } else if (name == "ProgValue") {
        // The maximum is read again for each value, as the control may change it between runs. If
        // the property cannot be read it stays 0 and the bar shows as busy.
        int maximum = 0;
        try {
            maximum = static_cast<int>(Round(GetProperty(m_control, "ProgressMax").toDouble()));
        } catch (const RuntimeError&) {
        }
        // The range is set before the value because QProgressBar ignores a value outside its
        // range. With ProgressMax 200, a ProgValue of 250 is clamped to 200.
        m_progress->setRange(0, std::max(maximum, 0));
        m_progress->setValue(static_cast<int>(Round(std::clamp(args[0].toDouble(), 0.0, double(maximum)))));
        m_progress->repaint();
    }
}

// The form's inner area: the control, and the status bar under it.
void Host::FitToControl()
{
    // No layout manages the form, so both geometries are computed here. A control of 150 by 39 at
    // the origin with a bar 22 high puts the bar at y 39 and makes the form 150 by 61.
    const QSize size = m_control.size();
    const int bar = m_statusBar ? m_statusBar->sizeHint().height() : 0;
    if (m_statusBar)
        m_statusBar->setGeometry(0, m_control.y() + size.height(), m_control.x() + size.width(), bar);
    m_form.setFixedSize(m_control.x() + size.width(), m_control.y() + size.height() + bar);
}

bool Host::eventFilter(QObject* watched, QEvent* event)
{
    // Only watches: the event still reaches the control. Qt has already stored the new geometry
    // when it sends these events, so FitToControl reads the current size.
    if (watched == &m_control && (event->type() == QEvent::Resize || event->type() == QEvent::Move))
        FitToControl();
    return QObject::eventFilter(watched, event);
}

QString Host::MemberName(const QString& word, DispEntry::Kind kind) const
{
    if (!word.startsWith(u'#'))
        return word;
    // The number goes through ParseValue, so #-512 and #0xFFFFFE00 mean the same member. The kind
    // comes from the command: properties for set and get, methods for call.
    return Lookup(m_control.Dispids(), ParseValue(word.mid(1)).toInt(), kind).name;
}

void Host::Mouse(QEvent::Type type, const QStringList& words)
{
    // Missing coordinates read as 0. The event goes to the control itself, even where a child
    // widget covers the point.
    QPointF at(words.value(1).toDouble(), words.value(2).toDouble());
    bool move = type == QEvent::MouseMove;
    // For a move the code is the set of buttons held, none by default; for the others it names one
    // button, left by default. "move 10 5 3" moves with left and right held, while "press 10 5 2"
    // presses the right button.
    int code = words.size() > 3 ? words[3].toInt() : move ? 0 : 1;
    Qt::MouseButtons codes;
    codes.setFlag(Qt::LeftButton, code & 1);
    codes.setFlag(Qt::RightButton, code & 2);
    codes.setFlag(Qt::MiddleButton, code & 4);
    Qt::MouseButton button = move ? Qt::NoButton
                             : code == 2 ? Qt::RightButton
                             : code == 4 ? Qt::MiddleButton
                                         : Qt::LeftButton;
    Qt::MouseButtons held = move ? codes : type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
    QMouseEvent event(type, at, m_control.mapToGlobal(at), button, held, Qt::NoModifier);
    QCoreApplication::sendEvent(&m_control, &event);
}

// A person's click on a child: the focus moves to it (a text box's text
// selected, so that typing replaces it), then a button is pressed, a list's
// entry or a tab chosen by its text.
void Host::Click(const QStringList& words)
{
    const QString name = words[1];
    QWidget* child = FindChild(m_control, name);
    if (!child)
        throw RuntimeError(errInvalidCall, {}, "No control " + name.toStdString());
    // isVisibleTo asks whether the child would show if its window did, so a script can click in a
    // form that was never shown.
    if (!child->isVisibleTo(child->window()) || !child->isEnabled())
        throw RuntimeError(errInvalidCall, {}, name.toStdString() + " is not shown or not enabled");
    if (!child->window()->isActiveWindow())
        child->window()->activateWindow();
    // The focus moves before the click, so that the field being left handles its focus loss before
    // the button acts, as with a real mouse.
    if (child->focusPolicy() & Qt::ClickFocus)
        child->setFocus(Qt::MouseFocusReason);
    // click() may run a dialog and return only after it closes; Pump serves the next commands
    // meanwhile.
    if (words.size() < 3) {
        if (auto* button = qobject_cast<QAbstractButton*>(child))
            button->click();
        else if (auto* box = qobject_cast<QLineEdit*>(child))
            box->selectAll();
        return;
    }
    const QString entry = words[2];
    auto noEntry = [&] { return RuntimeError(errInvalidCall, {}, name.toStdString() + " has no " + entry.toStdString()); };
    if (auto* view = qobject_cast<QAbstractItemView*>(child)) {
        // Finds the first entry whose whole text matches, ignoring case, at any depth of a tree.
        // In an empty model the start index is invalid and nothing is found.
        const QModelIndexList found = view->model()->match(view->model()->index(0, 0), Qt::DisplayRole, entry, 1,
                                                           Qt::MatchFixedString | Qt::MatchRecursive);
        if (found.isEmpty())
            throw noEntry();
        // Scrolling comes first, since visualRect gives a usable position only for an item inside
        // the viewport. The viewport, not the view, receives an item view's mouse events.
        view->scrollTo(found.front());
        const QPoint at = view->visualRect(found.front()).center();
        SendMouse(*view->viewport(), QEvent::MouseButtonPress, at);
        SendMouse(*view->viewport(), QEvent::MouseButtonRelease, at);
    } else if (auto* combo = qobject_cast<QComboBox*>(child)) {
        const int index = combo->findText(entry, Qt::MatchFixedString);
        if (index < 0)
            throw noEntry();
        combo->setCurrentIndex(index);
        // setCurrentIndex does not emit activated, and emits no change when the entry is already
        // current, so the signal of a person's choice is sent by hand.
        emit combo->activated(index);
    } else if (auto* tabs = qobject_cast<QTabWidget*>(child)) {
        int index = -1;
        for (int i = 0; i < tabs->count() && index < 0; ++i)
            if (PlainText(tabs->tabText(i)).compare(PlainText(entry), Qt::CaseInsensitive) == 0)
                index = i;
        // A disabled tab is refused with the same error as a missing one.
        if (index < 0 || !tabs->isTabEnabled(index))
            throw noEntry();
        tabs->setCurrentIndex(index);
    } else {
        throw noEntry();
    }
}

// Typed keys go to the control that has the focus in the window that is up.
void Host::Keys(const QString& text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        int key = 0;
        QString typed;
        // A brace group counts only when it is closed and its name is known: "a{TAB}" sends two
        // keys, while "{x}" is typed as three characters.
        const qsizetype close = text[i] == u'{' ? text.indexOf(u'}', i + 1) : -1;
        if (close > i && NamedKey(text.mid(i + 1, close - i - 1))) {
            key = NamedKey(text.mid(i + 1, close - i - 1));
            if (key == Qt::Key_Return)
                typed = "\r";
            else if (key == Qt::Key_Tab)
                typed = "\t";
            else if (key == Qt::Key_Backspace)
                typed = "\b";
            else if (key == Qt::Key_Space)
                typed = " ";
            else if (key == Qt::Key_Escape)
                typed = QString(QChar(27));
            // The loop's own increment then steps past the closing brace.
            i = close;
        } else {
            // Qt's codes for letters are those of the capitals, so "a" is sent as Key_A with the
            // text "a". No Shift is reported for a capital; only the text differs.
            key = text[i].toUpper().unicode();
            typed = text[i];
        }
        // Looked up anew for each key, because the key before may have moved the focus or opened
        // or closed a dialog.
        QWidget* window = QApplication::activeModalWidget();
        if (!window)
            window = QApplication::activeWindow() ? QApplication::activeWindow() : &m_form;
        QWidget* target = window->focusWidget() ? window->focusWidget() : &m_control;
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, typed);
        QCoreApplication::sendEvent(target, &press);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, typed);
        QCoreApplication::sendEvent(target, &release);
    }
}

// A run-time error is printed and still returns true; false is kept for a line that no branch
// accepts, which includes a known command with a wrong number of words.
bool Host::Run(const QString& line)
{
    QStringList words = SplitCommand(line);
    if (words.isEmpty() || words[0].startsWith(u'#'))
        return true;
    const QString command = words[0];
    try {
        if (command == "set" && words.size() == 3) {
            SetProperty(m_control, MemberName(words[1], DispEntry::Property), ParseValue(words[2]));
        } else if (command == "get" && words.size() == 2) {
            const QString name = MemberName(words[1], DispEntry::Property);
            QVariant value;
            try {
                value = GetProperty(m_control, name);
            } catch (const RuntimeError& error) {
                // Reading a write-only property gets its own message with the member's name; other
                // errors go on to the outer handler.
                if (error.Number() != errWriteOnly)
                    throw;
                m_out << "error " << errWriteOnly << ": " << name << " can only be written" << Qt::endl;
                return true;
            }
            m_out << "value " << Show(value) << Qt::endl;
        } else if (command == "call" && words.size() >= 2) {
            QVariantList args;
            for (const QString& word : words.mid(2))
                args << ParseValue(word);
            QVariant result = CallMethod(m_control, MemberName(words[1], DispEntry::Method), args);
            // A method without a result gives an invalid QVariant, and nothing is printed for it.
            if (result.isValid())
                m_out << "value " << Show(result) << Qt::endl;
        } else if (command == "click" && (words.size() == 2 || words.size() == 3)) {
            Click(words);
        } else if (command == "press") {
            Mouse(QEvent::MouseButtonPress, words);
        } else if (command == "move") {
            Mouse(QEvent::MouseMove, words);
        } else if (command == "release") {
            Mouse(QEvent::MouseButtonRelease, words);
        } else if (command == "dblclick") {
            Mouse(QEvent::MouseButtonDblClick, words);
        } else if (command == "key" && words.size() == 2) {
            Keys(words[1]);
        } else if (command == "focus") {
            m_form.show();
            m_form.activateWindow();
            m_control.setFocus();
            // Lets the show, activation and focus events be handled before the next command relies
            // on them.
            QCoreApplication::processEvents();
        } else if (command == "save" && words.size() == 2) {
            PropertyBag bag;
            m_control.WriteProperties(bag);
            bag.Save(words[1]);
        } else if (command == "grab" && words.size() == 2) {
            m_control.grab().save(words[1]);
        } else if (command == "quit" && words.size() == 1) {
            m_form.hide();
            QCoreApplication::exit(0);
        } else {
            m_out << "unknown command: " << line << Qt::endl;
            return false;
        }
    } catch (const RuntimeError& error) {
        m_out << "error " << error.Number() << ": " << QString::fromStdString(error.Description()) << Qt::endl;
    }
    return true;
}

void Host::ReadStandardInput()
{
    m_input = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this);
    QObject::connect(m_input, &QSocketNotifier::activated, this, [this] {
        char buffer[4096];
        // One read may end in the middle of a line or hold several; Feed puts the pieces together.
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        // At the end of input the descriptor stays readable, so an enabled notifier would fire
        // without pause. The window stays open.
        if (n <= 0) // the end: nothing more is read
            m_input->setEnabled(false);
        Feed(QByteArray(buffer, n > 0 ? static_cast<qsizetype>(n) : 0), n <= 0);
    });
}

void Host::Feed(const QByteArray& data, bool end)
{
    if (!m_pump) {
        m_pump = new QTimer(this);
        m_pump->setInterval(50);
        QObject::connect(m_pump, &QTimer::timeout, this, [this] { Pump(); });
    }
    m_partial.append(data);
    // Bytes are decoded only once a line is complete, so a UTF-8 character split between two reads
    // stays whole. "get Cap" followed by "tion\nfoc" queues "get Caption" and keeps "foc".
    // Trimming also removes a carriage return.
    for (qsizetype at = m_partial.indexOf('\n'); at >= 0; at = m_partial.indexOf('\n')) {
        m_queue << QString::fromUtf8(m_partial.left(at)).trimmed();
        m_partial.remove(0, at + 1);
    }
    if (end && !m_partial.isEmpty()) {
        m_queue << QString::fromUtf8(m_partial).trimmed();
        m_partial.clear();
    }
    Pump();
}

// Runs the waiting commands: each after the one before has ended, or while
// that one waits on a dialog it opened.
void Host::Pump()
{
    while (!m_queue.isEmpty()) {
        if (!m_running.empty()) {
            QWidget* modal = QApplication::activeModalWidget();
            // No dialog, or the one that was already up when the innermost command began, means
            // that command is still busy, so the timer tries again later. A different dialog was
            // opened by it, and the next line is meant for that dialog.
            if (!modal || modal == m_running.back().data()) {
                m_pump->start();
                return;
            }
        }
        const QString line = m_queue.takeFirst();
        // Must start before Run: if the command opens a dialog, Run does not return until it
        // closes, and only this timer, firing in the dialog's event loop, brings the next line to
        // it.
        if (!m_queue.isEmpty())
            m_pump->start(); // the next ones, should this one open a dialog
        // A nested Pump compares against this entry. The QPointer turns null when the dialog is
        // destroyed, so a later dialog at the same address is not taken for it.
        m_running.emplace_back(QApplication::activeModalWidget());
        Run(line);
        m_running.pop_back();
    }
    // Nothing is left to wait for; Feed calls Pump again when new lines come.
    m_pump->stop();
}

} // namespace ax
