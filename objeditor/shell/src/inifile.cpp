/*
 * Reads and writes settings in one INI file through the Win32 profile calls. Every call passes the
 * path held in File and turns all text into UTF-8 bytes, and results are decoded as UTF-8 again,
 * so saving and reading must keep to the same encoding.
 */
#include "vrlZeph/inifile.h"

#include "win/profile.h"

#include <QByteArray>

#include <vector>

namespace vrlZeph {

void clsIniFile::DeleteSection(const QString& Section)
{
    // A null key makes the call remove the whole section, keys included.
    WritePrivateProfileStringA(Section.toUtf8().constData(), nullptr, "", File.toUtf8().constData());
}

std::int16_t clsIniFile::SaveSetting(const QString& Section, const QString& Key, const QString& Value)
{
    // Nonzero means the value was written, 0 that the call failed.
    return static_cast<std::int16_t>(WritePrivateProfileStringA(
        Section.toUtf8().constData(), Key.toUtf8().constData(), Value.toUtf8().constData(), File.toUtf8().constData()));
}

QString clsIniFile::GetSetting(const QString& Section, const QString& KeyName)
{
    // At most 254 bytes of a value come back, as the terminating zero takes the last place.
    char buffer[255];
    DWORD count = GetPrivateProfileStringA(Section.toUtf8().constData(), KeyName.toUtf8().constData(), "", buffer,
                                           sizeof buffer, File.toUtf8().constData());
    // A missing key and an empty value both end here, because the default passed is empty too.
    if (count < 1)
        return {};
    return QString::fromUtf8(buffer, static_cast<qsizetype>(count));
}

std::int16_t clsIniFile::GetSection(const QString& Section, QStringList& KeyArray)
{
    // Entry 0 stays empty, so names start at index 1 and the returned count is also the last
    // index: keys A and B give {"", "A", "B"} and 2.
    KeyArray = QStringList{QString()};
    std::vector<char> buffer(2500);
    // A null key asks for the names of the section's keys instead of a value.
    DWORD count = GetPrivateProfileStringA(Section.toUtf8().constData(), nullptr, "", buffer.data(),
                                           static_cast<DWORD>(buffer.size()), File.toUtf8().constData());
    if (count < 1)
        return 0;
    // Names each ended by a zero; the empty entry after the last ends the list.
    std::int16_t found = 0;
    std::size_t start = 0;
    while (start < count) {
        std::size_t end = start;
        while (end < buffer.size() && buffer[end] != 0)
            ++end;
        if (end == start)
            break;
        KeyArray << QString::fromUtf8(buffer.data() + start, static_cast<qsizetype>(end - start));
        ++found;
        start = end + 1;
    }
    return found;
}

} // namespace vrlZeph
