// The container's property bag: the saved state of one control.
//
// Values are QVariants holding a 32-bit integer, a double, a Boolean, a string, a font
// (QFont) or a picture (ole::PicturePtr). Writing a value equal to its default
// leaves the key out (a picture without an image counts as none); reading a
// missing key gives the default. The host keeps bags in a small text file.
#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>

#include <vector>

namespace ax {

class PropertyBag {
public:
    QVariant ReadProperty(const QString& name, const QVariant& defaultValue = {}) const;
    void WriteProperty(const QString& name, const QVariant& value, const QVariant& defaultValue = {});

    bool Contains(const QString& name) const;
    QStringList Keys() const; // in the order written

    // One "name=type:value" line an entry; types long, bool, string, font,
    // bitmap and icon (PNG in base64).
    void Save(const QString& path) const;
    static PropertyBag Load(const QString& path); // a missing file is an empty bag

private:
    std::vector<std::pair<QString, QVariant>> m_entries;
};

// Typed reads of bag values (error 13 for a value of another type, error 6 out of range).
std::int32_t ToLong(const QVariant& value);
std::int16_t ToInteger(const QVariant& value);
double ToDouble(const QVariant& value);
bool ToBoolean(const QVariant& value);
QString ToText(const QVariant& value);

} // namespace ax
