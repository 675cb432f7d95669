// A machine store written in one go (the registry's own text form), holding a
// valid value for every setting the utility reads unless a test changes it.
#pragma once

#include "ConfigFixture.h"

#include <map>

namespace configtest {

// Collects values per key in their file form and writes them all at once. The setters return the
// seed for chaining, and a later call for the same name replaces the earlier one, which is how
// tests alter a valid seed.
class Seed {
public:
    Seed& Number(const char* key, const char* name, DWORD value)
    {
        // Room for "dword:", eight hex digits and the terminator, 15 characters in all; 30 becomes
        // dword:0000001e.
        char data[16];
        std::snprintf(data, sizeof data, "dword:%08x", value);
        return Put(key, name, data);
    }
    Seed& Text(const char* key, const char* name, const std::string& text) { return Put(key, name, "sz:" + Escape(text)); }
    Seed& Bytes(const char* key, const char* name, const std::string& bytes)
    {
        std::string data = "binary:";
        // Unsigned on purpose: a signed 0x80 would widen to ffffff80 and be cut to ff in the small
        // buffer.
        for (unsigned char byte : bytes) {
            char hex[3];
            std::snprintf(hex, sizeof hex, "%02x", byte);
            data += hex;
        }
        return Put(key, name, data);
    }
    // Leaves the key in place, and even creates it if absent, so the window finds the key with a
    // value missing.
    Seed& Remove(const char* key, const char* name)
    {
        auto& values = m_keys[key];
        // Names are stored escaped, so the comparison has to escape its side too.
        std::erase_if(values, [name](const auto& value) { return value.first == Escape(name); });
        return *this;
    }
    // Keeps the key, without values.
    Seed& Clear(const char* key)
    {
        // The lookup creates an absent key, which EmptyKeys depends on.
        m_keys[key].clear();
        return *this;
    }

    void Write() const
    {
        auto folder = videvov::testing::CurrentRoot() / "registry";
        std::filesystem::create_directories(folder);
        // Truncating replaces the whole store, so nothing saved by an earlier window or seed
        // survives.
        std::ofstream out(folder / "machine.reg", std::ios::trunc);
        out << "# Videvov registry store, format 1\n";
        for (const auto& [key, values] : m_keys) {
            out << "\n[" << key << "]\n";
            for (const auto& [name, data] : values)
                out << name << '=' << data << '\n';
        }
    }

private:
    static std::string Escape(const std::string& text)
    {
        std::string out;
        for (unsigned char c : text) {
            // These characters have a meaning in the file or would break its lines. The percent
            // sign is included so that escaped text stays unambiguous; the name PKCS#11DLL becomes
            // PKCS%2311DLL.
            if (c == '%' || c < 0x20 || c == '=' || c == '[' || c == '#') {
                char hex[4];
                std::snprintf(hex, sizeof hex, "%%%02X", c);
                out += hex;
            } else {
                out += static_cast<char>(c);
            }
        }
        return out;
    }

    Seed& Put(const char* key, const char* name, const std::string& data)
    {
        // Dropping the old entry first keeps each name unique within its key, though a replaced
        // value moves to the end.
        Remove(key, name);
        m_keys[key].emplace_back(Escape(name), data);
        return *this;
    }

    // Names and data are held ready for the file, already escaped.
    std::map<std::string, std::vector<std::pair<std::string, std::string>>> m_keys;
};

inline Seed ValidSeed()
{
    using namespace settings;
    Seed seed;
    // The notification value stays 0 because both propagations together would force
    // IgnoreInsertions and lock its box.
    seed.Number(kRazKey, "Allow", 1).Number(kRazKey, "Minutes", 30).Number(kNotifyKey, "Enabled", 0);
    const std::pair<const char*, DWORD> certNumbers[] = {
        {"Enabled", 1},          {"FriendlyNameType", 2},     {"HideUI", 1},
        {"IgnoreInsertions", 1}, {"IgnoreRemovals", 0},       {"PurgeAtInsertion", 0},
        {"PurgeAtLogoff", 0},    {"PurgeAtLogon", 0},         {"ReplaceExistingCerts", 0},
        {"Debug", 1},            {"DebugUI", 1},              {"AuditInsertions", 1},
        {"AuditInsertATR", 1},   {"AuditInsertCardType", 1},  {"AuditInsertCardSerialNumber", 1},
        {"AuditInsertCardLabel", 1}, {"AuditRemovals", 1},    {"AuditEventLogEnabled", 1}};
    for (auto [name, value] : certNumbers)
        seed.Number(kCertPropKey, name, value);
    seed.Text(kCertPropKey, "LogFile", "/var/log/videvov/certprop.log")
        .Text(kCertPropKey, "AuditFileName", "/var/log/videvov/audit.log")
        .Text(kProviderKey, "Image Path", "/usr/lib/videvov/vrlcsp.so")
        .Number(kProviderKey, "Type", 1)
        .Number(kProviderKey, "SigInFile", 1)
        .Bytes(kProviderKey, "Signature", "\x0A\xFF")
        .Number(kCspKey, "CSPErrorLoggingLevel", 2)
        .Number(kCspKey, "HideChangePin", 1)
        .Number(kCkKey, "LogLevel", 3)
        .Number(kCkKey, "EventLogEnabled", 1)
        .Text(kCkKey, "LogFilePath", "/var/log/videvov")
        .Text(kCkKey, "PKCS#11DLL", "/usr/lib/videvov/libvrlCk.so")
        .Text(kWinlogonKey, "GinaDLL", "vrlGina.dll")
        .Text(kGinaKey, "WrappedGINA", "msgina.dll")
        .Number(kGinaKey, "CredentialUsage", 4)
        .Number(kGinaKey, "OfflineUnblock", 1);
    return seed;
}

// Every key of the settings, without any value.
inline Seed EmptyKeys()
{
    using namespace settings;
    Seed seed;
    // Includes the Winlogon key and the notification key, which have no row in the load table.
    for (const char* key : {kRazKey, kNotifyKey, kCertPropKey, kProviderKey, kCspKey, kCkKey, kWinlogonKey, kGinaKey})
        seed.Clear(key);
    return seed;
}

} // namespace configtest
