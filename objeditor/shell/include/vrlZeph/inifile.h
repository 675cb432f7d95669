// The editor's INI file class over the private-profile calls.
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>

namespace vrlZeph {

class clsIniFile {
public:
    // The file's path, handed unchanged to every call.
    QString File;

    // Removes the section with all its keys; reports nothing.
    void DeleteSection(const QString& Section);
    // Nonzero on success, 0 on failure.
    std::int16_t SaveSetting(const QString& Section, const QString& Key, const QString& Value);
    // The value cut to 254 characters; "" for a missing file, section or key.
    QString GetSetting(const QString& Section, const QString& KeyName);
    // The section's key names at indexes 1 to the result, "" at index 0.
    // One-character names are listed as well.
    std::int16_t GetSection(const QString& Section, QStringList& KeyArray);
};

} // namespace vrlZeph
