// Reader of the version resource of one executable file.
#pragma once

#include "win/verres.h"

#include <memory>

class CFileVersionInfo {
public:
    // The running program's own file.
    CFileVersionInfo();
    explicit CFileVersionInfo(const char* file);
    CFileVersionInfo(const CFileVersionInfo&) = delete;
    CFileVersionInfo& operator=(const CFileVersionInfo&) = delete;
    ~CFileVersionInfo();

    // Loads the file's version block; the object stays unloaded when the file has
    // none, it cannot be read or it has no translation entry. Nothing is reported.
    void Load(const char* file);
    bool IsLoaded() const { return m_block != nullptr; }

    // Copies the string of the first translation's table: at most length bytes,
    // and sets length to the count copied. 0 when absent or unloaded (buffer and
    // length untouched), else 1.
    int GetStringValue(const char* name, char* buffer, unsigned& length) const;
    int GetProductVersion(char* buffer, unsigned& length) const;
    int GetSpecialBuild(char* buffer, unsigned& length) const;
    int GetFileVersion(char* buffer, unsigned& length) const;

    // The fixed file information inside the object's block (valid while it lives).
    int GetFixedFileInfo(VS_FIXEDFILEINFO** info) const;
    int GetProductVersionNumber(DWORD& high, DWORD& low) const;

private:
    std::unique_ptr<unsigned char[]> m_block;
    WORD m_language = 0;
    WORD m_codePage = 0;
};
