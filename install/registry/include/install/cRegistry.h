// The installer tools' registry class: one value addressed by a root key, a
// key path and a value name, read and written over the registry's A calls
// (text as UTF-8).
//
// Failures are RegistryError with a number, the source "<program>.cRegistry"
// and a description. A separate class from the object editor's, which has
// other failure rules.
#pragma once

#include "scu/Exception.h"

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace install {

// Empty, text, 16-bit integer, 32-bit integer or byte array.
using RegValue = std::variant<std::monostate, std::string, std::int16_t, std::int32_t, std::vector<std::uint8_t>>;

class RegistryError : public scu::Exception {
public:
    RegistryError(long number, std::string source, std::string description);

    Exception* Clone() const override { return new RegistryError(*this); }
    [[noreturn]] void Raise() const override { throw *this; }
    const char* DescriptionA() const override { return m_description.c_str(); }
    unsigned long Error() const override { return static_cast<unsigned long>(m_number); }

    long Number() const { return m_number; }
    const std::string& Source() const { return m_source; }
    const std::string& Description() const { return m_description; }

private:
    long m_number;
    std::string m_source;
    std::string m_description;
};

class cRegistry {
public:
    static constexpr long kErrRegistry = 26001;
    static constexpr long kErrSetValue = static_cast<std::int32_t>(0x800469A9u);
    static constexpr long kErrEnumerate = static_cast<std::int32_t>(0x800469AAu);
    static constexpr long kErrItemCount = static_cast<std::int32_t>(0x800469ACu);
    static constexpr long kErrNoClass = static_cast<std::int32_t>(0x800469ADu);

    static constexpr std::uint32_t HKeyClassesRoot = 0x80000000u;
    static constexpr std::uint32_t HKeyCurrentUser = 0x80000001u;
    static constexpr std::uint32_t HKeyLocalMachine = 0x80000002u;

    bool KeyExists() const;
    bool CreateKey();
    bool DeleteKey();
    bool DeleteValue();

    // Default when the value cannot be read; a read sets ValueType.
    RegValue Value();
    void SetValue(const RegValue& value);

    // Names in the registry's order; always true.
    bool EnumerateValues(std::vector<std::string>& names, std::int32_t& count) const;
    bool EnumerateSections(std::vector<std::string>& names, std::int32_t& count) const;

    void CreateEXEAssociation(const std::string& exePath, const std::string& className,
                              const std::string& classDescription, const std::string& association,
                              const std::string& openText = {}, bool supportPrint = false,
                              const std::string& printText = {}, bool supportNew = false,
                              const std::string& newText = {}, bool supportInstall = false,
                              const std::string& installText = {}, std::int32_t defaultIconIndex = -1);
    // items: triples of verb, menu text and command. A failure is kept in
    // LastError instead of being raised.
    void CreateAdditionalEXEAssociations(const std::string& className, const std::vector<std::string>& items);
    // Number 0 when the last CreateAdditionalEXEAssociations succeeded.
    long LastErrorNumber() const { return m_lastErrorNumber; }
    const std::string& LastErrorDescription() const { return m_lastErrorDescription; }

    static std::int32_t SwapEndian(std::int32_t n);
    static std::string ExpandEnvStr(const std::string& text);
    // "<program>.cRegistry".
    static std::string Source();

    std::uint32_t ClassKey() const { return m_classKey; }
    void SetClassKey(std::uint32_t key) { m_classKey = key; }
    const std::string& SectionKey() const { return m_sectionKey; }
    void SetSectionKey(const std::string& key) { m_sectionKey = key; }
    const std::string& ValueKey() const { return m_valueKey; }
    void SetValueKey(const std::string& key) { m_valueKey = key; }
    std::int32_t ValueType() const { return m_valueType; }
    void SetValueType(std::int32_t type) { m_valueType = type; }
    const RegValue& Default() const { return m_default; }
    void SetDefault(const RegValue& value) { m_default = value; }

private:
    void pSetClassValue(const std::string& text);
    std::string SetValueFailure(const RegValue& value) const;

    std::uint32_t m_classKey = 0;
    std::string m_sectionKey;
    std::string m_valueKey;
    std::int32_t m_valueType = 0;
    RegValue m_default;
    long m_lastErrorNumber = 0;
    std::string m_lastErrorDescription;
};

} // namespace install
