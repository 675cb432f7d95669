#include "Host.h"

#include "ax/Dispatch.h"
#include "ax/Error.h"
#include "ax/PropertyBag.h"

#include <QApplication>
#include <QFile>
#include <QKeyEvent>
#include <QMouseEvent>

namespace ax {

QStringList SplitCommand(const QString& line)
{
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

QVariant ParseValue(const QString& word)
{
    bool ok = false;
    qlonglong number = word.startsWith("0x", Qt::CaseInsensitive) ? word.mid(2).toLongLong(&ok, 16)
                                                                   : word.toLongLong(&ok);
    if (ok)
        return static_cast<int>(number);
    if (word == "true" || word == "false")
        return word == "true";
    return word;
}

namespace {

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

} // namespace

Host::Host(Control& control, double width, double height, const QString& bagPath, QTextStream& out)
    : m_control(control), m_out(out)
{
    m_form.setWindowTitle(control.ClassName());
    bool saved = !bagPath.isEmpty() && QFile::exists(bagPath);
    PropertyBag bag = saved ? PropertyBag::Load(bagPath) : PropertyBag();
    m_form.SetWidth(width);
    m_form.SetHeight(height);
    QObject::connect(&control, &Control::propertyChanged, [this](const QString& key) {
        m_out << "changed " << key << Qt::endl;
    });
    m_events = std::make_unique<EventSink>(control, control.Dispids(), [this](const DispEntry& e, QVariantList& args) {
        m_out << "event " << e.name;
        for (const QVariant& arg : args)
            m_out << ' ' << arg.toString();
        m_out << Qt::endl;
    });
    m_form.Place(control, 0, 0, width, height, nullptr, saved ? &bag : nullptr);
}

Host::~Host() { m_control.setParent(nullptr); }

QString Host::MemberName(const QString& word, DispEntry::Kind kind) const
{
    if (!word.startsWith(u'#'))
        return word;
    return Lookup(m_control.Dispids(), ParseValue(word.mid(1)).toInt(), kind).name;
}

void Host::Mouse(QEvent::Type type, const QStringList& words)
{
    QPointF at(words.value(1).toDouble(), words.value(2).toDouble());
    bool move = type == QEvent::MouseMove;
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
            m_out << "value " << Show(GetProperty(m_control, MemberName(words[1], DispEntry::Property)))
                  << Qt::endl;
        } else if (command == "call" && words.size() >= 2) {
            QVariantList args;
            for (const QString& word : words.mid(2))
                args << ParseValue(word);
            QVariant result = CallMethod(m_control, MemberName(words[1], DispEntry::Method), args);
            if (result.isValid())
                m_out << "value " << Show(result) << Qt::endl;
        } else if (command == "press") {
            Mouse(QEvent::MouseButtonPress, words);
        } else if (command == "move") {
            Mouse(QEvent::MouseMove, words);
        } else if (command == "release") {
            Mouse(QEvent::MouseButtonRelease, words);
        } else if (command == "dblclick") {
            Mouse(QEvent::MouseButtonDblClick, words);
        } else if (command == "key" && words.size() == 2) {
            for (QChar c : words[1]) {
                int key = c.toUpper().unicode();
                QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(c));
                QCoreApplication::sendEvent(&m_control, &press);
                QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, QString(c));
                QCoreApplication::sendEvent(&m_control, &release);
            }
        } else if (command == "focus") {
            m_form.show();
            m_form.activateWindow();
            m_control.setFocus();
            QCoreApplication::processEvents();
        } else if (command == "save" && words.size() == 2) {
            PropertyBag bag;
            m_control.WriteProperties(bag);
            bag.Save(words[1]);
        } else if (command == "grab" && words.size() == 2) {
            m_control.grab().save(words[1]);
        } else {
            m_out << "unknown command: " << line << Qt::endl;
            return false;
        }
    } catch (const RuntimeError& error) {
        m_out << "error " << error.Number() << ": " << QString::fromStdString(error.Description()) << Qt::endl;
    }
    return true;
}

} // namespace ax
