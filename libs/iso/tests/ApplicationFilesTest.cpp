// EF.DIR, CIAInfo and the ODF on the simulated file-system card, against
// fixtures built with openssl asn1parse -genconf.
#include "Cause.h"
#include "Hex.h"
#include "OpensslTool.h"

#include "iso/ApplicationFiles.h"
#include "iso/Card.h"
#include "iso/Tlv.h"

#include "pki/Asn1Sequence.h"
#include "pki/Asn1Types.h"

#include "cardsim/FileSystemCard.h"
#include "iop/testing/SimulatedCard.h"

#include <gtest/gtest.h>

namespace iso::test {
namespace {

const Bytes kAid = Hex("A0 00 00 00 63 50 4B 43 53 2D 31 35");
// All files on the simulated card have this size except 2F01, which has one byte; the filler
// counts below depend on it.
constexpr std::size_t kFileSize = 256;

// The DER that openssl builds from a -genconf description.
Bytes Generated(const std::string& config)
{
    // Each call overwrites the same two fixture files, so the result is copied out before the next
    // call.
    pki::testing::WriteFile("fixture.cnf", config);
    pki::testing::Openssl("asn1parse -genconf fixture.cnf -noout -out fixture.der");
    scu::Blob der = pki::testing::ReadFile("fixture.der");
    return Bytes(der.data(), der.size());
}

// The number and letter set tag and class, A for application and C for context: 1A on a sequence
// gives 61, 15A gives 4F and 16A gives 50. 19A gives 53 on the octet string but 73 on the
// sequence, which keeps the two apart.
const std::string kApplicationConfig = R"(asn1 = IMPLICIT:1A,SEQUENCE:app
[app]
aid = IMPLICIT:15A,FORMAT:HEX,OCTETSTRING:A000000063504B43532D3135
label = IMPLICIT:16A,UTF8:Videvov card
path = IMPLICIT:17A,FORMAT:HEX,OCTETSTRING:3F005015
data = IMPLICIT:19A,FORMAT:HEX,OCTETSTRING:0102
ddo = IMPLICIT:19A,SEQUENCE:ddo
[ddo]
provider = OID:1.3.6.1.4.1.99999.1
odf = SEQUENCE:odfpath
cia = IMPLICIT:0C,SEQUENCE:ciapath
aid = IMPLICIT:15A,FORMAT:HEX,OCTETSTRING:A000000063504B43532D3135
[odfpath]
efid = FORMAT:HEX,OCTETSTRING:5031
[ciapath]
efid = FORMAT:HEX,OCTETSTRING:5032
index = INTEGER:0
length = IMPLICIT:0C,INTEGER:200
)";

const std::string kSecondApplicationConfig = R"(asn1 = IMPLICIT:1A,SEQUENCE:app
[app]
aid = IMPLICIT:15A,FORMAT:HEX,OCTETSTRING:E828BD080F
ddo = IMPLICIT:19A,SEQUENCE:ddo
[ddo]
cia = IMPLICIT:0C,SEQUENCE:ciapath
[ciapath]
efid = FORMAT:HEX,OCTETSTRING:4432
)";

