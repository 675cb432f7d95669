// Entrust's settings file as the enabler reads and rewrites it.
//
// Physical lines hold at most 255 characters. A logical line is a physical line
// and the directly following lines that begin with the continuation prefix
// (their text after the prefix is appended); it holds at most 1000 characters.
// Comments (empty, blank, or ";" first) are written back unchanged; every
// other line is written wrapped at 72 characters with the prefix.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace entrust {

struct LogicalLine {
    std::string text;
    std::vector<std::string> physical; // as read, for comments

    bool IsComment() const;
    bool IsHeader() const;
    bool IsKeyValue() const;
    std::string Key() const;
    std::string Value() const;
};

class CEntrustIniFile {
public:
    explicit CEntrustIniFile(std::string path);

    const std::string& Path() const { return m_path; }
    // The text of the last failure (a resource text, with the path where it says so).
    const std::string& LastError() const { return m_error; }

    bool CanOpen() const;
    std::optional<std::vector<LogicalLine>> Read();

    // Writes the lines to a private temporary file beside the settings file and
    // renames it over the settings file; the settings file changes whole or not at all.
    bool Replace(const std::vector<std::string>& lines);

    // The written form of a non-comment logical line, line breaks included.
    static std::string Wrap(const std::string& text);

private:
    bool Fail(unsigned int textId, bool withPath = false);

    std::string m_path;
    std::string m_error;
};

} // namespace entrust
