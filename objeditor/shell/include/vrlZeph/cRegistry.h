// The editor's registry class: one value addressed by a root key, a key path
// and a value name, read and written as a variant over the registry's ANSI
// calls.
//
// Variants: the empty variant is an invalid QVariant, a 32-bit integer an
// int, a text a QString, a byte array (lower bound 0) a QByteArray; a write
// of REG_DWORD takes a short or an int. Failures are ax::RuntimeError with the
// source "vrlZeph.cRegistry".
#pragma once

#include <QStringList>
#include <QVariant>

#include <cstdint>

namespace vrlZeph {

// The predefined root keys, as their handle values.
enum ERegistryClassConstants : std::int32_t {
    HKeyClassesRoot = static_cast<std::int32_t>(0x80000000u),
    HKeyCurrentUser = static_cast<std::int32_t>(0x80000001u),
    HKeyLocalMachine = static_cast<std::int32_t>(0x80000002u),
};

enum ERegistryValueTypes : std::int32_t {
    RegSz = 1,
    RegExpandSz = 2,
    RegBinary = 3,
    RegDword = 4,
    RegDwordBigEndian = 5,
    RegMultiSz = 7,
};

class cRegistry {
public:
    static constexpr long kErrRegistry = 26001;
    static constexpr long kErrSetValue = static_cast<std::int32_t>(0x800469A9u);
    static constexpr long kErrEnumerate = static_cast<std::int32_t>(0x800469AAu);
    static constexpr long kErrItemCount = static_cast<std::int32_t>(0x800469ACu);
    static constexpr long kErrNoClass = static_cast<std::int32_t>(0x800469ADu);
    static constexpr const char* kSource = "vrlZeph.cRegistry";

    // The key SectionKey below ClassKey opens with the right to query values.
    bool KeyExists() const;
    // Creates the key (and the keys above it) or opens it; False when access is denied.
    bool CreateKey();
    bool DeleteKey();
    bool DeleteValue();

    // Default (a copy) when the value cannot be read; a read sets ValueType.
    QVariant Value();
    // Writes with ValueType, creating the key when it is missing.
    void SetValue(const QVariant& vValue);

    // The names in the order the registry lists them; always True.
    bool EnumerateValues(QStringList& sKeyNames, std::int32_t& iKeyCount) const;
    bool EnumerateSections(QStringList& sSect, std::int32_t& iSectCount) const;

    void CreateEXEAssociation(const QString& sExePath, const QString& sClassName, const QString& sClassDescription,
                              const QString& sAssociation, const QString& sOpenMenuText = {},
                              bool bSupportPrint = false, const QString& sPrintMenuText = {},
                              bool bSupportNew = false, const QString& sNewMenuText = {},
                              bool bSupportInstall = false, const QString& sInstallMenuText = {},
                              std::int32_t lDefaultIconIndex = -1);
    // vItems: triples of verb name, menu text and command.
    void CreateAdditionalEXEAssociations(const QString& sClassName, const QVariantList& vItems);

    std::int32_t ValueType() const { return m_valueType; }
    void SetValueType(std::int32_t eValueType) { m_valueType = eValueType; }
    std::int32_t ClassKey() const { return m_classKey; }
    void SetClassKey(std::int32_t eKey) { m_classKey = eKey; }
    QString SectionKey() const { return m_sectionKey; }
    void SetSectionKey(const QString& sSectionKey) { m_sectionKey = sSectionKey; }
    QString ValueKey() const { return m_valueKey; }
    void SetValueKey(const QString& sValueKey) { m_valueKey = sValueKey; }
    QVariant Default() const { return m_default; }
    void SetDefault(const QVariant& vDefault) { m_default = vDefault; }

private:
    void pSetClassValue(const QString& sValue);
    static std::int32_t SwapEndian(std::int32_t dw);
    static QString ExpandEnvStr(const QString& sData);
    QString SetValueFailure(const QVariant& vValue) const;

    std::int32_t m_classKey = 0;
    QString m_sectionKey;
    QString m_valueKey;
    QVariant m_default;
    std::int32_t m_valueType = 0;
};

// The editor's machine settings: HKLM SOFTWARE\Vorlent\Videvov\Zeph.
inline constexpr const char* kZephSettingsKey = "SOFTWARE\\Vorlent\\Videvov\\Zeph";

// A PIN that the editor's machine settings may replace ("DefaultUserPIN",
// "DefaultUnblockPIN", "PersoPIN"): a REG_SZ of exactly 8 ASCII characters,
// as the built-in PINs are. A missing value, another type, length or
// character, or a registry failure gives fallback.
QString DefaultPinSetting(const char* name, const QString& fallback);

} // namespace vrlZeph
