// Entrust's settings file as the enabler reads and rewrites it.
//
// Physical lines hold at most 255 characters. A logical line is a physical line
// and the directly following lines that begin with the continuation prefix
// (their text after the prefix is appended); it holds at most 1000 characters.
// The enabler writes its own entry wrapped at 72 characters with the prefix;
// every other line is written back as it was read, byte for byte.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace entrust {

struct LogicalLine {
    std::string text;
    std::vector<std::string> physical; // as read, each with its line break (none at a last unended line)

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

    // The written form of a logical line of the enabler's own, ended by `lineBreak`.
    static std::string Wrap(const std::string& text, const std::string& lineBreak = "\n");

private:
    bool Fail(unsigned int textId, bool withPath = false);

    std::string m_path;
    std::string m_error;
};

} // namespace entrust