// Apart from update, the tagged fields are IMPLICIT, so the context tag replaces the universal
// one; update is EXPLICIT and keeps its time type inside A5. The second seinfo entry and the
// second algorithm leave out optional fields, so that the test can see how absence is reported.
const std::string kCiaInfoConfig = R"(asn1 = SEQUENCE:cia
[cia]
version = INTEGER:1
serial = FORMAT:HEX,OCTETSTRING:5644000012345678
manufacturer = UTF8:Videvov
label = IMPLICIT:0C,UTF8:User card
flags = FORMAT:BITLIST,BITSTRING:1,3
seinfo = SEQUENCE:seinfos
recordinfo = IMPLICIT:1C,SEQUENCE:records
algorithms = IMPLICIT:2C,SEQUENCE:algorithms
issuer = IMPLICIT:3C,FORMAT:HEX,OCTETSTRING:0102
holder = IMPLICIT:4C,FORMAT:HEX,OCTETSTRING:0304
update = EXPLICIT:5C,GENTIME:20261215063000Z
language = PRINTABLESTRING:en
profiles = IMPLICIT:6C,SEQUENCE:profiles
[seinfos]
first = SEQUENCE:se1
second = SEQUENCE:se2
[se1]
se = INTEGER:1
owner = OID:1.3.6.1.4.1.99999.2
aid = FORMAT:HEX,OCTETSTRING:A000000063
[se2]
se = INTEGER:2
[records]
prkd = IMPLICIT:1C,INTEGER:64
cd = IMPLICIT:4C,INTEGER:300
[algorithms]
rsa = SEQUENCE:rsa
dh = SEQUENCE:dh
[rsa]
reference = INTEGER:1
algorithm = INTEGER:3
parameters = NULL
operations = FORMAT:BITLIST,BITSTRING:0,2
objid = OID:1.2.840.113549.1.1.1
algref = INTEGER:16
[dh]
reference = INTEGER:2
algorithm = INTEGER:7
parameters = SEQUENCE:group
operations = FORMAT:BITLIST,BITSTRING:4
objid = OID:1.2.840.10046.2.1
[group]
p = INTEGER:23
g = INTEGER:5
[profiles]
oid = OID:1.3.6.1.4.1.99999.3
name = UTF8:basic
)";

// EXPLICIT wraps the path sequence in the choice's tag: choice 4 with 4404 gives A4 06 30 04 04 02
// 44 04, eight bytes. The tests below count on that size.
std::string OdfRecordConfig(int choice, const std::string& efid)
{
    return "asn1 = EXPLICIT:" + std::to_string(choice) + "C,SEQUENCE:path\n[path]\n" +
           "efid = FORMAT:HEX,OCTETSTRING:" + efid + "\n";
}

// Carries neither index nor length, so files opened with it are read whole, filler included.
CPath PathTo(const std::string& efid)
{
    CPath path;
    path.SetEfidOrPath(Hex(efid));
    return path;
}

// A Path to the first bytes of a file, so that a test sees exactly its content.
CPath FirstBytes(const std::string& efid, std::size_t length)
{
    pki::CAsn1Sequence der;
    der.AppendElement(pki::CAsn1OctetString(Hex(efid)));
    der.AppendElement(pki::CAsn1Integer(0));
    pki::CAsn1Integer lengthValue(static_cast<int>(length));
    // Class 2 with number 0 turns the integer's tag into 80, the context tag that marks the length
    // in a Path. Index and length must both be present for the range to take effect.
    lengthValue.SetTag(2, 0);
    der.AppendElement(lengthValue);
    return CPath(der.Encode());
}

// 2F00 and 2F01 lie directly under 3F00 and are reached with an empty AID; the other two lie in
// the DF that kAid names.
cardsim::CFileSystemCard ApplicationCard()
{
    cardsim::CFileSystemCard card;
    card.AddEf("3F00/2F00", kFileSize);
    card.AddEf("3F00/2F01", 1);
    card.AddDf("3F00/5015", cardsim::Bytes(kAid.begin(), kAid.end()));
    card.AddEf("3F00/5015/5031", kFileSize);
    card.AddEf("3F00/5015/5032", kFileSize);
    return card;
}

class ApplicationFilesTest : public ::testing::Test {
protected:
    // Writes the bytes at the start of the file; the rest keeps what it held.
    void Put(const Bytes& aid, const std::string& efid, const Bytes& content)
    {
        // ReadBinary and UpdateBinary act on the selected file, so the selection has to come
        // first.
        iso.SelectFile(aid, Hex(efid));
        iso.UpdateBinary(0, content);
    }

    Bytes Content(const Bytes& aid, const std::string& efid)
    {
        iso.SelectFile(aid, Hex(efid));
        return iso.ReadBinary(0, kFileSize);
    }

