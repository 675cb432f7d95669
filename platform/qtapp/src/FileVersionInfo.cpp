/*
 * Reads a file's version resource into one memory block and answers queries from it. Both
 * constructors go through Load, which keeps the block only when it also holds a translation entry.
 * Without a block the getters return 0.
 */
#include "qtapp/FileVersionInfo.h"

#include "win/folders.h"

#include <cstdio>
#include <cstring>

namespace {
constexpr DWORD kPathChars = 1024;
}

CFileVersionInfo::CFileVersionInfo()
{
    char path[kPathChars] = {};
    // A path that does not fit is cut and reported with the full buffer size, so a length equal to
    // kPathChars is refused too.
    DWORD length = GetModuleFileNameA(nullptr, path, kPathChars);
    if (length > 0 && length < kPathChars)
        Load(path);
}

CFileVersionInfo::CFileVersionInfo(const char* file) { Load(file); }

CFileVersionInfo::~CFileVersionInfo() = default;

void CFileVersionInfo::Load(const char* file)
{
    m_block.reset();
    DWORD size = GetFileVersionInfoSizeA(file, nullptr);
    if (size == 0)
        return;
    auto block = std::make_unique<unsigned char[]>(size);
    void* translation = nullptr;
    UINT length = 0;
    // The four bytes are the language and code page copied below; only the first such pair is
    // used.
    if (!GetFileVersionInfoA(file, 0, size, block.get())
        || !VerQueryValueA(block.get(), "\\VarFileInfo\\Translation", &translation, &length) || length < 4)
        return;
    WORD pair[2];
    std::memcpy(pair, translation, sizeof pair);
    m_language = pair[0];
    m_codePage = pair[1];
    m_block = std::move(block);
}

int CFileVersionInfo::GetStringValue(const char* name, char* buffer, unsigned& length) const
{
    if (!m_block)
        return 0;
    char path[kPathChars];
    // Language 0x0409 and code page 0x04b0 give the key "040904b0".
    std::snprintf(path, sizeof path, "\\StringFileInfo\\%04x%04x\\%s", m_language, m_codePage, name);
    void* value = nullptr;
    UINT valueLength = 0;
    if (!VerQueryValueA(m_block.get(), path, &value, &valueLength))
        return 0;
    // On entry length is the buffer's room, on return the bytes copied: a 10-byte value with room
    // for 4 is cut to 4, and no ending zero is added.
    unsigned count = valueLength < length ? valueLength : length;
    std::memcpy(buffer, value, count);
    length = count;
    return 1;
}

int CFileVersionInfo::GetProductVersion(char* buffer, unsigned& length) const
{
    return GetStringValue("ProductVersion", buffer, length);
}

int CFileVersionInfo::GetSpecialBuild(char* buffer, unsigned& length) const
{
    return GetStringValue("SpecialBuild", buffer, length);
}

int CFileVersionInfo::GetFileVersion(char* buffer, unsigned& length) const
{
    return GetStringValue("FileVersion", buffer, length);
}

// The pointer handed out leads into m_block, so it must not outlive this object or be freed.
int CFileVersionInfo::GetFixedFileInfo(VS_FIXEDFILEINFO** info) const
{
    if (!m_block)
        return 0;
    void* value = nullptr;
    UINT length = 0;
    int found = VerQueryValueA(m_block.get(), "\\", &value, &length);
    if (found)
        *info = static_cast<VS_FIXEDFILEINFO*>(value);
    return found;
}

int CFileVersionInfo::GetProductVersionNumber(DWORD& high, DWORD& low) const
{
    VS_FIXEDFILEINFO* info = nullptr;
    if (!GetFixedFileInfo(&info))
        return 0;
    high = info->dwProductVersionMS;
    low = info->dwProductVersionLS;
    return 1;
}
