// Card image files: the persistent state of a simulated card.
//
// An image is a text file of lines "<keyword> <args...> <key>=<value>...":
//
//   videvov-card-image 1
//   model <model name>
//   atr <hex>
//   <model lines>
//   sha256 <hex of the SHA-256 of every byte before this line>
//
// Values are single tokens (hexadecimal for bytes). Images are written to a
// temporary file and renamed over the old one, so a reader sees the old image
// or the new one. Loading checks the header, the checksum and every model line;
// a missing or corrupt image raises ImageError naming the file and is left
// untouched.
#pragma once

#include "cardsim/Apdu.h"

#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace cardsim {

class ImageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One line of the model's part of an image.
class CImageLine {
public:
    CImageLine(std::string keyword, std::vector<std::string> args = {});

    const std::string& Keyword() const { return m_keyword; }
    const std::vector<std::string>& Args() const { return m_args; }
    bool HasAttr(const std::string& key) const { return m_attrs.count(key) != 0; }

    // Attribute readers; a missing or malformed value raises ImageError.
    const std::string& Attr(const std::string& key) const;
    Bytes HexAttr(const std::string& key) const;
    unsigned long NumberAttr(const std::string& key, unsigned long max) const;
    const std::string& Arg(std::size_t i) const;

    CImageLine& Set(const std::string& key, const std::string& value);
    CImageLine& SetHex(const std::string& key, const Bytes& value);
    CImageLine& SetNumber(const std::string& key, unsigned long value);

    std::string Format() const;
    static CImageLine Parse(const std::string& text, const std::string& where);

    [[noreturn]] void Fail(const std::string& what) const;

private:
    std::string m_keyword;
    std::vector<std::string> m_args;
    std::map<std::string, std::string> m_attrs;
    std::string m_where;  // "file:line" for error messages
};

struct CCardImage {
    std::string model;
    Bytes atr;
    std::vector<CImageLine> lines;

    static CCardImage Load(const std::filesystem::path& file);
    void Save(const std::filesystem::path& file) const;
};

std::string ToHex(const Bytes& bytes);
// Empty optional for text that is not an even run of hexadecimal digits.
std::optional<Bytes> FromHex(const std::string& text);

} // namespace cardsim