    // card has to be declared before iso: members are initialised in this order and destroyed in
    // reverse, and iso keeps a raw pointer to the connected card.
    std::unique_ptr<iop::CSmartCard> card = iop::testing::ConnectFileSystemCard(ApplicationCard());
    CCard iso{card.get()};
};

TEST_F(ApplicationFilesTest, DirectoryLoadsAndReencodesGeneratedTemplates)
{
    Bytes first = Generated(kApplicationConfig);
    Bytes second = Generated(kSecondApplicationConfig);
    Bytes templates = first + second;
    Bytes content = templates + Hex("00 00");
    Put({}, "2F 00", content);

    // Reading stops right after the 00 00 pair, so what the rest of the file holds plays no part.
    CDIRFile dir(&iso, FirstBytes("2F 00", content.size()));
    dir.Load();
    ASSERT_EQ(dir.Templates().size(), 2u);
    const CApplicationTemplate& application = dir.Templates()[0];
    EXPECT_EQ(application.Aid(), kAid);
    EXPECT_EQ(application.Label(), Hex("56 69 64 65 76 6F 76 20 63 61 72 64"));
    EXPECT_EQ(application.Path(), Hex("3F 00 50 15"));
    EXPECT_EQ(application.DiscretionaryData(), Hex("01 02"));
    // The 00 00 pair is an object with tag 00 and no value; it is passed over on loading and not
    // written back.
    EXPECT_EQ(dir.Encode(), templates);

    CDDO ddo(application.DiscretionaryTemplate());
    EXPECT_EQ(ddo.ProviderId(), "1 3 6 1 4 1 99999 1");
    EXPECT_EQ(ddo.OdfPath().EfidOrPath(), Hex("50 31"));
    EXPECT_EQ(ddo.CiaInfoPath().EfidOrPath(), Hex("50 32"));
    EXPECT_EQ(ddo.CiaInfoPath().Length(), 200);
    EXPECT_EQ(ddo.Aid(), kAid);
    EXPECT_EQ(ddo.Encode(), application.DiscretionaryTemplate());

    // The second template has neither provider nor ODF path; the first reads as an empty string
    // and the second as an empty path, and neither appears when encoding.
    CDDO bare(dir.Templates()[1].DiscretionaryTemplate());
    EXPECT_TRUE(bare.OdfPath().IsEmpty());
    EXPECT_TRUE(bare.ProviderId().empty());
    EXPECT_EQ(bare.CiaInfoPath().EfidOrPath(), Hex("44 32"));
    EXPECT_EQ(bare.Encode(), dir.Templates()[1].DiscretionaryTemplate());
}

