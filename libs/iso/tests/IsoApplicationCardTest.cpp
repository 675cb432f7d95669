// The simulated ISO 7816-15 card, in process and through pcscd: its
// application files, and Diffie-Hellman secure messaging with and without the
// mutual authentication, protected binary commands, a tampered answer, and the
// new set-up after the card lost the session in a reset.
#include "Cause.h"
#include "DhGroup.h"
#include "Hex.h"
#include "SimulatedCardBackends.h"

#include "iso/ApplicationFiles.h"
#include "iso/Card.h"
#include "iso/CardTransport.h"
#include "iso/DHSecureMessaging.h"

#include "pki/Digest.h"
#include "pki/RsaKey.h"

#include "cardsim/IsoApplicationCard.h"

#include "iop/SmartCard.h"

#include <gtest/gtest.h>

#include <optional>

namespace iso::test {
namespace {

using cardsim::CIsoApplicationCard;

// The card is loaded and the session configured with these same key numbers; a number changed on
// one side only would make the set-up fail.
constexpr unsigned char kDhKey = 0x02;
constexpr unsigned char kRootKey = 0x11;
constexpr unsigned char kCardKey = 0x21;
// Holder references are 12 bytes long, the length the session demands of a chain entry.
const Bytes kCaReference = Hex("56 44 56 43 41 30 30 30 30 30 30 31");
const Bytes kHostReference = Hex("56 44 56 48 4F 53 54 30 30 30 30 31");
const Bytes kHostIdentifier = Hex("48 4F 53 54 30 30 30 31");
const Bytes kCardIdentifier = Hex("43 41 52 44 30 30 30 31");
constexpr std::size_t kKeyLength = 128;
constexpr std::size_t kFileSize = 600;
const std::string kFileId = "4401";

Bytes Secure(const cardsim::Bytes& bytes) { return Bytes(bytes.data(), bytes.size()); }

Bytes ApplicationPattern(std::size_t size, unsigned char seed)
{
    Bytes bytes(size);
    // Seed 7 gives 07, 14, 21 and so on in hexadecimal. The step of 13 alone would repeat every
    // 256 bytes; adding i >> 8 makes byte 256 an 08 instead of 07, so data read from an offset
    // wrong by 256 doesn't match.
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<unsigned char>(seed + i * 13 + (i >> 8));
    return bytes;
}

// The host's ISO/IEC 9796-2 signer over its own RSA key.
class HostSigner : public CIso9796 {
public:
    // Only a reference to the key is kept, so the key must outlive the signer.
    explicit HostSigner(const pki::CRsaKey& key)
        : CIso9796(pki::CDigest::kSha1, static_cast<std::size_t>(key.ModulusLength())), m_key(key)
    {
    }
    Bytes Sign() override { return m_key.PrivateEncryptRaw(Representative()); }

private:
    const pki::CRsaKey& m_key;
};

// Counts the set-ups.
class CountingSession : public CDHSecureMessaging {
public:
    void Establish(CCard* card) override
    {
        // Counted before the set-up runs, so an attempt that fails counts as well.
        ++establishments;
        CDHSecureMessaging::Establish(card);
    }
    int establishments = 0;
};

// Passes the APDUs to the card and can spoil one byte of the next command or
// answer with an INS.
class TamperingTransport : public CCardTransport {
public:
    explicit TamperingTransport(iop::CSmartCard& card) : m_card(card) {}

    // Only one command can be waiting to be spoiled; a second call replaces the first. The offset
    // counts within the data field, not from the header.
    void SpoilNextCommand(BYTE ins, std::size_t offset) { m_command = {ins, offset}; }
    void SpoilNextAnswer(BYTE ins, std::size_t offset) { m_answer = {ins, offset}; }

    void SendCardAPDUEx(BYTE cla, BYTE ins, BYTE p1, BYTE p2, BYTE lc, const BYTE* data,
                        DWORD& replyLength, BYTE* reply, BYTE leByte, WORD& status) override
    {
        // The caller's data is const, so the change is made in a copy and the caller's own buffer
        // stays as it was.
        Bytes command(data, lc);
        if (auto offset = Take(m_command, ins, lc))
            command[*offset] ^= 0x01;
        m_card.SendCardAPDUEx(cla, ins, p1, p2, lc, command.data(), replyLength, reply, leByte,
                              status);
        // The card has already answered here, so its own state has moved on and only the host sees
        // the changed byte.
        if (auto offset = Take(m_answer, ins, replyLength))
            reply[*offset] ^= 0x01;
    }
    void ResetCard() override { m_card.ResetCard(); }

private:
    using Spoil = std::optional<std::pair<BYTE, std::size_t>>;

