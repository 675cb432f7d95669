/*
 * Stores named property values, leaving out those equal to their default, and saves them as text
 * lines of the form name=type:text. A reader must therefore pass the same default as the writer,
 * as a property that was left out comes back as the default given to ReadProperty. Encode and
 * Decode are the two halves of the file format and must be changed together. The functions at the
 * end turn variants into plain types, throwing a type mismatch for what cannot be converted.
 */
#include "ax/PropertyBag.h"

#include "ax/Convert.h"
#include "ax/Error.h"
#include "ole/ole.h"

#include <QBuffer>
#include <QFile>
#include <QFont>
#include <QTextStream>

#include <algorithm>

namespace ax {
namespace {

// A picture without an image is no picture; a font object compares by value.
QVariant Normalised(const QVariant& value)
{
    // An invalid variant stands for "nothing" in both object cases. Encode relies on this, as it
    // uses the picture pointer without a check.
    if (value.metaType() == QMetaType::fromType<ole::PicturePtr>())
        return ole::HasImage(value.value<ole::PicturePtr>()) ? value : QVariant();
    if (value.metaType() == QMetaType::fromType<ole::FontPtr>()) {
        auto font = value.value<ole::FontPtr>();
        // The font's value is kept instead of the object, which is also the type Encode
        // recognises.
        return font ? QVariant(font->Value()) : QVariant();
    }
    return value;
}

bool Same(const QVariant& a, const QVariant& b)
{
    QVariant x = Normalised(a), y = Normalised(b);
    // Nothing equals only nothing.
    if (!x.isValid() || !y.isValid())
        return x.isValid() == y.isValid();
    if (x.metaType() == QMetaType::fromType<ole::PicturePtr>() ||
        y.metaType() == QMetaType::fromType<ole::PicturePtr>())
        return x.metaType() == y.metaType() &&
               x.value<ole::PicturePtr>() == y.value<ole::PicturePtr>();
    return x == y;
}

QString Escape(QString text)
{
    // Backslashes go first, or the ones added for line breaks would be doubled as well. Line
    // breaks must be escaped because Load takes one property from each line.
    return text.replace(QStringLiteral("\\"), QStringLiteral("\\\\"))
        .replace(QStringLiteral("\n"), QStringLiteral("\\n"))
        .replace(QStringLiteral("\r"), QStringLiteral("\\r"));
}

QString Unescape(const QString& text)
{
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A backslash at the very end has nothing to escape and is kept.
        if (text[i] != u'\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        QChar next = text[++i];
        // Another character after a backslash stands for itself, which turns a doubled backslash
        // back into one.
        out += next == u'n' ? QChar(u'\n') : next == u'r' ? QChar(u'\r') : next;
    }
    return out;
}

QString Png(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    // Base64 without line breaks, so the picture fits on one line of the file.
    return QString::fromLatin1(bytes.toBase64());
}

QString Encode(const QVariant& value)
{
    if (value.metaType() == QMetaType::fromType<ole::PicturePtr>()) {
        auto picture = value.value<ole::PicturePtr>();
        return (picture->Type() == ole::Picture::Icon ? "icon:" : "bitmap:") + Png(picture->Image());
    }
    switch (value.metaType().id()) {
    case QMetaType::Bool: return value.toBool() ? "bool:true" : "bool:false";
    case QMetaType::QFont: return "font:" + value.value<QFont>().toString();
    case QMetaType::QString: return "string:" + Escape(value.toString());
    case QMetaType::Float:
    // Seventeen significant digits bring a double back exactly.
    case QMetaType::Double: return "double:" + QString::number(value.toDouble(), 'g', 17);
    default: return "long:" + QString::number(value.toLongLong());
    }
}

QVariant Decode(const QString& typed)
{
    QString type = typed.section(u':', 0, 0);
    // Everything after the first colon, further colons included: "string:a:b" gives "a:b".
    QString text = typed.section(u':', 1);
    if (type == "bool")
        return text == "true";
    if (type == "long")
        return text.toInt();
    if (type == "double")
        return text.toDouble();
    if (type == "string")
        return Unescape(text);
    if (type == "font") {
        QFont font;
        font.fromString(text);
        return font;
    }
    // A type not named above is read as a picture, and as a bitmap unless it is "icon".
    QImage image = QImage::fromData(QByteArray::fromBase64(text.toLatin1()), "PNG");
    return QVariant::fromValue(type == "icon" ? ole::Picture::FromIcon(image)
                                              : ole::Picture::FromBitmap(image));
}

} // namespace

QVariant PropertyBag::ReadProperty(const QString& name, const QVariant& defaultValue) const
{
    auto it = std::find_if(m_entries.begin(), m_entries.end(), [&](const auto& e) { return e.first == name; });
    return it == m_entries.end() ? defaultValue : it->second;
}

void PropertyBag::WriteProperty(const QString& name, const QVariant& value, const QVariant& defaultValue)
{
    // The old entry goes first, so a name occurs once, and writing a default removes an earlier
    // value. A rewritten property moves to the end of the order.
    std::erase_if(m_entries, [&](const auto& e) { return e.first == name; });
    if (!Same(value, defaultValue))
        m_entries.emplace_back(name, Normalised(value));
}

bool PropertyBag::Contains(const QString& name) const
{
    // False also for a property that was written with its default value.
    return std::any_of(m_entries.begin(), m_entries.end(), [&](const auto& e) { return e.first == name; });
}

QStringList PropertyBag::Keys() const
{
    QStringList keys;
    for (const auto& entry : m_entries)
        keys << entry.first;
    return keys;
}

void PropertyBag::Save(const QString& path) const
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
        throw RuntimeError(errPathFile, "PropertyBag", "Path/File access error: " + path.toStdString());
    QTextStream out(&file);
    // The name is written as it is and Load splits at the first equals sign, so a value may
    // contain one but a name may not.
    for (const auto& [name, value] : m_entries)
        out << name << '=' << Encode(value) << '\n';
}

PropertyBag PropertyBag::Load(const QString& path)
{
    PropertyBag bag;
    QFile file(path);
    // A file that cannot be opened gives an empty bag, so reads return their defaults; Save throws
    // in that case.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return bag;
    QTextStream in(&file);
    while (!in.atEnd()) {
        QString line = in.readLine();
        qsizetype equals = line.indexOf(u'=');
        // Skips lines without an equals sign or with nothing before it.
        if (equals > 0)
            bag.m_entries.emplace_back(line.left(equals), Decode(line.mid(equals + 1)));
    }
    return bag;
}

std::int32_t ToLong(const QVariant& value)
{
    bool ok = false;
    double number = value.toDouble(&ok);
    if (!ok)
        throw RuntimeError(errTypeMismatch);
    return ToInt32(number);
}

double ToDouble(const QVariant& value)
{
    bool ok = false;
    double number = value.toDouble(&ok);
    if (!ok || value.metaType().id() == QMetaType::Bool)
        throw RuntimeError(errTypeMismatch);
    return number;
}

std::int16_t ToInteger(const QVariant& value) { return ToInt16(ToLong(value)); }

bool ToBoolean(const QVariant& value)
{
    if (value.metaType().id() == QMetaType::Bool)
        return value.toBool();
    // Any other type must convert to a number, so the text "true" is a type mismatch here.
    return ToLong(value) != 0;
}

QString ToText(const QVariant& value)
{
    // Asks whether the type can become text, without looking at the value.
    if (!value.canConvert<QString>())
        throw RuntimeError(errTypeMismatch);
    return value.toString();
}

} // namespace ax