TEST_F(ApplicationFilesTest, DirectoryTakesEmptyObjectsButNoFiller)
{
    // The AID itself ends in seven zero bytes, so a loader that took 00 00 for filler without
    // regard to lengths would cut it short. It starts after the four bytes 61 11 4F 0C.
    const Bytes application = Hex("61 11 4F 0C E8 28 BD 08 0F 00 00 00 00 00 00 00 50 01 41");
    struct Case {
        const char* name;
        Bytes tail;
        bool loads;
    } cases[] = {{"00 00 pairs", Hex("00 00"), true},
                 {"other objects", Hex("62 01 00"), true},
                 {"FF filler", Hex("FF FF"), false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes content = application + c.tail;
        Put({}, "2F 00", content);
        CDIRFile dir(&iso, FirstBytes("2F 00", content.size()));
        if (c.loads) {
            dir.Load();
            ASSERT_EQ(dir.Templates().size(), 1u);
            EXPECT_EQ(dir.Templates()[0].Aid(), application.substr(4, 12));
            EXPECT_EQ(dir.Templates()[0].Label(), Hex("41"));
            EXPECT_TRUE(dir.Templates()[0].DiscretionaryTemplate().empty());
        } else {
            EXPECT_ISO_CAUSE(dir.Load(), ccBadData);
        }
    }
}

TEST(ApplicationTemplate, RefusesOtherTagsAndRepeatedChildren)
{
    EXPECT_ISO_CAUSE(CApplicationTemplate(Hex("62 03 4F 01 01")), ccBadData);
    EXPECT_ISO_CAUSE(CApplicationTemplate(Hex("61 06 4F 01 01 4F 01 02")), ccBadData);
    // The unknown 99 object and the empty label are accepted when reading but dropped by Encode,
    // which leaves the AID alone.
    CApplicationTemplate application(Hex("61 08 4F 01 01 99 01 02 50 00"));
    EXPECT_EQ(application.Aid(), Hex("01"));
    EXPECT_EQ(application.Encode(), Hex("61 03 4F 01 01"));
}

TEST_F(ApplicationFilesTest, SavingShorterTemplatesLeavesOnlyEmptyObjectsBehind)
{
    Bytes old = Generated(kApplicationConfig) + Generated(kSecondApplicationConfig);
    Put({}, "2F 00", old);
    CDIRFile dir(&iso, FirstBytes("2F 00", old.size()));
    dir.Load();

    // Copied, since SetTemplates replaces the list that it comes from.
    const CApplicationTemplate kept = dir.Templates()[1];
    // The kept template encodes to 17 bytes and leaves 239 of the 256; the added one takes 5 more
    // and leaves 234. One pass thus has an odd rest and the other an even one.
    for (std::size_t extraLabel : {0u, 1u}) {
        SCOPED_TRACE(extraLabel);
        // A label of one byte more makes the rest of the file odd.
        std::vector<CApplicationTemplate> templates{kept};
        if (extraLabel)
            templates.emplace_back(Hex("61 03 50 01 41"));
        dir.SetTemplates(templates);
        dir.Save();

        Bytes written = Content({}, "2F 00");
        Bytes encoding = dir.Encode();
        ASSERT_EQ(written.substr(0, encoding.size()), encoding);
        Bytes rest = written.substr(encoding.size());
        // An odd rest starts with 00 01 00, an object with a one-byte value, so that what follows
        // divides into 00 00 pairs: 239 bytes are 3 plus 118 pairs. An even rest is pairs alone.
        EXPECT_EQ(rest, (rest.size() % 2 ? Hex("00 01 00") : Bytes()) +
                            Bytes(rest.size() - (rest.size() % 2) * 3, 0));

        // Opened without a range, so this load has to get through the padding as well as the
        // templates.
        CDIRFile reread(&iso, PathTo("2F 00"));
        reread.Load();
        ASSERT_EQ(reread.Templates().size(), templates.size());
        EXPECT_EQ(reread.Encode(), encoding);
    }
}

// Whatever the templates leave of the file, what is saved loads again; a
// lone byte is taken up by a longer length field of the last template.
TEST_F(ApplicationFilesTest, SavedTemplatesLoadAgainWhateverTheyLeaveOfTheFile)
{
    CDIRFile dir(&iso, PathTo("2F 00"));
    for (std::size_t rest : {0u, 1u, 2u, 3u}) {
        SCOPED_TRACE(rest);
        const CApplicationTemplate small(Hex("61 03 50 01 41"));
        // small takes 5 bytes, and the 6 are the two headers of filling, three bytes each because
        // both lengths lie between 128 and 255. With rest 0 there are 245 label bytes: 248 with
        // the inner header, 251 with the outer, 256 with small.
        const CApplicationTemplate filling(
            CTlv(0x61, CTlv(0x50, Bytes(kFileSize - small.Encode().size() - 6 - rest, 'L')).Encode()).Encode());
        ASSERT_EQ(small.Encode().size() + filling.Encode().size(), kFileSize - rest);
        dir.SetTemplates({small, filling});
        dir.Save();

        CDIRFile reread(&iso, PathTo("2F 00"));
        reread.Load();
        ASSERT_EQ(reread.Templates().size(), 2u);
        // Encode gives the shortest lengths again, so a longer length field written to fill the
        // file does not show here.
        EXPECT_EQ(reread.Encode(), small.Encode() + filling.Encode());
    }

    // Nothing can fill a file of one byte; it keeps what it held.
    Put({}, "2F 01", Hex("FF"));
    // Even without any templates, Save has one byte to fill, and an object needs at least a tag
    // and a length byte.
    CDIRFile tiny(&iso, PathTo("2F 01"));
    EXPECT_ISO_CAUSE(tiny.Save(), ccFileTooSmall);
    EXPECT_EQ(CDIRFile(&iso, PathTo("2F 01")).Read(), Hex("FF"));
}

TEST_F(ApplicationFilesTest, CiaInfoLoadsAndReencodesGeneratedFile)
{
    Bytes der = Generated(kCiaInfoConfig);
    Put(kAid, "50 32", der);

    // The path has no length, so Load is given all 256 bytes and has to stop at the end of the
    // outer sequence.
    CCIAInfoFile file(&iso, kAid, PathTo("50 32"));
    file.Load();
    const CIAInfo& info = file.Info();
    EXPECT_EQ(info.version, 1);
    EXPECT_EQ(file.SerialNumber(), Hex("56 44 00 00 12 34 56 78"));
    EXPECT_EQ(info.manufacturerId, Hex("56 69 64 65 76 6F 76"));
    EXPECT_EQ(file.Label(), Hex("55 73 65 72 20 63 61 72 64"));
    // Bit n of the list counts as 2 to the power n: bits 1 and 3 give 2 + 8 = 0x0A, and bits 0 and
    // 2 of the first algorithm's operations give 5.
    EXPECT_EQ(file.CardFlags(), 0x0Au);
    ASSERT_EQ(info.seInfo.size(), 2u);
    EXPECT_EQ(info.seInfo[0].se, 1);
    EXPECT_EQ(info.seInfo[0].owner, "1 3 6 1 4 1 99999 2");
    EXPECT_EQ(info.seInfo[0].aid, Hex("A0 00 00 00 63"));
    EXPECT_TRUE(info.seInfo[1].owner.empty());
    ASSERT_EQ(info.recordInfo.size(), 2u);
    // The field is the context tag number of the entry, 1 and 4 here, so gaps between the numbers
    // are kept.
    EXPECT_EQ(info.recordInfo[0].field, 1);
    EXPECT_EQ(info.recordInfo[0].length, 64);
    EXPECT_EQ(info.recordInfo[1].field, 4);
    EXPECT_EQ(info.recordInfo[1].length, 300);

    std::vector<AlgorithmInfo> algorithms = file.SupportedAlgorithms();
    ASSERT_EQ(algorithms.size(), 2u);
    EXPECT_EQ(algorithms[0].reference, 1);
    EXPECT_EQ(algorithms[0].algorithm, 3);
    // Parameters stay as raw DER with their tag and length, because their type varies by
    // algorithm: a NULL here, a sequence of two integers in the next entry.
    EXPECT_EQ(algorithms[0].parameters, Hex("05 00"));
    EXPECT_EQ(algorithms[0].supportedOperations, 0x05u);
    EXPECT_EQ(algorithms[0].objId, "1 2 840 113549 1 1 1");
    EXPECT_EQ(algorithms[0].algRef, 16);
    EXPECT_EQ(algorithms[1].parameters, Hex("30 06 02 01 17 02 01 05"));
    // -1 stands for an absent reference.
    EXPECT_EQ(algorithms[1].algRef, -1);

    EXPECT_EQ(info.issuerId, Hex("01 02"));
    EXPECT_EQ(info.holderId, Hex("03 04"));
    // The closing Z of the time is not part of the stored text; the comparison with der below
    // shows that Encode puts it back.
    EXPECT_EQ(info.lastUpdate, "20261215063000");
    EXPECT_EQ(info.preferredLanguage, Hex("65 6E"));
    ASSERT_EQ(info.profileIndication.size(), 2u);
    EXPECT_EQ(info.profileIndication[0].alternative, ProfileIndication::kProfileOid);
    EXPECT_EQ(info.profileIndication[0].text, "1 3 6 1 4 1 99999 3");
    EXPECT_EQ(info.profileIndication[1].alternative, ProfileIndication::kProfileName);
    EXPECT_EQ(info.profileIndication[1].text, "basic");

    EXPECT_EQ(file.Encode(), der);
    file.Save();
    EXPECT_EQ(Content(kAid, "50 32").substr(0, der.size()), der);
}

TEST_F(ApplicationFilesTest, CiaInfoRefusesWhatItCannotHoldAndKeepsItsContent)
{
    // The shortest content used here: version 0 and flags, without a serial number. The two
    // refused loads below must leave these values in place.
    Put(kAid, "50 32", Hex("30 07 02 01 00 03 02 07 80"));
    CCIAInfoFile file(&iso, kAid, PathTo("50 32"));
    file.Load();
    EXPECT_TRUE(file.SerialNumber().empty());
    EXPECT_EQ(file.CardFlags(), 1u);
    EXPECT_EQ(file.Info().version, 0);

    Put(kAid, "50 32", Hex("30 07 02 01 02 03 02 07 80"));
    EXPECT_ISO_CAUSE(file.Load(), ccUnsupportedVersion);
    // The profile entry is a PrintableString, tag 13, which is neither of the two alternatives, an
    // object identifier or a UTF8 string.
    Put(kAid, "50 32", Hex("30 0B 02 01 01 03 01 00 A6 03 13 01 41"));
    EXPECT_ISO_CAUSE(file.Load(), ccBadData);
    // A failed Load must not leave a half-read result, so both values still come from the first
    // one.
    EXPECT_EQ(file.Info().version, 0);
    EXPECT_EQ(file.CardFlags(), 1u);

    CIAInfo info = file.Info();
    // SetInfo accepts field 7 and Encode refuses it. The list is cleared afterwards so that the
    // next failure can only come from the profile entry.
    info.recordInfo = {{7, 10}};
    file.SetInfo(info);
    EXPECT_ISO_CAUSE(file.Encode(), ccInvalidParameter);
    info.recordInfo.clear();
    info.profileIndication = {{2, "x"}};
    file.SetInfo(info);
    EXPECT_ISO_CAUSE(file.Encode(), ccInvalidParameter);
}

TEST_F(ApplicationFilesTest, OdfLoadsGeneratedRecordsAndSkipsFiller)
{
    Bytes records = Generated(OdfRecordConfig(0, "4400")) + Generated(OdfRecordConfig(4, "4404")) +
                    Generated(OdfRecordConfig(8, "4408"));
    // Three records of 8 bytes leave 232 bytes of FF, which Load has to pass over and Encode must
    // not return.
    Put(kAid, "50 31", records + Bytes(kFileSize - records.size(), 0xFF));

    CODFFile odf(&iso, kAid, PathTo("50 31"));
    odf.Load();
    ASSERT_EQ(odf.Entries().size(), 3u);
    EXPECT_EQ(odf.Entries()[0].choice, kPrivateKeys);
    EXPECT_EQ(odf.Entries()[0].path.EfidOrPath(), Hex("44 00"));
    EXPECT_EQ(odf.Entries()[1].choice, kCertificates);
    EXPECT_EQ(odf.Entries()[2].choice, kAuthObjects);
    EXPECT_EQ(odf.Entries()[2].path.EfidOrPath(), Hex("44 08"));
    EXPECT_EQ(odf.Encode(), records);
}

TEST_F(ApplicationFilesTest, OdfRecordShapes)
{
    struct Case {
        const char* content;
        std::vector<std::pair<int, std::string>> entries;  // empty with ok false: refused
        bool ok;
    } cases[] = {
        {"A0 06 30 04 04 02 44 00 A4 06 30 04 04 02 44 04 FF FF FF",
         {{0, "44 00"}, {4, "44 04"}}, true},
        {"A1 02 A0 00 A8 06 30 04 04 02 44 08", {{8, "44 08"}}, true},
        {"FF FF", {}, true},
        {"30 04 04 02 44 00", {}, false},
        {"A0 03 04 01 00", {}, false},
        {"80 01 00", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        Bytes content = Hex(c.content);
        Put(kAid, "50 31", content);
        // Put leaves the tail of a longer earlier row in the file, so the range has to end with
        // this row's content.
        CODFFile odf(&iso, kAid, FirstBytes("50 31", content.size()));
        if (!c.ok) {
            EXPECT_ISO_CAUSE(odf.Load(), ccBadData);
            continue;
        }
        odf.Load();
        ASSERT_EQ(odf.Entries().size(), c.entries.size());
        for (std::size_t i = 0; i < c.entries.size(); ++i) {
            EXPECT_EQ(odf.Entries()[i].choice, c.entries[i].first);
            EXPECT_EQ(odf.Entries()[i].path.EfidOrPath(), Hex(c.entries[i].second));
        }
    }
}

TEST_F(ApplicationFilesTest, SavingAShorterOdfGivesExactlyTheNewEntries)
{
    Bytes records = Generated(OdfRecordConfig(0, "4400")) + Generated(OdfRecordConfig(4, "4404")) +
                    Generated(OdfRecordConfig(8, "4408"));
    Put(kAid, "50 31", records);
    CODFFile odf(&iso, kAid, FirstBytes("50 31", records.size()));
    odf.Load();
    ODFEntry certificates = odf.Entries()[1];
    odf.SetEntries({certificates});
    odf.Save();

    Bytes written = Content(kAid, "50 31");
    // The odf object was opened on the first 24 bytes, yet Save fills the file to its end: 8 bytes
    // of record and 248 of FF. A directory file is padded with zeros instead, since FF would not
    // load there.
    EXPECT_EQ(written, Hex("A4 06 30 04 04 02 44 04") + Bytes(kFileSize - 8, 0xFF));
    CODFFile reread(&iso, kAid, PathTo("50 31"));
    reread.Load();
    ASSERT_EQ(reread.Entries().size(), 1u);
    EXPECT_EQ(reread.Entries()[0].choice, kCertificates);
    EXPECT_EQ(reread.Entries()[0].path.EfidOrPath(), Hex("44 04"));

    // 40 entries of 8 bytes make 320, more than the file's 256; 32 would just fit.
    odf.SetEntries(std::vector<ODFEntry>(40, certificates));
    EXPECT_ISO_CAUSE(odf.Save(), ccFileTooSmall);
}

TEST(DirectoryRecords, SplitsRecordsAndSkipsOnlyFiller)
{
    EXPECT_TRUE(SplitDirectoryRecords(Bytes()).empty());
    // FF is skipped before, between and after records, but 00 00 counts as a record of its own.
    std::vector<Bytes> records = SplitDirectoryRecords(Hex("FF 30 00 FF FF 00 00 A0 02 05 00 FF"));
    EXPECT_EQ(records, (std::vector<Bytes>{Hex("30 00"), Hex("00 00"), Hex("A0 02 05 00")}));
    // The length promises five bytes and only one follows.
    EXPECT_THROW(SplitDirectoryRecords(Hex("30 05 01")), pki::Exception);
}

TEST(DirectoryFilesWithoutFile, RefuseToLoadOrSave)
{
    // Default construction succeeds and gives an empty list; the missing file is reported only
    // when Load or Save needs it.
    CODFFile odf;
    CDIRFile dir;
    EXPECT_TRUE(odf.Entries().empty());
    EXPECT_ISO_CAUSE(odf.Load(), ccInvalidState);
    EXPECT_ISO_CAUSE(dir.Save(), ccInvalidState);
}

} // namespace
} // namespace iso::test
