/*
 * Read turns the settings file into logical lines, each with its joined text for testing and its
 * raw pieces for writing back. Wrap goes the other way for a new entry, and Replace puts a
 * finished list of lines in the file's place. Read and Replace leave their failure text in m_error
 * through Fail; CanOpen only answers yes or no.
 */
#include "EntrustIniFile.h"

#include "Texts.h"
#include "win/fd.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace entrust {
namespace {

constexpr std::size_t kPhysicalMax = 255;
constexpr std::size_t kLogicalMax = 1000;
constexpr std::size_t kWrapAt = 72;

std::size_t FirstNonBlank(const std::string& text) { return text.find_first_not_of(' '); }

} // namespace

// Empty and all-space lines count as comments too, so they take no continuation. Only spaces are
// skipped: a tab before the semicolon makes the line ordinary text.
bool LogicalLine::IsComment() const
{
    auto first = FirstNonBlank(text);
    return first == std::string::npos || text[first] == ';';
}

bool LogicalLine::IsHeader() const
{
    return !IsComment() && text.find('[') != std::string::npos && text.find(']') != std::string::npos;
}

bool LogicalLine::IsKeyValue() const { return !IsComment() && !IsHeader() && text.find('=') != std::string::npos; }

// Without an equals sign this is the whole text; spaces around the key stay.
std::string LogicalLine::Key() const { return text.substr(0, text.find('=')); }

std::string LogicalLine::Value() const
{
    auto equals = text.find('=');
    return equals == std::string::npos ? std::string() : text.substr(equals + 1);
}

CEntrustIniFile::CEntrustIniFile(std::string path) : m_path(std::move(path)) {}

bool CEntrustIniFile::Fail(unsigned int textId, bool withPath)
{
    m_error = Text(textId);
    if (withPath)
        m_error += " " + m_path;
    return false;
}

bool CEntrustIniFile::CanOpen() const
{
    int fd = win::OpenRegularFile(m_path, O_RDONLY, 0, win::FileOwner::Anyone, true);
    if (fd >= 0)
        ::close(fd);
    return fd >= 0;
}

std::optional<std::vector<LogicalLine>> CEntrustIniFile::Read()
{
    auto text = win::ReadRegularFile(m_path);
    if (!text) {
        Fail(kCannotOpen, true);
        return std::nullopt;
    }
    std::istringstream in(*text);
    const std::string prefix = Text(kContinuation);
    std::vector<LogicalLine> lines;
    for (std::string line; std::getline(in, line);) {
        // getline reaches the end of input only on a last line without a break, so "a\nb" gives
        // the raw lines "a\n" and "b". A carriage return stays in the raw line but not in the
        // text.
        std::string raw = line + (in.eof() ? "" : "\n");
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.size() > kPhysicalMax) {
            Fail(kLineTooLong);
            return std::nullopt;
        }
        // An empty prefix would match every line and join the whole file. A prefixed line at the
        // start or after a comment stands alone.
        if (!prefix.empty() && !lines.empty() && line.starts_with(prefix) && !lines.back().IsComment()) {
            lines.back().text += line.substr(prefix.size());
            lines.back().physical.push_back(raw);
        } else {
            lines.push_back(LogicalLine{line, {raw}});
        }
        if (lines.back().text.size() > kLogicalMax) {
            Fail(kLineTooLong);
            return std::nullopt;
        }
    }
    if (in.bad()) {
        Fail(kPastEnd);
        return std::nullopt;
    }
    return lines;
}

std::string CEntrustIniFile::Wrap(const std::string& text, const std::string& lineBreak)
{
    const std::string prefix = Text(kContinuation);
    std::string out = text.substr(0, kWrapAt);
    // Later pieces leave room for the prefix: were it 2 characters long, a text of 150 would split
    // into 72, 70 and 8.
    const std::size_t step = kWrapAt - prefix.size();
    for (std::size_t at = kWrapAt; at < text.size(); at += step)
        out += lineBreak + prefix + text.substr(at, step);
    return out + lineBreak;
}

bool CEntrustIniFile::Replace(const std::vector<std::string>& lines)
{
    std::string temporary = m_path + ".XXXXXX";
    int fd = ::mkstemp(temporary.data());
    if (fd < 0)
        return Fail(kCannotReplace, true);
    struct stat original {};
    // mkstemp creates the file with mode 0600, so the old mode is copied before the rename.
    if (::stat(m_path.c_str(), &original) == 0)
        ::fchmod(fd, original.st_mode & 07777);
    bool written = true;
    for (const auto& line : lines)
        written = written && win::WriteAll(fd, line);
    // The data must reach the disk before the rename makes it the settings file.
    written = written && ::fsync(fd) == 0;
    // close stands first so that it runs even after a failed write.
    written = ::close(fd) == 0 && written;
    if (!written || ::rename(temporary.c_str(), m_path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return Fail(kCannotReplace, true);
    }
    return true;
}

} // namespace entrust
