/*
 * Reads, writes, deletes and lists registry entries at a position held in members: root key,
 * section, value name and value type. Callers set that position first and then call an operation.
 * Reading falls back to the stored default, while failed writes and deletions throw. Reading also
 * replaces the value type with the one found, and SetValue() goes by that type. The association
 * methods move the position themselves, so it has to be set again after them.
 */
#include "vrlZeph/cRegistry.h"

#include "vrlZeph/modMain.h"

#include "ax/Error.h"
#include "win/environment.h"
#include "win/errors.h"
#include "win/registry.h"

#include <QByteArray>

#include <algorithm>
#include <cstring>
#include <exception>
#include <vector>

namespace vrlZeph {
namespace {

// Used where a key is created, written or deleted from. The reading methods ask for narrower
// rights, so they can also work on keys the user may not change.
constexpr REGSAM kFullAccess = 0x3F;

// The cast through an unsigned 32-bit type keeps the upper half of a 64-bit handle zero. Directly
// from the signed value, 0x80000002 would be sign-extended to 0xFFFFFFFF80000002.
HKEY Root(std::int32_t classKey)
{
    return reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(static_cast<std::uint32_t>(classKey)));
}

// Marked noreturn because callers rely on it: CreateKey() has no return statement after its last
// call to this.
[[noreturn]] void Fail(long number, const QString& description)
{
    throw ax::RuntimeError(number, cRegistry::kSource, description.toStdString());
}

// Closes a key however the operation ends.
struct OpenKey {
    HKEY key = nullptr;
    ~OpenKey()
    {
        if (key)
            RegCloseKey(key);
    }
};

// Turns a value into text for error messages; byte arrays are shown as hex digits.
QString Text(const QVariant& value)
{
    if (value.metaType().id() == QMetaType::QByteArray) {
        QByteArray bytes = value.toByteArray();
        return ByteArrayToHexString(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    }
    return value.toString();
}

// Only the short and int types count. A bool, a 64-bit number or a numeric string does not, and
// SetValue() then writes no DWORD.
bool IsInteger(const QVariant& value)
{
    int id = value.metaType().id();
    return id == QMetaType::Short || id == QMetaType::Int;
}

// A "%" with a second one after it and at least one character between the two.
bool HasReference(const QString& text)
{
    // "%PATH%" has its signs at 0 and 5, and 5 > 1 holds. "100%" has no second sign, so second is
    // -1 and the test fails, and in "a%%b" 2 > 2 fails. Only the first two signs are looked at.
    qsizetype first = text.indexOf('%');
    if (first < 0)
        return false;
    qsizetype second = text.indexOf('%', first + 1);
    return second > first + 1;
}

} // namespace

// The last three texts go in with a single arg() call, which fills them all at once. Chained calls
// would also replace a "%1" inside the value itself, such as the one in an open command.
QString cRegistry::SetValueFailure(const QVariant& vValue) const
{
    return QString("Failed to set registry value Key: '%1',Section: '%2',Key: '%3' to value: '%4'")
        .arg(m_classKey)
        .arg(m_sectionKey, m_valueKey, Text(vValue));
}

// Any failure to open counts as absent, including a key that exists but may not be read.
bool cRegistry::KeyExists() const
{
    OpenKey open;
    return RegOpenKeyExA(Root(m_classKey), m_sectionKey.toUtf8().constData(), 0, KEY_QUERY_VALUE, &open.key) ==
           ERROR_SUCCESS;
}

// An existing key is simply opened, so this also returns true for it. False means access was
// denied; other errors throw.
bool cRegistry::CreateKey()
{
    OpenKey open;
    LONG rc = RegCreateKeyExA(Root(m_classKey), m_sectionKey.toUtf8().constData(), 0, nullptr,
                              REG_OPTION_NON_VOLATILE, kFullAccess, nullptr, &open.key, nullptr);
    if (rc == ERROR_SUCCESS)
        return true;
    if (rc == static_cast<LONG>(ERROR_ACCESS_DENIED))
        return false;
    Fail(kErrRegistry, "Failed to create registry Key: '" + m_sectionKey);
}

// Never returns false: it either succeeds or throws. As in Win32, a key that still has subkeys is
// not deleted.
bool cRegistry::DeleteKey()
{
    if (RegDeleteKeyA(Root(m_classKey), m_sectionKey.toUtf8().constData()) != ERROR_SUCCESS)
        Fail(kErrRegistry, QString("Failed to delete registry Key: '%1',Section: '%2").arg(m_classKey).arg(m_sectionKey));
    return true;
}

// A missing section or value is an error here, not a silent success.
bool cRegistry::DeleteValue()
{
    OpenKey open;
    if (RegOpenKeyExA(Root(m_classKey), m_sectionKey.toUtf8().constData(), 0, kFullAccess, &open.key) !=
        ERROR_SUCCESS)
        Fail(kErrRegistry,
             QString("Failed to open key '%1',Section: '%2' for delete access").arg(m_classKey).arg(m_sectionKey));
    if (RegDeleteValueA(open.key, m_valueKey.toUtf8().constData()) != ERROR_SUCCESS)
        Fail(kErrRegistry, QString("Failed to delete registry Key: '%1',Section: '%2',Key: '%3")
                               .arg(m_classKey)
                               .arg(m_sectionKey, m_valueKey));
    return true;
}

QVariant cRegistry::Value()
{
    OpenKey open;
    if (RegOpenKeyExA(Root(m_classKey), m_sectionKey.toUtf8().constData(), 0, KEY_QUERY_VALUE, &open.key) !=
        ERROR_SUCCESS)
        return m_default;
    QByteArray name = m_valueKey.toUtf8();
    DWORD type = 0, size = 0;
    // The first query asks only for type and size; the branches below then fetch the data into
    // storage that fits.
    LONG rc = RegQueryValueExA(open.key, name.constData(), nullptr, &type, nullptr, &size);
    if (rc != ERROR_SUCCESS && rc != static_cast<LONG>(ERROR_MORE_DATA))
        return m_default;
    // Later calls see this type: DefaultPinSetting() checks it, and a SetValue() on the same
    // object writes in its form. When the default is returned above, the old type stays.
    m_valueType = static_cast<std::int32_t>(type);
    switch (type) {
    case REG_SZ:
    case REG_MULTI_SZ:
    case REG_EXPAND_SZ: {
        if (size == 0)
            return QString();
        QByteArray data(static_cast<qsizetype>(size), 0);
        RegQueryValueExA(open.key, name.constData(), nullptr, &type, reinterpret_cast<LPBYTE>(data.data()), &size);
        // The stored size counts the closing zero, which SetValue() writes too: "abc" has size 4,
        // and 4 - 1 leaves its three characters.
        QString text = QString::fromUtf8(data.constData(), static_cast<qsizetype>(size) - 1);
        return type == REG_EXPAND_SZ ? QVariant(ExpandEnvStr(text)) : QVariant(text);
    }
    case REG_DWORD:
    case REG_DWORD_BIG_ENDIAN: {
        std::int32_t value = 0;
        DWORD length = sizeof value;
        RegQueryValueExA(open.key, name.constData(), nullptr, &type, reinterpret_cast<LPBYTE>(&value), &length);
        // A big-endian 1 is stored as the bytes 00 00 00 01. A little-endian machine loads them as
        // 0x01000000, and the swap makes that 1 again.
        return type == REG_DWORD_BIG_ENDIAN ? SwapEndian(value) : value;
    }
    default: {
        // Other types come back as raw bytes. An empty value gives one zero byte, not an empty
        // array.
        QByteArray data(static_cast<qsizetype>(size ? size : 1), 0);
        if (size)
            RegQueryValueExA(open.key, name.constData(), nullptr, &type, reinterpret_cast<LPBYTE>(data.data()),
                             &size);
        return data;
    }
    }
}

// Creates the section when it does not exist yet. The stored form follows m_valueType, not the
// type of vValue, so the type has to be set before the call.
void cRegistry::SetValue(const QVariant& vValue)
{
    OpenKey open;
    if (RegCreateKeyExA(Root(m_classKey), m_sectionKey.toUtf8().constData(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                        kFullAccess, nullptr, &open.key, nullptr) != ERROR_SUCCESS)
        Fail(kErrRegistry, SetValueFailure(vValue));
    QByteArray name = m_valueKey.toUtf8();
    LONG rc = ERROR_SUCCESS;
    switch (m_valueType) {
    case RegSz:
    case RegExpandSz: {
        QString text = vValue.isValid() ? vValue.toString() : QString();
        QByteArray data = text.toUtf8();
        // The text decides between the two string types, whichever was set: "%HOME%/x" is stored
        // as REG_EXPAND_SZ, while plain text becomes REG_SZ even under RegExpandSz.
        DWORD type = HasReference(text) ? REG_EXPAND_SZ : REG_SZ;
        rc = RegSetValueExA(open.key, name.constData(), 0, type, reinterpret_cast<const BYTE*>(data.constData()),
                            static_cast<DWORD>(data.size() + 1));
        break;
    }
    case RegBinary: {
        if (vValue.metaType().id() != QMetaType::QByteArray)
            throw ax::RuntimeError(kErrRegistry, kSource, "A byte array is expected for REG_BINARY");
        QByteArray data = vValue.toByteArray();
        rc = RegSetValueExA(open.key, name.constData(), 0, REG_BINARY,
                            reinterpret_cast<const BYTE*>(data.constData()), static_cast<DWORD>(data.size()));
        break;
    }
    case RegDword:
    case RegDwordBigEndian: {
        if (!IsInteger(vValue))
            return;
        std::uint32_t value = static_cast<std::uint32_t>(vValue.toInt());
        // Low byte first, whatever the machine's own order: 0x12345678 is stored as 78 56 34 12.
        BYTE data[4] = {static_cast<BYTE>(value), static_cast<BYTE>(value >> 8), static_cast<BYTE>(value >> 16),
                        static_cast<BYTE>(value >> 24)};
        rc = RegSetValueExA(open.key, name.constData(), 0, REG_DWORD, data, 4);
        break;
    }
    default: Fail(kErrSetValue, SetValueFailure(vValue));
    }
    if (rc != ERROR_SUCCESS)
        Fail(kErrSetValue, SetValueFailure(vValue));
}

// Returns true in each case. A section that cannot be opened or queried just gives an empty list
// and a count of 0, so callers have to look at the count.
bool cRegistry::EnumerateValues(QStringList& sKeyNames, std::int32_t& iKeyCount) const
{
    sKeyNames.clear();
    iKeyCount = 0;
    OpenKey open;
    if (RegOpenKeyExA(Root(m_classKey), m_sectionKey.toUtf8().constData(), 0, KEY_QUERY_VALUE, &open.key) !=
        ERROR_SUCCESS)
        return true;
    DWORD longest = 0;
    if (RegQueryInfoKeyA(open.key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &longest, nullptr,
                         nullptr, nullptr) != ERROR_SUCCESS)
        return true;
    for (DWORD index = 0;; ++index) {
        // The longest name is reported without its closing zero, hence the extra byte. The length
        // is set afresh on each pass because the call overwrites it with the length of the name it
        // found.
        std::vector<char> buffer(longest + 1);
        DWORD length = static_cast<DWORD>(buffer.size());
        if (RegEnumValueA(open.key, index, buffer.data(), &length, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS)
            break;
        sKeyNames << QString::fromUtf8(buffer.data(), length);
        ++iKeyCount;
    }
    return true;
}

bool cRegistry::EnumerateSections(QStringList& sSect, std::int32_t& iSectCount) const
{
    sSect.clear();
    iSectCount = 0;
    OpenKey open;
    if (RegOpenKeyExA(Root(m_classKey), m_sectionKey.toUtf8().constData(), 0, KEY_ENUMERATE_SUB_KEYS, &open.key) !=
        ERROR_SUCCESS)
        return true;
    try {
        for (DWORD index = 0;; ++index) {
            char buffer[255];
            if (RegEnumKeyA(open.key, index, buffer, sizeof buffer) != ERROR_SUCCESS)
                break;
            // This call does not report the length of the name, so it is measured, and never
            // beyond the buffer.
            sSect << QString::fromUtf8(buffer, static_cast<qsizetype>(strnlen(buffer, sizeof buffer)));
            ++iSectCount;
        }
    } catch (const std::exception& error) {
        Fail(kErrEnumerate, QString::fromUtf8(error.what()));
    }
    return true;
}

// Writes the value under both the classes root and the machine's classes. Afterwards m_sectionKey
// is back to what it was, but m_classKey stays at the machine root. If the second write throws,
// the longer path remains, so callers set the section before each call.
void cRegistry::pSetClassValue(const QString& sValue)
{
    m_classKey = HKeyClassesRoot;
    SetValue(sValue);
    QString path = m_sectionKey;
    m_classKey = HKeyLocalMachine;
    m_sectionKey = "SOFTWARE\\Classes\\" + path;
    SetValue(sValue);
    m_sectionKey = path;
}

void cRegistry::CreateEXEAssociation(const QString& sExePath, const QString& sClassName,
                                     const QString& sClassDescription, const QString& sAssociation,
                                     const QString& sOpenMenuText, bool bSupportPrint, const QString& sPrintMenuText,
                                     bool bSupportNew, const QString& sNewMenuText, bool bSupportInstall,
                                     const QString& sInstallMenuText, std::int32_t lDefaultIconIndex)
{
    QString exe = sExePath;
    while (exe.startsWith(' '))
        exe.remove(0, 1);
    while (exe.endsWith(' '))
        exe.chop(1);
    // Puts the path in quotes unless it has them, so that spaces in it do not split the command.
    // For an empty path the quote added first also passes as the last one; the size test then adds
    // the second.
    if (!exe.startsWith('"'))
        exe.prepend('"');
    if (!exe.endsWith('"') || exe.size() == 1)
        exe.append('"');

    // The extension, given without its dot, points to the class name; the class key then carries
    // the description. With the value name cleared, both go into the key's unnamed value.
    m_sectionKey = "." + sAssociation;
    m_valueType = RegSz;
    m_valueKey.clear();
    pSetClassValue(sClassName);
    m_sectionKey = sClassName;
    pSetClassValue(sClassDescription);

    // For class "Doc" and "print", Doc\shell\print holds the menu text and Doc\shell\print\command
    // the command line. The shell replaces "%1" with the file's path. A lone percent sign does not
    // make HasReference() true.
    auto verb = [&](const char* name, const QString& menu, const QString& command) {
        m_sectionKey = sClassName + "\\shell\\" + name;
        pSetClassValue(menu);
        m_sectionKey = sClassName + "\\shell\\" + name + "\\command";
        pSetClassValue(command);
    };
    verb("open", sOpenMenuText.isEmpty() ? "&Open" : sOpenMenuText, exe + " \"%1\"");
    if (bSupportPrint)
        verb("print", sPrintMenuText.isEmpty() ? "&Print" : sPrintMenuText, exe + " /p \"%1\"");
    if (bSupportInstall)
        verb("add", sInstallMenuText.isEmpty() ? "&Install " + sAssociation : sInstallMenuText, exe + " /a \"%1\"");
    if (bSupportNew)
        verb("new", sNewMenuText.isEmpty() ? "&New" : sNewMenuText, exe + " /n \"%1\"");
    // A negative index leaves the class without an icon entry.
    if (lDefaultIconIndex >= 0) {
        m_sectionKey = sClassName + "\\DefaultIcon";
        pSetClassValue(exe + "," + QString::number(lDefaultIconIndex));
    }
}

void cRegistry::CreateAdditionalEXEAssociations(const QString& sClassName, const QVariantList& vItems)
{
    // The items come as name, text and command in turn. An empty list passes this test and writes
    // nothing, though the class must still exist.
    if (vItems.size() % 3 != 0)
        Fail(kErrItemCount, "Invalid parameter list passed to CreateAdditionalEXEAssociations - expected "
                            "Name/Text/Command");
    m_sectionKey = sClassName;
    // Looks under the class key that is current, so the caller has to set the root that holds the
    // class beforehand.
    if (!KeyExists())
        Fail(kErrNoClass, "Error - attempt to create additional associations before class defined.");
    for (qsizetype i = 0; i + 2 < vItems.size(); i += 3) {
        try {
            m_valueType = RegSz;
            m_sectionKey = sClassName + "\\shell\\" + vItems[i].toString();
            m_valueKey.clear();
            pSetClassValue(vItems[i + 1].toString());
            m_sectionKey = sClassName + "\\shell\\" + vItems[i].toString() + "\\command";
            m_valueKey.clear();
            pSetClassValue(vItems[i + 2].toString());
        } catch (const ax::RuntimeError&) {
            // a failed verb does not stop the next one
        }
    }
}

std::int32_t cRegistry::SwapEndian(std::int32_t dw)
{
    auto u = static_cast<std::uint32_t>(dw);
    // 0x12345678 gives 0x12, 0x3400, 0x560000 and 0x78000000, together 0x78563412. The unsigned
    // type keeps the right shifts from copying the sign bit.
    return static_cast<std::int32_t>((u >> 24) | ((u >> 8) & 0xFF00u) | ((u << 8) & 0xFF0000u) | (u << 24));
}

QString cRegistry::ExpandEnvStr(const QString& sData)
{
    QByteArray source = sData.toUtf8();
    // The first call returns the room needed, with the closing zero. Should the environment grow
    // before the second call, written exceeds size and the error below is raised.
    DWORD size = ExpandEnvironmentStringsA(source.constData(), nullptr, 0);
    if (size == 0)
        throw ax::RuntimeError(ax::errInvalidCall, kSource, "Failed to expand " + source.toStdString());
    std::vector<char> buffer(size);
    DWORD written = ExpandEnvironmentStringsA(source.constData(), buffer.data(), size);
    if (written == 0 || written > size)
        throw ax::RuntimeError(ax::errInvalidCall, kSource, "Failed to expand " + source.toStdString());
    return QString::fromUtf8(buffer.data(), static_cast<qsizetype>(written) - 1);
}

QString DefaultPinSetting(const char* name, const QString& fallback)
{
    try {
        cRegistry registry;
        registry.SetClassKey(HKeyLocalMachine);
        registry.SetSectionKey(kZephSettingsKey);
        registry.SetValueKey(name);
        registry.SetValueType(RegSz);
        registry.SetDefault(QVariant());
        const QVariant value = registry.Value();
        // The type can be checked only after Value(), which replaces the RegSz set above with the
        // stored type. An expandable string is therefore turned down.
        if (value.isNull() || registry.ValueType() != RegSz)
            return fallback;
        const QString pin = value.toString();
        // Exactly 8 characters, all ASCII, so the PIN also takes 8 bytes. Anything else gives the
        // fallback.
        if (pin.size() == 8 && std::all_of(pin.begin(), pin.end(), [](QChar c) { return c.unicode() < 0x80; }))
            return pin;
    } catch (const std::exception&) {
        // an unreadable setting leaves the built-in PIN
    }
    return fallback;
}

} // namespace vrlZeph