    // The offset to spoil, once, for the INS and a byte within the length.
    static std::optional<std::size_t> Take(Spoil& spoil, BYTE ins, std::size_t length)
    {
        // A command with another INS or too little data leaves the request waiting for a later one
        // that fits.
        if (!spoil || spoil->first != ins || spoil->second >= length)
            return std::nullopt;
        std::size_t offset = spoil->second;
        // Cleared on first use, so a command that is sent once more passes unchanged.
        spoil.reset();
        return offset;
    }

    iop::CSmartCard& m_card;
    Spoil m_command;
    Spoil m_answer;
};

// Builds a chain of two certificates: the root key signs the CA's public key, and the CA's key
// signs the host's. The card holds the root key, so the chain has to be presented in this order.
struct Keys {
    cardsim::RsaKeyValues root = cardsim::GenerateRsaKeyValues(kKeyLength);
    cardsim::RsaKeyValues ca = cardsim::GenerateRsaKeyValues(kKeyLength);
    cardsim::RsaKeyValues card = cardsim::GenerateRsaKeyValues(kKeyLength);
    pki::CRsaKey host;
    std::vector<CertificateChainEntry> chain;

    Keys()
    {
        host.Generate(kKeyLength * 8, 65537);
        Bytes modulus;
        unsigned long exponent = 0;
        host.GetPublicKey(modulus, exponent);
        chain.push_back({kCaReference, Secure(cardsim::MakeCardVerifiableCertificate(
                                           root, Plain(kCaReference), ca.modulus, ca.publicExponent))});
        // The exponent bytes 01 00 01 are the 65537 that the host key was generated with.
        chain.push_back({kHostReference, Secure(cardsim::MakeCardVerifiableCertificate(
                                             ca, Plain(kHostReference), Plain(modulus), {0x01, 0x00, 0x01}))});
    }
};

// Puts in the card what Protect configures on the host side: the DH group, the root key and the
// card's own key. The file's content starts as the pattern with seed 7, which the tests compute
// again to compare. An empty identifier gives the card used for the refused INTERNAL AUTHENTICATE.
CIsoApplicationCard SecureCard(const Keys& keys, const Bytes& cardIdentifier = kCardIdentifier)
{
    CIsoApplicationCard card;
    card.AddDirectoryFile(1, kFileId, Plain(ApplicationPattern(kFileSize, 7)));
    card.SetDhKey(kDhKey, Plain(kP), Plain(kG), Plain(kQ));
    card.SetRootKey(kRootKey, keys.root);
    card.SetAuthenticationKey(kCardKey, keys.card, Plain(cardIdentifier));
    return card;
}

class SecureSessionTest : public ::testing::TestWithParam<Backend> {
protected:
    // The RSA keys are generated once for all tests of the suite. They must exist before a fixture
    // is constructed, because its signer member takes a reference to keys->host.
    static void SetUpTestSuite() { keys = new Keys; }
    static void TearDownTestSuite()
    {
        delete keys;
        keys = nullptr;
    }

    void SetUp() override
    {
        Insert(SecureCard(*keys));
        if (!connection)
            GTEST_SKIP() << SkipReason(GetParam());
    }

    void Insert(const CIsoApplicationCard& card)
    {
        // Released from the user down: iso holds a pointer to the transport, and the transport a
        // reference to the card in the connection. Another order would leave one of them pointing
        // at something destroyed.
        iso = CCard();
        transport.reset();
        connection.reset();
        connection = Connect(GetParam(), card);
        // Without a connection iso stays detached, and SetUp skips the test.
        if (!connection)
            return;
        transport.emplace(*connection->Card());
        iso = CCard(&*transport);
    }

    // A session on the card's DH key, attached and switched on; it is set up
    // by the first protected command.
    void Protect(CountingSession& session, bool mutual, int level = 0x1F)
    {
        session.SetDomainParameters(kDhKey, kP, kG, kQ);
        session.SetMutualAuthentication(mutual);
        session.SetLevel(level);
        // Only mutual authentication needs these values; key agreement alone gets by with the
        // domain parameters.
        if (mutual) {
            session.SetHostIdentifier(kHostIdentifier);
            session.SetCardKey(kCardKey, Secure(keys->card.modulus), Secure(keys->card.publicExponent));
            session.SetCertificateChain(kRootKey, keys->chain, &signer);
        }
        // iso gets the address of the session, so the session has to live for as long as protected
        // commands are sent.
        iso.SetSecureMessaging(&session);
        iso.EnableSecureMessaging();
    }

