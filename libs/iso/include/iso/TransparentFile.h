// A transparent working EF addressed by application and Path: checked on
// opening, then read and written over the addressed range.
#pragma once

#include "iso/FileControlInfo.h"
#include "iso/Path.h"

#include <memory>

namespace iso {

class CCard;
struct CTransparentFileImpl;

class CTransparentFile {
public:
    using Bytes = scu::SecureArray<unsigned char>;

    // Opens the file: selects it with its control information and requires a
    // transparent working EF (else ccNotTransparentFile). The range is the
    // Path's index and length, or the whole file when either is absent.
    CTransparentFile(CCard* card, const Bytes& aid, const CPath& path);
    CTransparentFile(const CTransparentFile& other);
    CTransparentFile& operator=(const CTransparentFile& other);
    virtual ~CTransparentFile();

    // The control information read when the file was opened.
    const CFileControlInfo& FileControlInfo() const;

    Bytes Read();
    // Writes the data at the start of the range, which then covers it; data
    // that does not fit in the file raises ccFileTooSmall and sends nothing.
    void Write(const Bytes& data);
    // Start offset and length become 0.
    void ResetRange();

protected:
    // No file: every operation raises ccInvalidState.
    CTransparentFile();

private:
    CTransparentFileImpl& Opened() const;


    std::unique_ptr<CTransparentFileImpl> m_impl;
};

} // namespace iso
