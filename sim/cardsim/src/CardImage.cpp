/*
 * Keeps a simulated card as a text file: a magic line, the model, the ATR, the model's own lines
 * and a closing SHA-256 line over everything before it. Load verifies the checksum before it
 * interprets any line, then has CImageLine split each into keyword, arguments and key=value
 * attributes. Save writes the same form to a temporary file and renames it over the image. Bad
 * content and failed file operations surface as ImageError, with the file or line named where it
 * is known.
 */
#include "cardsim/CardImage.h"

#include "win/fd.h"

#include <openssl/evp.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace cardsim {
namespace {

// Load compares the whole first line with this, so a changed text makes existing images
// unreadable.
constexpr const char* kMagic = "videvov-card-image 1";

// The digest is in upper case, as ToHex writes it, and Load compares it as text, so a checksum in
// lower case counts as a mismatch.
std::string Sha256Hex(const std::string& text)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha256(), nullptr);
    return ToHex(Bytes(digest, digest + size));
}

std::vector<std::string> Split(const std::string& text)
{
    std::vector<std::string> tokens;
    std::istringstream in(text);
    for (std::string token; in >> token;)
        tokens.push_back(token);
    return tokens;
}

[[noreturn]] void FailFile(const std::filesystem::path& file, const std::string& what)
{
    throw ImageError("card image " + file.string() + ": " + what);
}

} // namespace

// Card images are written after every command that changes the card, so this
// runs over every file's bytes each time: plain pointers keep it quick in an
// unoptimised build too.
std::string ToHex(const Bytes& bytes)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text(bytes.size() * 2, '\0');
    char* out = text.data();
    const std::uint8_t* in = bytes.data();
    for (const std::uint8_t* end = in + bytes.size(); in != end; ++in) {
        *out++ = kDigits[*in >> 4];
        *out++ = kDigits[*in & 15];
    }
    return text;
}

// Takes digits of either case. An odd length or any other character gives no result, while empty
// text gives empty bytes, which is how an attribute written as "-" reads back.
std::optional<Bytes> FromHex(const std::string& text)
{
    if (text.size() % 2)
        return std::nullopt;
    Bytes bytes;
    bytes.reserve(text.size() / 2);
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < text.size(); i += 2) {
        int hi = nibble(text[i]), lo = nibble(text[i + 1]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        bytes.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
    }
    return bytes;
}

CImageLine::CImageLine(std::string keyword, std::vector<std::string> args)
    : m_keyword(std::move(keyword)), m_args(std::move(args))
{
}

void CImageLine::Fail(const std::string& what) const
{
    throw ImageError("card image " + m_where + ": " + m_keyword + ": " + what);
}

const std::string& CImageLine::Attr(const std::string& key) const
{
    auto it = m_attrs.find(key);
    if (it == m_attrs.end())
        Fail("missing " + key);
    return it->second;
}

Bytes CImageLine::HexAttr(const std::string& key) const
{
    auto bytes = FromHex(Attr(key));
    if (!bytes)
        Fail(key + " is not hexadecimal");
    return *bytes;
}

unsigned long CImageLine::NumberAttr(const std::string& key, unsigned long max) const
{
    const std::string& text = Attr(key);
    char* end = nullptr;
    // strtoul sets errno on overflow but does not clear it on success, so an old error would
    // otherwise be taken for this one.
    errno = 0;
    unsigned long value = std::strtoul(text.c_str(), &end, 10);
    // strtoul accepts a minus sign and wraps the value, hence the test of the first character; the
    // test of *end refuses trailing text such as "12x".
    if (text.empty() || *end || errno || value > max || text[0] == '-')
        Fail(key + " is not a number up to " + std::to_string(max));
    return value;
}

const std::string& CImageLine::Arg(std::size_t i) const
{
    if (i >= m_args.size())
        Fail("missing argument");
    return m_args[i];
}

// Setting a key again replaces its value. The line itself is returned so that calls can be
// chained.
CImageLine& CImageLine::Set(const std::string& key, const std::string& value)
{
    m_attrs[key] = value;
    return *this;
}

CImageLine& CImageLine::SetHex(const std::string& key, const Bytes& value) { return Set(key, ToHex(value)); }

CImageLine& CImageLine::SetNumber(const std::string& key, unsigned long value)
{
    return Set(key, std::to_string(value));
}

