// The application template (61) of EF.DIR and the DDO its discretionary
// template (73) carries: where the application keeps its ODF and CIAInfo.
#pragma once

#include "iso/DeepPtr.h"
#include "iso/Path.h"

#include <string>

namespace iso {

class CApplicationTemplate {
public:
    using Bytes = scu::SecureArray<unsigned char>;

    // The tag of the template itself.
    static constexpr int kTag = 0x61;

    CApplicationTemplate() = default;
    // Parses one 61 object: 4F AID, 50 label, 51 path, 53 discretionary data and the
    // 73 discretionary template, each optional and at most once; other children
    // are ignored. Another tag or a repeated child raises ccBadData.
    explicit CApplicationTemplate(const Bytes& encoding);
    virtual ~CApplicationTemplate() = default;

    const Bytes& Aid() const { return m_aid; }
    const Bytes& Label() const { return m_label; }
    const Bytes& Path() const { return m_path; }
    const Bytes& DiscretionaryData() const { return m_discretionaryData; }
    // The whole encoded 73 object; empty when absent.
    const Bytes& DiscretionaryTemplate() const { return m_discretionaryTemplate; }

    // The children that are not empty, in the order above.
    Bytes Encode() const;

private:
    Bytes m_aid;
    Bytes m_label;
    Bytes m_path;
    Bytes m_discretionaryData;
    Bytes m_discretionaryTemplate;
};

struct DDO {
    std::string providerId;  // OID text; empty when absent
    CPath odfPath;           // empty when absent
    CPath ciaInfoPath;       // empty when absent
    scu::SecureArray<unsigned char> aid;
};

class CDDO {
public:
    using Bytes = scu::SecureArray<unsigned char>;

    // Decodes the encoded discretionary template (73).
    explicit CDDO(const Bytes& discretionaryTemplate);
    virtual ~CDDO() = default;

    const std::string& ProviderId() const { return m_ddo->providerId; }
    CPath OdfPath() const { return m_ddo->odfPath; }
    CPath CiaInfoPath() const { return m_ddo->ciaInfoPath; }
    const Bytes& Aid() const { return m_ddo->aid; }

    // The discretionary template (73) holding the components that are set.
    Bytes Encode() const;

private:
    CDeepPtr<DDO> m_ddo;
};

} // namespace iso
