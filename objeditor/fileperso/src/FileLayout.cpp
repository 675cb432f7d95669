/*
 * Computes the layout of a file-system card and the starting contents of its files. Sizes come
 * first: ComputeLayoutSizes collects them, and LayoutSizes adds the overhead of each directory
 * from the bottom up. FileCardLayout then turns them into rows in creation order, each with its
 * access text and a Content tag for what the file starts with. The Build functions produce byte
 * images for such contents and throw before writing when a size is too small for their fixed
 * offsets.
 */
#include "vrlZeph/FilePerso.h"
#include "vrlZeph/Zeph.h"

#include "Procedure.h"

#include "ax/Error.h"

namespace vrlZeph {

namespace {

// A character code of the CHV body: one byte.
std::uint8_t CodeByte(std::int32_t value)
{
    // Checked before the narrowing cast, so a count that is too large raises an error instead of
    // wrapping: 254 attempts plus 2 for kind 2 is 256 and throws.
    if (value < 0 || value > 255)
        throw ax::RuntimeError(ax::errInvalidCall, kModuleName);
    return static_cast<std::uint8_t>(value);
}

// Writes exactly eight bytes whatever the length of the PIN; a four-character PIN is followed by
// four bytes FF.
void PutPin(Bytes& body, std::size_t at, const QString& pin)
{
    for (std::size_t i = 0; i < 8; ++i)
        body[at + i] = i < static_cast<std::size_t>(pin.size()) ? Asc(pin[static_cast<int>(i)]) : 0xFF;
}

void PutLe16(Bytes& b, std::size_t at, std::int32_t value)
{
    // Low byte first: 33 is stored as 21 00. Bits above the sixteenth are dropped.
    b[at] = static_cast<std::uint8_t>(value & 0xFF);
    b[at + 1] = static_cast<std::uint8_t>((value >> 8) & 0xFF);
}

} // namespace

Bytes BuildChvBody(const ChvInput& in)
{
    const std::int32_t k = in.kind2 ? 2 : 0;
    // One byte 01, two left at zero, then for each PIN eight bytes and its attempt count stored
    // twice: 3 + 10 + 10 = 23.
    Bytes body(23, 0);
    body[0] = 0x01;
    PutPin(body, 3, in.userPin.left(8));
    body[11] = body[12] = CodeByte(in.pinAttempts + k);
    PutPin(body, 13, in.unblockPin.left(8));
    body[21] = body[22] = CodeByte(in.unblockAttempts + k);
    return body;
}

Bytes DateStamp(std::int32_t year, std::int32_t month, std::int32_t day)
{
    // The day takes the low 6 bits and the month the 4 above them. 15 March 2024 gives 2072576 +
    // 192 + 15 = 2072783, stored as 1F A0 CF.
    const std::int32_t stamp = year * 1024 + month * 64 + day;
    return {static_cast<std::uint8_t>((stamp >> 16) & 0xFF), static_cast<std::uint8_t>((stamp >> 8) & 0xFF),
            static_cast<std::uint8_t>(stamp & 0xFF)};
}

Bytes BuildObjectInfo(const ObjectInfoInput& in)
{
    // The lower bound also keeps the label clear of the header: at size 75 it starts at byte 42,
    // past the last slot count at byte 27.
    if (in.size < 75)
        throw ax::RuntimeError(ax::errSubscript, kModuleName);
    Bytes file(static_cast<std::size_t>(in.size), 0);
    const Bytes stamp = DateStamp(in.year, in.month, in.day);
    std::copy(stamp.begin(), stamp.end(), file.begin());
    file[3] = 2;
    file[4] = 2;
    // The options are or-ed into one byte; capi with keyGen alone gives 0x81.
    file[5] = static_cast<std::uint8_t>((in.capi ? 0x01 : 0) | (in.pkcs11 ? 0x02 : 0) | (in.protectedMode ? 0x08 : 0) |
                                        (in.keyGen ? 0x80 : 0));
    file[6] = in.initialPin ? 1 : 0;
    PutLe16(file, 8, 33);
    file[24] = in.area3.publicSlots;
    file[25] = in.area3.keySlots;
    file[26] = in.area4.publicSlots;
    file[27] = in.area4.keySlots;
    if (in.labelOn) {
        // The label occupies the file's last 33 bytes but is cut to 32 characters, so the final
        // byte stays zero.
        const std::size_t at = file.size() - 33;
        const QString label = in.label.left(32);
        for (int i = 0; i < label.size(); ++i)
            file[at + static_cast<std::size_t>(i)] = Asc(label[i]);
    }
    return file;
}

Bytes BuildSymbolTable(std::int32_t size, std::int32_t space)
{
    // The last write covers bytes 75 and 76, so 77 is the smallest size that holds it.
    if (size < 77)
        throw ax::RuntimeError(ax::errSubscript, kModuleName);
    Bytes file(static_cast<std::size_t>(size), 0);
    file[10] = 10;
    PutLe16(file, 11, 10 * 6 + 5);
    // The same space figure is written at 13 and at 75; the two must stay equal.
    PutLe16(file, 13, space);
    PutLe16(file, 75, space);
    return file;
}

KeyArea KeyAreaFor(std::int32_t n, bool rsaCryptoPublKeyNeeded, bool rsaKeyGenPublKeyNeeded, std::int32_t favorSpeed,
                   std::int16_t keyGen)
{
    KeyArea area;
    // No keys, or a negative count, leaves both slot counts at zero.
    if (n <= 0)
        return area;
    area.keySlots = static_cast<std::uint8_t>(n);
    // The crypto need is tested first and hides the key generation need. With 3 keys it gives 3
    // public slots when signing speed is favoured, else 1.
    if (rsaCryptoPublKeyNeeded)
        area.publicSlots = static_cast<std::uint8_t>(favorSpeed == Signing_Speed ? n : 1);
    else if (rsaKeyGenPublKeyNeeded)
        area.publicSlots = keyGen == 1 ? 1 : 0;
    return area;
}

namespace {

std::int32_t DirOf(std::int32_t a, std::int32_t b)
{
    // Each file that exists costs 16 bytes more: 700 and 0 give 716, and two zeros give 0, which
    // callers read as "no directory".
    const std::int32_t sum = a + b + (a != 0 ? 16 : 0) + (b != 0 ? 16 : 0);
    return sum;
}

} // namespace

std::int32_t LayoutSizes::Dir1024() const { return DirOf(privateKey1024, publicKey1024); }
std::int32_t LayoutSizes::Dir2048() const { return DirOf(privateKey2048, publicKey2048); }

std::int32_t LayoutSizes::Credentials() const
{
    // Directories enter with their own overhead already inside. Files of 100 and 200 with a key
    // directory of 716 give 116 + 216 + 740 = 1072.
    std::int32_t sum = 0;
    for (std::int32_t file : {objectInfo, publicTable, privateTable})
        sum += file + (file != 0 ? 16 : 0);
    for (std::int32_t dir : {Dir1024(), Dir2048()})
        sum += dir + (dir != 0 ? 24 : 0);
    return sum;
}

LayoutSizes ComputeLayoutSizes(Zeph& zeph)
{
    LayoutSizes s;
    s.objectInfo = GetMasterFileSize(zeph);
    // Index 1 selects the public table and 0 the private one; for the key files below, 0 means
    // 1024 bits and 1 means 2048.
    s.publicTable = GetStringTableSize(zeph, 1);
    s.privateTable = GetStringTableSize(zeph, 0);
    s.privateKey1024 = GetPrivateKeyFileSize(zeph, 0);
    s.publicKey1024 = GetPublicKeyFileSize(zeph, 0);
    s.privateKey2048 = GetPrivateKeyFileSize(zeph, 1);
    s.publicKey2048 = GetPublicKeyFileSize(zeph, 1);
    return s;
}

std::int32_t GinaDirectorySize(std::int32_t kind, std::int32_t n)
{
    // Covers the two logon files, n * 64 + 2 and n * 16 bytes, plus 32, and 20 more on kind 1.
    // Four users need 374 bytes on kind 1 and 354 on kind 2. A change to the file sizes in
    // FileCardLayout must be made here too.
    if (kind == 1)
        return n * 80 + 2 + 32 + 20;
    if (kind == 2)
        return n * 80 + 2 + 32;
    return 0;
}

namespace {

// eACLWho per operation: read, write, rehabilitate, invalidate (files) or
// list, delete, change access, create, manage (directories).
struct Who {
    // The fields are positional, so a value means something different for a file than for a
    // directory. Files use the first four and Ef ignores e.
    std::int32_t a, b, c, d, e;
};
constexpr Who kDirWho{1, 2, 0, 2, 0};
constexpr Who kChvWho{0, 2, 0, 0, 0};
constexpr Who kReadableWho{1, 4, 4, 4, 0};    // object information, public key files
constexpr Who kPrivateTableWho{4, 4, 4, 4, 0};
constexpr Who kPrivateKeyWho{0, 4, 4, 4, 0};

QString Ef(bool kind2, Who w) { return BuildEFACL(kind2, w.a, w.b, w.c, w.d); }
QString Df(bool kind2, Who w) { return BuildDFACL(kind2, w.a, w.b, w.c, w.d, w.e); }

} // namespace

std::vector<LayoutEntry> FileCardLayout(const LayoutInput& in)
{
    const bool kind2 = in.kind == 2;
    const LayoutSizes& s = in.sizes;
    std::vector<LayoutEntry> rows;
    // Leaves out rows of size 0, so callers need no test of their own for files that are not
    // wanted.
    auto add = [&rows](const char* path, std::int32_t type, std::int32_t size, QString acl, Content content) {
        if (size != 0)
            rows.push_back({QString::fromLatin1(path), type, size, std::move(acl), content});
    };
    add("/3F00/0000", 1, 23, Ef(kind2, kChvWho), Content::ChvBody);
    // The credentials directory is created whatever its size.
    rows.push_back({"/3F00/3F11", 0, s.Credentials(), Df(kind2, kDirWho), Content::None});
    add("/3F00/3F11/0020", 1, s.objectInfo, Ef(kind2, kReadableWho), Content::ObjectInfo);
    // Writing needs the user PIN in protected mode and is open to anyone otherwise. The 6 is
    // transport key plus user PIN.
    add("/3F00/3F11/0030", 1, s.publicTable, Ef(kind2, {1, in.protectedMode ? 4 : 1, 6, 6, 0}), Content::PublicTable);
    add("/3F00/3F11/0031", 1, s.privateTable, Ef(kind2, kPrivateTableWho), Content::PrivateTable);
    // The directory row must come before its files, because the rows are created in this order.
    if (s.Dir1024() != 0) {
        add("/3F00/3F11/3F03", 0, s.Dir1024(), Df(kind2, kDirWho), Content::None);
        add("/3F00/3F11/3F03/0012", 1, s.privateKey1024, Ef(kind2, kPrivateKeyWho), Content::Zeros);
        add("/3F00/3F11/3F03/1012", 1, s.publicKey1024, Ef(kind2, kReadableWho), Content::Zeros);
    }
    if (s.Dir2048() != 0) {
        add("/3F00/3F11/3F04", 0, s.Dir2048(), Df(kind2, kDirWho), Content::None);
        add("/3F00/3F11/3F04/0012", 1, s.privateKey2048, Ef(kind2, kPrivateKeyWho), Content::Zeros);
        add("/3F00/3F11/3F04/1012", 1, s.publicKey2048, Ef(kind2, kReadableWho), Content::Zeros);
    }
    if (in.gina && (in.kind == 1 || in.kind == 2)) {
        const std::int32_t n = in.ginaUsers;
        // The logon entries use fixed access texts, chosen by kind, instead of the builders; a
        // change to the encoding does not reach them.
        add("/3F00/3F12", 0, GinaDirectorySize(in.kind, n), kind2 ? "01FF00FF00000000" : "01000000FF000000",
            Content::None);
        add("/3F00/3F12/2000", 1, n * 64 + 2, kind2 ? "01FF00FF00000000" : "0001F111000000", Content::GinaUsers);
        add("/3F00/3F12/2001", 1, n * 16, kind2 ? "00FF00FF00000000" : "0011F111000000", Content::None);
    }
    return rows;
}

} // namespace vrlZeph