// Writes what Parse reads back. Parse splits at white space, so keywords, arguments and values
// must not contain any, and an empty value needs the "-" to stand for it.
std::string CImageLine::Format() const
{
    std::string text = m_keyword;
    for (const auto& arg : m_args)
        text += " " + arg;
    for (const auto& [key, value] : m_attrs)
        text += " " + key + "=" + (value.empty() ? "-" : value);
    return text;
}

CImageLine CImageLine::Parse(const std::string& text, const std::string& where)
{
    auto tokens = Split(text);
    // A blank text has no first token and at() throws, so Load skips blank lines before it calls
    // Parse.
    CImageLine line(tokens.at(0));
    line.m_where = where;
    for (std::size_t i = 1; i < tokens.size(); ++i) {
        // Only the first equals sign separates: "a=b=c" is key "a" with value "b=c". A token
        // without one is a positional argument, so an argument holding an equals sign would come
        // back as an attribute.
        auto eq = tokens[i].find('=');
        if (eq == std::string::npos) {
            line.m_args.push_back(tokens[i]);
            continue;
        }
        std::string value = tokens[i].substr(eq + 1);
        line.m_attrs[tokens[i].substr(0, eq)] = value == "-" ? std::string() : value;
    }
    return line;
}

CCardImage CCardImage::Load(const std::filesystem::path& file)
{
    auto read = win::ReadRegularFile(file);
    if (!read)
        FailFile(file, "cannot be read (" + win::FileErrorText(errno) + ")");
    std::string text = std::move(*read);

    // The checksum line closes the image; everything before it is covered.
    auto tail = text.rfind("\nsha256 ");
    if (tail == std::string::npos)
        FailFile(file, "no checksum line (truncated or not a card image)");
    // The newline before the checksum line belongs to the body, because Save hashes the body with
    // its final newline.
    std::string body = text.substr(0, tail + 1);
    auto sum = Split(text.substr(tail + 1));
    if (sum.size() != 2 || sum[1] != Sha256Hex(body))
        FailFile(file, "checksum mismatch (the image is corrupt)");

    std::istringstream lines(body);
    std::string line;
    std::getline(lines, line);
    if (line != kMagic)
        FailFile(file, "not a card image of version 1");

    CCardImage image;
    int number = 1;
    bool haveModel = false, haveAtr = false;
    while (std::getline(lines, line)) {
        ++number;
        if (Split(line).empty())
            continue;
        auto parsed = CImageLine::Parse(line, file.string() + ":" + std::to_string(number));
        if (parsed.Keyword() == "model") {
            image.model = parsed.Arg(0);
            haveModel = true;
        } else if (parsed.Keyword() == "atr") {
            auto atr = FromHex(parsed.Arg(0));
            if (!atr || atr->size() < 2 || atr->size() > 33)
                parsed.Fail("not an ATR");
            image.atr = *atr;
            haveAtr = true;
        } else {
            // Lines with other keywords are kept unchecked and in file order; the card model
            // interprets them when it is restored.
            image.lines.push_back(std::move(parsed));
        }
    }
    if (!haveModel || !haveAtr)
        FailFile(file, "model or ATR missing");
    return image;
}

void CCardImage::Save(const std::filesystem::path& file) const
{
    std::string body = std::string(kMagic) + "\nmodel " + model + "\natr " + ToHex(atr) + "\n";
    for (const auto& line : lines)
        body += line.Format() + "\n";
    std::string text = body + "sha256 " + Sha256Hex(body) + "\n";

    // The temporary file lies beside the image, so the rename stays on one file system and
    // replaces the image in one step: a reader finds either the old image or the new one. The
    // process id keeps two writing processes from sharing a temporary file.
    std::filesystem::path temp = file;
    temp += ".tmp" + std::to_string(getpid());
    int fd = win::OpenRegularFile(temp.string(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0)
        FailFile(temp, std::string("cannot be created (") + std::strerror(errno) + ")");
    if (!win::WriteAll(fd, text)) {
        // close and unlink can change errno, so the cause is kept for the message first.
        int error = errno;
        ::close(fd);
        ::unlink(temp.c_str());
        FailFile(file, std::string("cannot be written (") + std::strerror(error) + ")");
    }
    // The data is flushed before the rename, so the image's name does not come to stand for
    // contents that have not reached the disk. A failed step skips those after it, which leaves
    // the old image in place.
    if (::fsync(fd) != 0 || ::close(fd) != 0 || ::rename(temp.c_str(), file.c_str()) != 0) {
        int error = errno;
        ::unlink(temp.c_str());
        FailFile(file, std::string("cannot be replaced (") + std::strerror(error) + ")");
    }
}

} // namespace cardsim