    void SelectFile() { iso.SelectFile(Secure(CIsoApplicationCard::kAid), Hex("44 01")); }

    static Keys* keys;
    std::unique_ptr<Connection> connection;
    std::optional<TamperingTransport> transport;
    CCard iso;
    HostSigner signer{keys->host};
};

Keys* SecureSessionTest::keys = nullptr;

TEST_P(SecureSessionTest, ApplicationFilesAtTheirDefaultPaths)
{
    CPath dirPath;
    dirPath.SetEfidOrPath(Hex("2F 00"));
    CDIRFile dir(&iso, dirPath);
    dir.Load();
    ASSERT_EQ(dir.Templates().size(), 1u);
    const Bytes aid = dir.Templates()[0].Aid();
    // Only the first five bytes are fixed here; the whole identifier read from the card is used
    // for the next two files.
    EXPECT_EQ(aid.substr(0, 5), Hex("E8 28 BD 08 0F"));
    CDDO ddo(dir.Templates()[0].DiscretionaryTemplate());
    // The directory entry names no paths of its own, so the files are looked for at 50 31 and 50
    // 32 below.
    EXPECT_TRUE(ddo.OdfPath().IsEmpty());
    EXPECT_TRUE(ddo.CiaInfoPath().IsEmpty());

    CPath odfPath, ciaInfoPath;
    odfPath.SetEfidOrPath(Hex("50 31"));
    ciaInfoPath.SetEfidOrPath(Hex("50 32"));
    CODFFile odf(&iso, aid, odfPath);
    odf.Load();
    ASSERT_EQ(odf.Entries().size(), 1u);
    EXPECT_EQ(odf.Entries()[0].choice, kPublicKeys);
    EXPECT_EQ(odf.Entries()[0].path.EfidOrPath(), Hex("44 01"));
    CCIAInfoFile info(&iso, aid, ciaInfoPath);
    info.Load();
    EXPECT_EQ(info.Info().version, 1);
    EXPECT_FALSE(info.SerialNumber().empty());
}

TEST_P(SecureSessionTest, ProtectedBinaryCommandsAfterEachKindOfSetUp)
{
    struct Case {
        const char* name;
        bool mutual;
        int level;
    } cases[] = {{"key agreement alone", false, 0x1F},
                 {"mutual authentication, full protection", true, 0x1F},
                 {"mutual authentication, MACs only", true, 0x09}};
    // Carried from case to case, since the card stays the same and keeps what the earlier rounds
    // wrote.
    Bytes content = ApplicationPattern(kFileSize, 7);
    unsigned char seed = 40;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CountingSession session;
        Protect(session, c.mutual, c.level);
        // With the remembered selection dropped, SelectFile has to send a command, and this first
        // protected command sets up the new session.
        iso.ForgetSelection();
        SelectFile();
        ASSERT_TRUE(session.IsEstablished());
        // Mutual authentication keeps the level that was asked for; key agreement alone ends at
        // 0x1F.
        EXPECT_EQ(session.Level(), c.mutual ? c.level : 0x1F);
        EXPECT_EQ(iso.ReadBinary(0, kFileSize), content);

        // A new seed in each round, so that data left from the round before can't pass for the new
        // update.
        Bytes update = ApplicationPattern(300, seed++);
        iso.UpdateBinary(100, update);
        // 100 old bytes, 300 new ones and the last 200 old ones make up the 600 of the file.
        content = content.substr(0, 100) + update + content.substr(400);
        // Bytes 90 to 409 reach ten bytes past the update on both sides, so a write at a shifted
        // offset would show.
        EXPECT_EQ(iso.ReadBinary(90, 320), content.substr(90, 320));
        EXPECT_EQ(session.establishments, 1);
        // The set-up leaves the counter at 1, so another value shows that the protected commands
        // advanced it.
        EXPECT_NE(session.SendSequenceCounter(), Hex("00 00 00 00 00 00 00 01"));
    }
    // What the protected commands wrote is on the card.
    iso.DisableSecureMessaging();
    // Read without protection, so the comparison doesn't depend on the session deciphering its own
    // writes.
    EXPECT_EQ(iso.ReadBinary(0, kFileSize), content);
}

TEST_P(SecureSessionTest, TamperedAnswerIsRefusedBeforeAnythingIsDeciphered)
{
    CountingSession session;
    Protect(session, false);
    SelectFile();
    // 87 19 01 [24 bytes] 99 02 90 00 8E 08 [MAC]: a byte of the last cryptogram block.
    transport->SpoilNextAnswer(0xB0, 22);
    EXPECT_ISO_CAUSE(iso.ReadBinary(0, 16), ccSecureMessagingError);
    // Both counters moved on: the session goes on.
    EXPECT_EQ(iso.ReadBinary(0, 16), ApplicationPattern(16, 7));
    // A refused answer alone is no reason for a new set-up: the second read succeeded in the same
    // session.
    EXPECT_EQ(session.establishments, 1);
}

TEST_P(SecureSessionTest, TamperedCommandEndsTheSessionOnTheCardAndGoesOnceMoreInANewOne)
{
    CountingSession session;
    Protect(session, false);
    SelectFile();
    // 87 11 01 [16 bytes] 8E 08 [MAC]: the card refuses it with 69 88 and drops
    // the session, as it does when another connection set up its own; the
    // layer sets up a new session and sends the command once more.
    transport->SpoilNextCommand(0xD6, 10);
    iso.UpdateBinary(0, Hex("01 02 03"));
    EXPECT_EQ(session.establishments, 2);
    // Shows that the new session also carries the command after the repeated one, with no third
    // set-up.
    iso.UpdateBinary(0, Hex("04 05"));
    EXPECT_EQ(session.establishments, 2);
    // 04 05 come from the second update and 03 from the first. The fourth byte was never written
    // and is still the pattern's 7 + 3 * 13 = 46.
    EXPECT_EQ(iso.ReadBinary(0, 4), Hex("04 05 03") + ApplicationPattern(4, 7).substr(3));
}

TEST_P(SecureSessionTest, SessionLostInAResetIsSetUpOnceMore)
{
    for (bool mutual : {false, true}) {
        SCOPED_TRACE(mutual);
        CountingSession session;
        Protect(session, mutual);
        iso.ForgetSelection();
        SelectFile();
        EXPECT_EQ(iso.ReadBinary(0, 8), ApplicationPattern(8, 7));

        // Behind the session's back: the card answers 69 82 to the next protected command.
        connection->Card()->ResetCard();
        // The reset also undid the selection on the card, so iso must not rely on the one it
        // remembers.
        iso.ForgetSelection();
        SelectFile();
        // Reads other bytes than before the reset, so the first answer can't be mistaken for this
        // one.
        EXPECT_EQ(iso.ReadBinary(8, 8), ApplicationPattern(16, 7).substr(8));
        EXPECT_EQ(session.establishments, 2);
    }
}

TEST_P(SecureSessionTest, RefusedAuthenticationLeavesNoSession)
{
    // The chain still certifies the real host key, so the card accepts the certificates and it is
    // the signature by this other key that fails.
    pki::CRsaKey stranger;
    stranger.Generate(kKeyLength * 8, 65537);
    HostSigner wrongSigner(stranger);
    CountingSession session;
    Protect(session, true, 0x09);
    session.SetCertificateChain(kRootKey, keys->chain, &wrongSigner);

    EXPECT_EQ(CardStatusOf([&] { SelectFile(); }), 0x6300);
    EXPECT_FALSE(session.IsEstablished());
    // The failed set-up must not leave the session at a level other than the one chosen in
    // Protect.
    EXPECT_EQ(session.Level(), 0x09);

    // A chain the root key did not sign stops at its first certificate.
    std::vector<CertificateChainEntry> forged = keys->chain;
    // One changed bit is enough to break the signature of the first certificate. The copy keeps
    // the shared keys intact for the other tests.
    forged[0].certificate[10] ^= 0x01;
    session.SetCertificateChain(kRootKey, forged, &signer);
    EXPECT_EQ(CardStatusOf([&] { SelectFile(); }), 0x6A80);
    EXPECT_FALSE(session.IsEstablished());

    // A card that answers INTERNAL AUTHENTICATE with its bare signature.
    Insert(SecureCard(*keys, Bytes()));
    CountingSession again;
    Protect(again, true);
    EXPECT_ISO_CAUSE(SelectFile(), ccSecureMessagingError);
    EXPECT_FALSE(again.IsEstablished());
}

// Each test runs once for each backend. One that can't be connected is skipped in SetUp with its
// reason and doesn't fail.
INSTANTIATE_TEST_SUITE_P(Readers, SecureSessionTest,
                         ::testing::Values(Backend::Embedded, Backend::Pcsc),
                         [](const auto& info) { return BackendName(info.param); });

} // namespace
} // namespace iso::test
