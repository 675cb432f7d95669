/*
 * Translates between the suite's card objects and XML elements. The small readers each turn one
 * attribute into a value and, where they return an optional, leave it empty when the text is
 * missing or malformed. ReadObject decides from those results whether an object is accepted or a
 * default applies. WriteObject uses the same attribute names and number formats, so its output can
 * be read back through ReadObject. Load supplies the parsed document that such elements come from.
 */
#include "Xml.h"

#include <QDomDocument>
#include <QFile>

namespace gscinit::xml {

// Each byte gives two digits with its leading zero kept, so 05 stays "05" and Bytes accepts the
// result.
QString Hex(const scu::BlobEx& bytes)
{
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(bytes.data()),
                                          static_cast<qsizetype>(bytes.size()))
                                   .toHex()
                                   .toUpper());
}

// Empty text gives an empty blob, not an empty optional, so callers that need bytes must check the
// size.
std::optional<scu::BlobEx> Bytes(const QString& text)
{
    if (text.size() % 2)
        return std::nullopt;
    // fromHex skips characters it does not know instead of reporting them, so text such as "1G"
    // has to be refused here.
    for (QChar c : text)
        if (!c.isDigit() && !(c.toUpper() >= QLatin1Char('A') && c.toUpper() <= QLatin1Char('F')))
            return std::nullopt;
    QByteArray bytes = QByteArray::fromHex(text.toLatin1());
    return scu::BlobEx(reinterpret_cast<const unsigned char*>(bytes.constData()), static_cast<std::size_t>(bytes.size()));
}

std::optional<unsigned> Number(const QDomElement& element, const char* name, unsigned max)
{
    if (!element.hasAttribute(QLatin1String(name)))
        return std::nullopt;
    bool ok = false;
    // Base 10 is fixed, so "0x10" fails; 65536 parses but is refused when max is 0xFFFF.
    unsigned value = element.attribute(QLatin1String(name)).toUInt(&ok, 10);
    return ok && value <= max ? std::optional<unsigned>(value) : std::nullopt;
}

// The match is exact: "TRUE" or "1" counts as missing, and the caller's default then applies.
std::optional<bool> Flag(const QDomElement& element, const char* name)
{
    const QString text = element.attribute(QLatin1String(name));
    if (text == QLatin1String("true"))
        return true;
    if (text == QLatin1String("false"))
        return false;
    return std::nullopt;
}

std::optional<unsigned> HexNumber(const QDomElement& element, const char* name, int bytes)
{
    // A missing attribute reads as empty text and gives zero bytes, which the size check refuses.
    std::optional<scu::BlobEx> value = Bytes(element.attribute(QLatin1String(name)));
    if (!value || value->size() != static_cast<std::size_t>(bytes))
        return std::nullopt;
    unsigned number = 0;
    // The first byte is the highest: "DB00" gives 0xDB, then 0xDB00. An unsigned of 32 bits holds
    // at most four bytes.
    for (unsigned char b : *value)
        number = number << 8 | b;
    return number;
}

// A missing attribute and an empty one both give an empty string.
std::string Text(const QDomElement& element, const char* name)
{
    return element.attribute(QLatin1String(name)).toStdString();
}

// The object stays untouched when its own attributes are refused, but a malformed child element
// leaves it partly filled, so a caller must discard it on false.
bool ReadObject(const QDomElement& element, CGSCObject& object)
{
    const QString type = element.attribute(QStringLiteral("type"));
    auto oid = HexNumber(element, "oid", 2);
    auto extraT = Number(element, "extraT", 0xFFFF);
    auto extraV = Number(element, "extraV", 0xFFFF);
    auto keySize = Number(element, "keySize", 4096);
    auto acr = Bytes(element.attribute(QStringLiteral("acr")));
    // The size of acr must match exactly, because the copy below writes that many bytes into
    // accessRules.
    if ((type != QLatin1String("generic") && type != QLatin1String("pki")) || !oid || !extraT || !extraV ||
        !keySize || !acr || acr->size() != object.accessRules.size())
        return false;
    object.type = type == QLatin1String("pki") ? otPki : otGeneric;
    object.oid = static_cast<std::uint16_t>(*oid);
    object.name = Text(element, "name");
    object.extraTBuffer = static_cast<std::uint16_t>(*extraT);
    object.extraVBuffer = static_cast<std::uint16_t>(*extraV);
    object.keySize = static_cast<int>(*keySize);
    std::copy(acr->begin(), acr->end(), object.accessRules.begin());
    object.hidden = Flag(element, "hidden").value_or(false);
    object.checked = Flag(element, "checked").value_or(true);
    object.fromDataModel = Flag(element, "dataModel").value_or(false);
    // The applet is optional; without a valid one applicationId keeps the value it had.
    if (auto applet = HexNumber(element, "applet", 2))
        object.applicationId = static_cast<std::uint16_t>(*applet);
    // Cleared first so that reading into a used object does not add to its old elements.
    object.elements.clear();
    for (QDomElement child = element.firstChildElement(QStringLiteral("element")); !child.isNull();
         child = child.nextSiblingElement(QStringLiteral("element"))) {
        auto tag = HexNumber(child, "tag", 1);
        auto length = Number(child, "length", 0xFFFF);
        if (!tag || !length)
            return false;
        auto* data = object.elements.add(
            new CGSCDataElement(static_cast<std::uint8_t>(*tag), static_cast<std::uint16_t>(*length), Text(child, "name")));
        data->checked = Flag(child, "checked").value_or(true);
    }
    return true;
}

void WriteObject(QDomDocument& document, QDomElement& parent, const CGSCObject& object)
{
    QDomElement element = document.createElement(QStringLiteral("object"));
    element.setAttribute(QStringLiteral("oid"), Hex(object.getOidBlob()));
    element.setAttribute(QStringLiteral("type"), object.isPki() ? QStringLiteral("pki") : QStringLiteral("generic"));
    element.setAttribute(QStringLiteral("name"), QString::fromStdString(object.name));
    element.setAttribute(QStringLiteral("extraT"), object.extraTBuffer);
    element.setAttribute(QStringLiteral("extraV"), object.extraVBuffer);
    element.setAttribute(QStringLiteral("keySize"), object.keySize);
    element.setAttribute(QStringLiteral("acr"), Hex(scu::BlobEx(object.accessRules.begin(), object.accessRules.end())));
    element.setAttribute(QStringLiteral("hidden"), object.hidden ? QStringLiteral("true") : QStringLiteral("false"));
    element.setAttribute(QStringLiteral("dataModel"),
                         object.fromDataModel ? QStringLiteral("true") : QStringLiteral("false"));
    for (const auto& data : object.elements) {
        QDomElement child = document.createElement(QStringLiteral("element"));
        // The braces make a blob of one byte, hence the two digits that ReadObject requires of a
        // tag.
        child.setAttribute(QStringLiteral("tag"), Hex({data->tag}));
        child.setAttribute(QStringLiteral("length"), data->length);
        child.setAttribute(QStringLiteral("name"), QString::fromStdString(data->name));
        element.appendChild(child);
    }
    parent.appendChild(element);
}

std::optional<QDomDocument> Load(const std::string& path)
{
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QDomDocument document;
    if (!document.setContent(&file))
        return std::nullopt;
    return document;
}

} // namespace gscinit::xml
