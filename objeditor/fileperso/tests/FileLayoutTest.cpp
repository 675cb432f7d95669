/*
 * Checks the bytes of the files that go on a file card and the layout that places them. The first
 * tests build single file bodies, from the PIN store to the symbol table, and compare them byte by
 * byte. The layout tests start from a set of file sizes and follow it through directory sizes,
 * access conditions, the list of entries and the kind of content for each. A size of zero means
 * that the file is left out, and this carries through to its directory and the sums above it.
 */
#include "FilePersoFixture.h"

#include <map>

namespace fileperso {
namespace {

using vrlZeph::Bytes;
using vrlZeph::Content;

TEST(ChvBody, PinsPaddedAndAttemptsRaisedOnKind2)
{
    // The body is three leading bytes, then for each PIN eight bytes padded with FF and the
    // attempts written twice: 3 + 2 * (8 + 2) = 23 bytes, the size the layout gives /3F00/0000.
    vrlZeph::ChvInput in{"1234", "87654321", 3, 5, false};
    EXPECT_EQ(Spaced(vrlZeph::BuildChvBody(in)),
              "01 00 00 31 32 33 34 FF FF FF FF 03 03 38 37 36 35 34 33 32 31 05 05");
    // Kind 2 adds two to both copies of each count, so 3 becomes 5 and 5 becomes 7, while the PIN
    // bytes stay the same.
    in.kind2 = true;
    EXPECT_EQ(Spaced(vrlZeph::BuildChvBody(in)),
              "01 00 00 31 32 33 34 FF FF FF FF 05 05 38 37 36 35 34 33 32 31 07 07");
    in = {"", "", 0, 0, false};
    EXPECT_EQ(Spaced(vrlZeph::BuildChvBody(in)),
              "01 00 00 FF FF FF FF FF FF FF FF 00 00 FF FF FF FF FF FF FF FF 00 00");
}

TEST(ObjectInfo, DateStampIsTheValuesThreeBytes)
{
    // Both dates fit year * 1024 + month * 64 + day, high byte first: 2005 * 1024 + 12 * 64 + 31 =
    // 2053919, which is 1F571F.
    EXPECT_EQ(Spaced(vrlZeph::DateStamp(2005, 12, 31)), "1F 57 1F");
    EXPECT_EQ(Spaced(vrlZeph::DateStamp(2026, 1, 1)), "1F A8 41");
}

// Copies n bytes starting at at, without a bounds check: at + n must not pass the end of b. The
// result is a copy, so b may be a temporary.
Bytes Range(const Bytes& b, std::size_t at, std::size_t n) { return Bytes(b.begin() + at, b.begin() + at + n); }

TEST(ObjectInfo, HeaderKeyAreasAndLabel)
{
    vrlZeph::ObjectInfoInput in;
    in.size = 80;
    in.year = 2005, in.month = 12, in.day = 31;
    in.capi = in.pkcs11 = true;
    // One key here and none in area4 give the last four header bytes, 01 01 and 00 00.
    in.area3 = vrlZeph::KeyAreaFor(1, true, false, vrlZeph::Signing_Speed, 0);
    in.area4 = vrlZeph::KeyAreaFor(0, true, false, vrlZeph::Signing_Speed, 0);
    in.labelOn = true;
    in.label = "Card";
    const Bytes file = vrlZeph::BuildObjectInfo(in);
    // Must stop the test on a wrong size, since the ranges below would otherwise read past the
    // end.
    ASSERT_EQ(file.size(), 80u);
    EXPECT_EQ(Spaced(Range(file, 0, 28)),
              "1F 57 1F 02 02 03 00 00 21 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01 01 00 00");
    // The label field is the last 33 bytes of the file, so with 80 bytes it starts at 80 - 33 =
    // 47. The 00 after the four letters shows that the rest isn't padded with blanks.
    EXPECT_EQ(Spaced(Range(file, 47, 5)), "43 61 72 64 00");
    EXPECT_EQ(Range(file, 28, 19), Bytes(19, 0));

    // Every switch in the flags byte; the initial-PIN byte.
    in.protectedMode = in.keyGen = in.initialPin = true;
    // Clearing capi takes 01 out of the earlier flags 03, pkcs11 keeps 02, and the switches just
    // turned on bring 88, which makes 8A.
    in.capi = false;
    const Bytes flagged = vrlZeph::BuildObjectInfo(in);
    EXPECT_EQ(flagged[5], 0x8A);
    EXPECT_EQ(flagged[6], 1);
}

TEST(ObjectInfo, LabelFieldKeepsItsLastByteAndNeedsTheSwitch)
{
    vrlZeph::ObjectInfoInput in;
    in.size = 156;
    // Longer than the field on purpose. In a file of 156 bytes the field starts at 123, 32
    // characters fit, and the byte at 155 stays 0 as the end mark.
    in.label = QString(40, 'L');
    in.labelOn = true;
    const Bytes file = vrlZeph::BuildObjectInfo(in);
    EXPECT_EQ(Range(file, 123, 32), Bytes(32, 'L'));
    EXPECT_EQ(file[155], 0);
    EXPECT_EQ(file[122], 0);
    // The label text is still set, so the zeros below come from the switch alone.
    in.labelOn = false;
    EXPECT_EQ(vrlZeph::BuildObjectInfo(in).back(), 0);
    EXPECT_EQ(Range(vrlZeph::BuildObjectInfo(in), 123, 33), Bytes(33, 0));
}

TEST(ObjectInfo, KeyAreaCounts)
{
    // keySlots follows n, with a negative n counted as 0. With rsa set, favouring speed gives each
    // key a public slot, while Card_Space gives three keys a single one. Without rsa there is one
    // public slot only if gen and keyGen are both set.
    struct {
        std::int32_t n;
        bool rsa, gen;
        std::int32_t favor;
        std::int16_t keyGen;
        int pub, keys;
    } const cases[] = {
        {1, true, false, vrlZeph::Signing_Speed, 0, 1, 1}, {3, true, true, vrlZeph::Signing_Speed, 1, 3, 3},
        {3, true, false, vrlZeph::Card_Space, 0, 1, 3},    {2, false, true, vrlZeph::Signing_Speed, 0, 0, 2},
        {2, false, true, vrlZeph::Signing_Speed, 1, 1, 2}, {2, false, false, vrlZeph::Signing_Speed, 1, 0, 2},
        {0, true, true, vrlZeph::Signing_Speed, 1, 0, 0},  {-1, true, true, vrlZeph::Signing_Speed, 1, 0, 0},
    };
    for (const auto& c : cases) {
        const vrlZeph::KeyArea area = vrlZeph::KeyAreaFor(c.n, c.rsa, c.gen, c.favor, c.keyGen);
        EXPECT_EQ(area.publicSlots, c.pub) << c.n << c.rsa << c.gen << c.favor << c.keyGen;
        EXPECT_EQ(area.keySlots, c.keys) << c.n << c.rsa << c.gen << c.favor << c.keyGen;
    }
}

TEST(SymbolTable, DirectoryAndFreeBlock)
{
    // The three ranges cover the whole table: 15 + 60 + 9 = 84. The number 0x0103 appears low byte
    // first, as 03 01, at the end of the directory part and again at the start of the last nine
    // bytes.
    const Bytes file = vrlZeph::BuildSymbolTable(84, 0x0103);
    ASSERT_EQ(file.size(), 84u);
    EXPECT_EQ(Spaced(Range(file, 0, 15)), "00 00 00 00 00 00 00 00 00 00 0A 41 00 03 01");
    EXPECT_EQ(Range(file, 15, 60), Bytes(60, 0));
    EXPECT_EQ(Spaced(Range(file, 75, 9)), "03 01 00 00 00 00 00 00 00");
}

// Sizes for a single 1024-bit key pair. The 2048-bit and other sizes keep their defaults, and
// tests add to the copy they get.
vrlZeph::LayoutSizes OneKeySizes()
{
    vrlZeph::LayoutSizes s;
    s.objectInfo = 80;
    s.publicTable = s.privateTable = 80;
    s.privateKey1024 = 348;
    s.publicKey1024 = 332;
    return s;
}

TEST(Layout, DirectorySizes)
{
    vrlZeph::LayoutSizes s = OneKeySizes();
    // Each file present costs 16 bytes beyond its own size, hence 32 for two files. Without the
    // public key file the sum falls to 348 + 16 = 364.
    EXPECT_EQ(s.Dir1024(), 348 + 332 + 32);
    EXPECT_EQ(s.Dir2048(), 0);
    // Three files of 80 + 16 = 96 bytes, the key directory of 712 and 24 more for that directory
    // make 1024.
    EXPECT_EQ(s.Credentials(), 3 * 96 + 712 + 24);
    s.publicKey1024 = 0;
    EXPECT_EQ(s.Dir1024(), 364);
    EXPECT_EQ(vrlZeph::LayoutSizes{}.Credentials(), 0);
    // The arguments are the card kind and the number of users. On kind 2 three users need files of
    // 194 and 48 bytes, and 194 + 16 + 48 + 16 = 274.
    EXPECT_EQ(vrlZeph::GinaDirectorySize(1, 3), 294);
    EXPECT_EQ(vrlZeph::GinaDirectorySize(2, 3), 274);
    EXPECT_EQ(vrlZeph::GinaDirectorySize(3, 3), 0);
}

TEST(Layout, AccessConditionsOfEveryFileOnBothKinds)
{
    struct {
        const char* path;
        // Matters only for the two rows of /3F00/3F11/0030; the other rows must hold in both
        // modes.
        bool protectedMode;
        const char* other;
        const char* kind2;
    } const cases[] = {
        {"/3F00/0000", false, "00 F4 F1 FF 01 00 00", "00 00 00 02 00 00 00 00"},
        {"/3F00/3F11", false, "01 00 00 00 22 00 00 00", "01 00 00 22 00 00 00 00"},
        {"/3F00/3F11/3F03", false, "01 00 00 00 22 00 00 00", "01 00 00 22 00 00 00 00"},
        {"/3F00/3F11/3F04", false, "01 00 00 00 22 00 00 00", "01 00 00 22 00 00 00 00"},
        {"/3F00/3F11/0020", false, "00 01 F1 11 00 00 00", "01 1A 00 00 00 00 00 00"},
        {"/3F00/3F11/3F03/1012", false, "00 01 F1 11 00 00 00", "01 1A 00 00 00 00 00 00"},
        {"/3F00/3F11/3F04/1012", false, "00 01 F1 11 00 00 00", "01 1A 00 00 00 00 00 00"},
        {"/3F00/3F11/0030", true, "00 01 F1 88 00 00 11", "01 1A 00 18 00 00 00 00"},
        {"/3F00/3F11/0030", false, "00 00 F1 88 00 00 11", "03 18 00 18 00 00 00 00"},
        {"/3F00/3F11/0031", false, "00 11 F1 11 00 00 00", "00 1B 00 00 00 00 00 00"},
        {"/3F00/3F11/3F03/0012", false, "00 F1 F1 11 00 00 00", "00 1A 00 00 00 00 00 00"},
        {"/3F00/3F11/3F04/0012", false, "00 F1 F1 11 00 00 00", "00 1A 00 00 00 00 00 00"},
        {"/3F00/3F12", false, "01 00 00 00 FF 00 00 00", "01 FF 00 FF 00 00 00 00"},
        {"/3F00/3F12/2000", false, "00 01 F1 11 00 00 00", "01 FF 00 FF 00 00 00 00"},
        {"/3F00/3F12/2001", false, "00 11 F1 11 00 00 00", "00 FF 00 FF 00 00 00 00"},
    };
    vrlZeph::LayoutSizes sizes = OneKeySizes();
    // With both key lengths and the logon part present, no entry is left out of the layout.
    sizes.privateKey2048 = 688;
    sizes.publicKey2048 = 664;
    for (std::int32_t kind : {1, 2}) {
        for (bool protectedMode : {false, true}) {
            std::map<QString, QString> acl;
            for (const auto& e : vrlZeph::FileCardLayout({sizes, kind, protectedMode, true, 2}))
                acl[e.path] = Spaced(e.acl);
            // Counted before the lookups below, because acl[] adds an entry for a path it lacks.
            // The 15 rows name 14 paths, as 0030 has two.
            EXPECT_EQ(acl.size(), 14u);
            for (const auto& c : cases) {
                if (QString(c.path).endsWith("0030") && c.protectedMode != protectedMode)
                    continue;
                EXPECT_EQ(acl[c.path], kind == 2 ? c.kind2 : c.other) << c.path << " kind " << kind;
            }
        }
    }
}

// Turns each entry into path, type and size, where type 0 is a directory and 1 a file. The order
// is kept, so the comparisons also hold each directory ahead of its files.
QStringList Paths(const std::vector<vrlZeph::LayoutEntry>& layout)
{
    QStringList paths;
    for (const auto& e : layout)
        paths << QString("%1 %2 %3").arg(e.path).arg(e.type).arg(e.size);
    return paths;
}

TEST(Layout, FilesOfSizeZeroAndTheirDirectoriesAreLeftOut)
{
    vrlZeph::LayoutSizes sizes = OneKeySizes();
    EXPECT_EQ(Paths(vrlZeph::FileCardLayout({sizes, 1, false, false, 0})),
              QStringList({"/3F00/0000 1 23", "/3F00/3F11 0 1024", "/3F00/3F11/0020 1 80", "/3F00/3F11/0030 1 80",
                           "/3F00/3F11/0031 1 80", "/3F00/3F11/3F03 0 712", "/3F00/3F11/3F03/0012 1 348",
                           "/3F00/3F11/3F03/1012 1 332"}));
    // No 1024-bit keys but one 2048-bit key, no public key file; the logon part on kind 2.
    sizes.privateKey1024 = sizes.publicKey1024 = 0;
    // Only the private key file is left, so 3F03 goes, 3F04 takes 688 + 16 = 704 and 3F11 takes
    // 288 + 704 + 24 = 1016.
    sizes.privateKey2048 = 688;
    // Kind 3 below drops the three logon entries from these ten, which leaves seven.
    EXPECT_EQ(Paths(vrlZeph::FileCardLayout({sizes, 2, false, true, 3})),
              QStringList({"/3F00/0000 1 23", "/3F00/3F11 0 1016", "/3F00/3F11/0020 1 80", "/3F00/3F11/0030 1 80",
                           "/3F00/3F11/0031 1 80", "/3F00/3F11/3F04 0 704", "/3F00/3F11/3F04/0012 1 688",
                           "/3F00/3F12 0 274", "/3F00/3F12/2000 1 194", "/3F00/3F12/2001 1 48"}));
    // The logon directory only on kinds 1 and 2.
    EXPECT_EQ(vrlZeph::FileCardLayout({sizes, 3, false, true, 3}).size(), 7u);
}

TEST(Layout, ContentsOfEachFile)
{
    vrlZeph::LayoutSizes sizes = OneKeySizes();
    std::map<QString, Content> content;
    for (const auto& e : vrlZeph::FileCardLayout({sizes, 1, false, true, 1}))
        content[e.path] = e.content;
    EXPECT_EQ(content["/3F00/0000"], Content::ChvBody);
    EXPECT_EQ(content["/3F00/3F11/0020"], Content::ObjectInfo);
    EXPECT_EQ(content["/3F00/3F11/0030"], Content::PublicTable);
    EXPECT_EQ(content["/3F00/3F11/0031"], Content::PrivateTable);
    // Key files are laid out as zeros, for the private and the public part alike; the layout
    // carries no key.
    EXPECT_EQ(content["/3F00/3F11/3F03/0012"], Content::Zeros);
    EXPECT_EQ(content["/3F00/3F11/3F03/1012"], Content::Zeros);
    EXPECT_EQ(content["/3F00/3F12/2000"], Content::GinaUsers);
    EXPECT_EQ(content["/3F00/3F12/2001"], Content::None);
}

} // namespace
} // namespace fileperso
