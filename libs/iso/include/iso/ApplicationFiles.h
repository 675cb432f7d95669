// The files that find and describe an ISO 7816-15 application: EF.DIR with
// its application templates, CIAInfo, and the ODF listing the directory files.
// Load reads the whole file and replaces the content only when it decodes;
// Save writes the encoding from the start of the file and fills the rest so
// that nothing of an older, longer content is read back.
#pragma once

#include "iso/ApplicationTemplate.h"
#include "iso/TransparentFile.h"

#include <cstdint>
#include <string>
#include <vector>

namespace iso {

struct SecurityEnvironmentInfo {
    int se = 0;
    std::string owner;  // OID text; empty when absent
    scu::SecureArray<unsigned char> aid;
};

// A RecordInfo field: 0 oDRecordLength .. 6 aODRecordLength.
struct RecordLength {
    int field = 0;
    int length = 0;
};

struct AlgorithmInfo {
    int reference = -1;
    int algorithm = -1;
    scu::SecureArray<unsigned char> parameters;  // the encoded value, of any type
    std::uint32_t supportedOperations = 0;
    std::string objId;  // OID text
    int algRef = -1;    // -1 when absent
};

struct ProfileIndication {
    enum Alternative : int { kProfileOid = 0, kProfileName = 1 };
    int alternative = kProfileOid;
    std::string text;  // the OID text or the name
};

// The decoded CIAInfo; absent byte strings and texts are empty.
struct CIAInfo {
    using Bytes = scu::SecureArray<unsigned char>;

    int version = -1;  // 0 or 1 once decoded
    Bytes serialNumber;
    Bytes manufacturerId;
    Bytes label;
    std::uint32_t cardFlags = 0;
    std::vector<SecurityEnvironmentInfo> seInfo;
    std::vector<RecordLength> recordInfo;
    std::vector<AlgorithmInfo> supportedAlgorithms;
    Bytes issuerId;
    Bytes holderId;
    std::string lastUpdate;  // 14 digits; empty when absent
    Bytes preferredLanguage;
    std::vector<ProfileIndication> profileIndication;
};

// The CIOChoice tag numbers of the ODF.
enum CioChoice : int {
    kPrivateKeys = 0,
    kPublicKeys = 1,
    kTrustedPublicKeys = 2,
    kSecretKeys = 3,
    kCertificates = 4,
    kTrustedCertificates = 5,
    kUsefulCertificates = 6,
    kDataContainerObjects = 7,
    kAuthObjects = 8,
};

struct ODFEntry {
    int choice = 0;  // the context tag number, as found
    CPath path;
};

// The DER records of a directory file; FF bytes between them are filler.
std::vector<scu::SecureArray<unsigned char>>
SplitDirectoryRecords(const scu::SecureArray<unsigned char>& bytes);

class CDIRFile : public CTransparentFile {
public:
    // No file and no templates.
    CDIRFile() = default;
    // EF.DIR under the MF at the path.
    CDIRFile(CCard* card, const CPath& path);
    ~CDIRFile() override = default;

    // The 61 objects become templates; other objects are skipped, 00 00 pairs
    // included. FF is no filler here (ccBadData).
    void Load();
    const std::vector<CApplicationTemplate>& Templates() const { return m_templates; }
    void SetTemplates(const std::vector<CApplicationTemplate>& templates) { m_templates = templates; }
    Bytes Encode() const;
    // The rest of the file becomes 00 00 pairs, an odd rest starting with 00 01 00.
    void Save();

private:
    std::vector<CApplicationTemplate> m_templates;
};

class CCIAInfoFile : public CTransparentFile {
public:
    CCIAInfoFile(CCard* card, const Bytes& aid, const CPath& path);
    ~CCIAInfoFile() override = default;

    // A version other than 0 or 1 raises ccUnsupportedVersion.
    void Load();
    const CIAInfo& Info() const { return m_info; }
    void SetInfo(const CIAInfo& info) { m_info = info; }
    Bytes SerialNumber() const { return m_info.serialNumber; }
    Bytes Label() const { return m_info.label; }
    std::uint32_t CardFlags() const { return m_info.cardFlags; }
    std::vector<AlgorithmInfo> SupportedAlgorithms() const { return m_info.supportedAlgorithms; }
    // A RecordInfo field or profile alternative that does not exist raises
    // ccInvalidParameter.
    Bytes Encode() const;
    void Save();

private:
    CIAInfo m_info;
};

class CODFFile : public CTransparentFile {
public:
    // No file and no entries.
    CODFFile() = default;
    CODFFile(CCard* card, const Bytes& aid, const CPath& path);
    ~CODFFile() override = default;

    // Records of another class than context-specific, or holding neither a
    // Path nor objects given directly ([0], skipped), raise ccBadData.
    void Load();
    const std::vector<ODFEntry>& Entries() const { return m_entries; }
    void SetEntries(const std::vector<ODFEntry>& entries) { m_entries = entries; }
    Bytes Encode() const;
    // The rest of the file becomes FF.
    void Save();

private:
    std::vector<ODFEntry> m_entries;
};

} // namespace iso
