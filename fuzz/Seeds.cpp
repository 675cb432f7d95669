// Writes the seed corpus of every fuzz target: fuzz_seeds SOURCE-DIR OUT-DIR.
//
// Seeds come from the project's own encoders and test fixtures: certificates
// of the ca-certificates bundle, RSA keys, the byte strings of the ISO layer's
// tests and its directory fixtures, codec output, directories and zones
// formatted by the card library, sealed PIN-cache messages, the standard
// file-system card's image, the answers of the simulator's cards to the
// card-answers target's drivers, recorded through the program's own
// iop::detail::ConnectEmbedded, and the fixed file-system card's store files
// as the card library fills them.
#include "CardConnection.h"
#include "CardDrivers.h"
#include "FakeEdge.h"
#include "FakeEdgeCard.h"

#include "Connections.h"

#include "cam/CipherKey.h"
#include "cam/TlvRecord.h"
#include "cardsim/AppletCards.h"
#include "cardsim/FileSystemLayouts.h"
#include "cardsim/GscisEdgeCard.h"
#include "cardsim/GscisPkiCard.h"
#include "cardsim/IsoPkiCard.h"
#include "cardsim/SimulatedCard.h"
#include "cci/Certificate.h"
#include "cci/CompressedValue.h"
#include "cci/Container.h"
#include "cci/EdgeCardHeader.h"
#include "cci/EdgeObjectStore.h"
#include "cci/EdgeRecord.h"
#include "cci/FileCard.h"
#include "cci/Handles.h"
#include "cci/KeyPair.h"
#include "cci/KeyValue.h"
#include "cci/Pin.h"
#include "cci/PrivateKey.h"
#include "cci/PublicKey.h"
#include "iop/testing/SimulatedCard.h"
#include "iso/FileControlInfo.h"
#include "pki/Gzip.h"

#include "Fuzz.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <utility>

#include <zlib.h>

namespace {

namespace fs = std::filesystem;

// Writes seeds to one folder per target. The counter runs across all targets, so numbers have gaps
// within a folder: a first certificate gives x509_certificate/seed-1 and asn1_value/seed-2.
class CCorpus {
public:
    explicit CCorpus(fs::path root) : m_root(std::move(root)) {}

    void Add(const std::string& target, const scu::Blob& bytes)
    {
        fs::path folder = m_root / target;
        fs::create_directories(folder);
        std::ofstream(folder / ("seed-" + std::to_string(++m_count)), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    void Add(const std::string& target, std::uint8_t selector, const scu::Blob& bytes)
    {
        // The selector becomes the first byte of the file, so selector 1 with bytes 30 03 is
        // stored as 01 30 03.
        Add(target, scu::Blob(1, selector) + bytes);
    }

private:
    fs::path m_root;
    unsigned m_count = 0;
};

scu::Blob Text(const std::string& text) { return scu::AsBlob(text); }

std::string ReadText(const fs::path& file)
{
    // Binary mode keeps DER content unchanged, as this also reads the fixtures. A file that can't
    // be opened gives an empty string.
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void Certificates(CCorpus& corpus)
{
    FILE* bundle = std::fopen("/etc/ssl/certs/ca-certificates.crt", "r");
    // The bundle is optional: without it the corpus merely has no seeds from there.
    if (!bundle)
        return;
    // PEM_read_X509 returns null at the end of the file and also at a block it can't read, so
    // either one ends the loop.
    while (X509* certificate = PEM_read_X509(bundle, nullptr, nullptr, nullptr)) {
        // With a null pointer i2d_X509 allocates the buffer itself, which is why it is released
        // with OPENSSL_free below.
        unsigned char* der = nullptr;
        int length = i2d_X509(certificate, &der);
        if (length > 0) {
            corpus.Add("x509_certificate", scu::Blob(der, static_cast<std::size_t>(length)));
            corpus.Add("asn1_value", scu::Blob(der, static_cast<std::size_t>(length)));
        }
        OPENSSL_free(der);
        X509_free(certificate);
    }
    std::fclose(bundle);
}

// The DER of a self-signed certificate of the key; empty on failure.
scu::Blob SelfSigned(EVP_PKEY* key)
{
    std::unique_ptr<X509, decltype(&X509_free)> x509(X509_new(), X509_free);
    // The field counts from zero, so 2 means an X.509 version 3 certificate.
    X509_set_version(x509.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x509.get()), 18);
    X509_gmtime_adj(X509_getm_notBefore(x509.get()), 0);
    X509_gmtime_adj(X509_getm_notAfter(x509.get()), 3600L * 24 * 365);
    X509_NAME* name = X509_get_subject_name(x509.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("Fuzz seed"), -1,
                               -1, 0);
    // Issuer and subject are the same name, and the key signs its own certificate, which makes it
    // self-signed.
    X509_set_issuer_name(x509.get(), name);
    X509_set_pubkey(x509.get(), key);
    unsigned char* der = nullptr;
    // Signing comes after every field is set, since the signature covers them. If it fails,
    // nothing is encoded and der stays null, which OPENSSL_free accepts.
    int length = X509_sign(x509.get(), key, EVP_sha256()) > 0 ? i2d_X509(x509.get(), &der) : 0;
    scu::Blob certificate = length > 0 ? scu::Blob(der, static_cast<std::size_t>(length)) : scu::Blob();
    OPENSSL_free(der);
    return certificate;
}

// Returns a self-signed certificate of the 1024-bit key, for the cards.
scu::Blob Keys(CCorpus& corpus)
{
    scu::Blob certificate;
    // Each round overwrites certificate, so the larger key must stay last for its certificate to
    // be the one returned. A size for which no key can be generated is skipped.
    for (unsigned bits : {512u, 1024u}) {
        EVP_PKEY* key = EVP_RSA_gen(bits);
        if (!key)
            continue;
        certificate = SelfSigned(key);
        unsigned char* der = nullptr;
        int length = i2d_PrivateKey(key, &der); // PKCS #1
        if (length > 0)
            corpus.Add("private_key", 1, scu::Blob(der, static_cast<std::size_t>(length)));
        OPENSSL_free(der);
        PKCS8_PRIV_KEY_INFO* info = EVP_PKEY2PKCS8(key);
        // Must be null again: given a non-null pointer, i2d would write into the buffer that was
        // just freed instead of allocating one.
        der = nullptr;
        length = info ? i2d_PKCS8_PRIV_KEY_INFO(info, &der) : 0;
        if (length > 0) {
            corpus.Add("private_key", 0, scu::Blob(der, static_cast<std::size_t>(length)));
            corpus.Add("asn1_value", scu::Blob(der, static_cast<std::size_t>(length)));
        }
        OPENSSL_free(der);
        PKCS8_PRIV_KEY_INFO_free(info);
        EVP_PKEY_free(key);
    }
    corpus.Add("x509_certificate", certificate);
    return certificate;
}

// The hexadecimal byte strings of the ISO layer's tests: DER records, TLV
// lists and file control templates.
void IsoFixtures(CCorpus& corpus, const fs::path& source)
{
    // Captures four or more digits or spaces between the quotes of a Hex("...") call. The raw
    // string needs its x delimiter because the pattern itself contains a parenthesis followed by a
    // quote, which would end a plain one.
    const std::regex literal(R"x(Hex\("([0-9A-Fa-f ]{4,})"\))x");
    std::uint8_t selector = 0;
    for (const auto& entry : fs::directory_iterator(source / "libs/iso/tests")) {
        // A named string, because the regex iterator and its matches point into it while the loop
        // runs.
        const std::string text = ReadText(entry.path());
        for (std::sregex_iterator it(text.begin(), text.end(), literal), end; it != end; ++it) {
            // Spaces only group the digits: "30 03 02" becomes "300302" and then the three bytes
            // 30, 03 and 02. An odd number of digits can't form whole bytes and is passed over.
            std::string digits = std::regex_replace((*it)[1].str(), std::regex(" "), "");
            if (digits.size() % 2)
                continue;
            scu::Blob bytes;
            for (std::size_t i = 0; i < digits.size(); i += 2)
                bytes += static_cast<unsigned char>(std::stoi(digits.substr(i, 2), nullptr, 16));
            corpus.Add("cio_records", selector, bytes);
            // Both selector targets get the same value for a string; the increment on the next
            // line then moves on for the next string. Being one byte, the selector returns to 0
            // after 255.
            corpus.Add("application_files", selector++, bytes);
            corpus.Add("ber_tlv", bytes);
            corpus.Add("file_control_info", bytes);
            corpus.Add("asn1_value", bytes);
        }
    }
    // Adds templates made by the encoder itself, one for each file kind, beside the handwritten
    // strings.
    for (auto kind : {iso::fkDedicatedFile, iso::fkTransparentFile}) {
        iso::CFileControlInfo info(kind);
        info.SetFileSize(300);
        info.SetFileId({0x50, 0x31});
        scu::SecureBytes fcp = info.Encode();
        corpus.Add("file_control_info", scu::Blob(fcp.data(), fcp.size()));
    }
}

void Values(CCorpus& corpus)
{
    // Empty, one byte, highly repetitive and ordinary repeated text, so that the codecs meet both
    // inputs that shrink well and inputs too short to gain.
    const std::vector<scu::Blob> plains = {
        Text(""), Text("a"), Text(std::string(300, 'x')),
        Text("The quick brown fox jumps over the lazy dog. The quick brown fox jumps over the lazy dog."),
    };
    for (const scu::Blob& plain : plains) {
        for (int method : {cci::cmPlain, cci::cmGzip, cci::cmZlib}) {
            cci::StoredValue stored = cci::CCompressedValue::Compress(plain, true, method);
            // The selector is the method that Compress reports in its result, not the one asked
            // for, so that it describes the bytes beside it. The gzip target goes by the same
            // field.
            corpus.Add("compressed_value", static_cast<std::uint8_t>(stored.Method), stored.Bytes);
            if (stored.Method == cci::cmGzip)
                corpus.Add("gzip", stored.Bytes);
        }
    }
    // The codec's stored form (method 0).
    corpus.Add("gzip", scu::Blob{0x1F, 0x8B, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0} + Text("abc"));
}

// Script bytes for the card-file targets: one of each operation.
scu::Blob Script(unsigned operations, unsigned shift)
{
    // Each byte holds the operation number above the shift and a 1 in the low bits. Script(8, 5)
    // gives 01, 21, 41 and so on to E1; Script(16, 4) gives 01, 11 and so on to F1.
    scu::Blob script;
    for (unsigned op = 0; op < operations; ++op)
        script += static_cast<unsigned char>(op << shift | 1);
    // The count goes in front as a single byte, so a script can have at most 255 operations.
    return scu::Blob(1, static_cast<unsigned char>(script.size())) + script;
}

// Stores one directory twice: freshly formatted, and after additions and a deletion. Both seeds
// have the same form: script, one zero byte, then the directory file.
void Directories(CCorpus& corpus)
{
    fake::MemoryEdge edge;
    edge.Files[0x30] = scu::Blob(512, 0);
    cci::CObjectDirectory directory(edge, 0x30, 0);
    directory.Format();
    corpus.Add("object_directory", Script(8, 5) + scu::Blob(1, 0) + edge.Files[0x30]);
    directory.AddObject(Text("shared"), false);
    // The same content a second time, so that the directory has met a duplicate.
    directory.AddObject(Text("shared"), false);
    directory.AddObject(Text("unique"), true);
    unsigned gone = directory.AddObject(Text("deleted"), true);
    // An empty object, added before the deletion below, so that the deleted object isn't the last
    // one added.
    directory.AddObject(scu::Blob(), true);
    directory.DeleteObject(gone);
    corpus.Add("object_directory", Script(8, 5) + scu::Blob(1, 0) + edge.Files[0x30]);
}

scu::Blob HeaderFile()
{
    // The highest index written below is 27, so kFixedSize has to be at least 28.
    scu::Blob fixed(cci::CEdgeCardHeader::kFixedSize, 0);
    cci::PackDate({2026, 12, 15}, fixed.data());
    fixed[3] = cci::CEdgeCardHeader::kFormat;
    fixed[4] = 1;
    fixed[5] = 0x83;
    fixed[8] = 8;
    fixed[25] = 9;
    fixed[26] = 1;
    fixed[27] = 2;
    // Eleven bytes follow the fixed part: two, then one, then the four of "card", then four zeros.
    return fixed + scu::Blob{0x01, 0x00} + scu::Blob{0x00} + Text("card") + scu::Blob(4, 0);
}

void EdgeFiles(CCorpus& corpus)
{
    fake::MemoryEdge edge;
    edge.Files[0x30] = scu::Blob(600, 0);
    cci::CEdgeObjectStore store(edge, 1);
    store.FormatStore();
    // Counts through the record kinds from first to last, which relies on their enumerators being
    // consecutive.
    for (int kind = cci::rkContainer; kind <= cci::rkDataObject; ++kind) {
        store.CreateRecord(kind, 8);
        // Each kind gets two records: one of size 8 that is never written, and one of size 4 that
        // "abcd" fills exactly.
        unsigned record = store.CreateRecord(kind, 4);
        store.WriteRecord(record, Text("abcd"));
    }
    store.AddValue(Text("value"));
    const scu::Blob header = HeaderFile();
    // Big-endian, two bytes: a header of 300 bytes would give 01 2C. It marks where the header
    // ends; the zone after it takes the rest of the seed and needs no length.
    const scu::Blob length{static_cast<unsigned char>(header.size() >> 8), static_cast<unsigned char>(header.size())};
    corpus.Add("edge_files", Script(16, 4) + length + header + edge.Files[0x30]);
}

// A zone with a record of every kind, values in their handle fields.
void EdgeRecords(CCorpus& corpus)
{
    fake::EdgeCard<> card;
    card.Make(cci::etFileSystem, fake::HeaderFile(), 600);
    {
        // Held only for this block, so the lock is released before ZoneFile is called for the
        // seeds.
        cci::CCardLock lock(card.card);
        cci::CreateEdgeRecord<cci::CEdgeContainerRecord>(*card.card, 1)->WriteValue(
            cci::CEdgeContainerRecord::kName, Text("container"));
        auto certificate = cci::CreateEdgeRecord<cci::CEdgeCertificateRecord>(*card.card, 1);
        certificate->WriteValue(cci::CEdgeCertificateRecord::kLabel, Text("certificate"));
        certificate->SetFlag(0, true);
        cci::CreateEdgeRecord<cci::CEdgePublicKeyRecord>(*card.card, 1)->WriteValue(
            cci::CEdgePublicKeyRecord::kModulus, scu::Blob(64, 0xC3));
        auto privateKey = cci::CreateEdgeRecord<cci::CEdgePrivateKeyRecord>(*card.card, 1);
        privateKey->SetKeySlot(3, 1);
        privateKey->SetStartDate({2026, 12, 15});
        cci::CreateEdgeRecord<cci::CEdgeDataObjectRecord>(*card.card, 1)->WriteValue(
            cci::CEdgeDataObjectRecord::kValue, Text("data"));
    }
    // The same zone goes in twice, differing only in the leading selector byte.
    for (std::uint8_t change : {0, 1})
        corpus.Add("edge_records", change, card.ZoneFile(1));
}

void PinCacheRecords(CCorpus& corpus)
{
    // Stores one record in three forms: 0 is the plain serialised record, 1 the sealed message,
    // and 2 the plain record behind a handmade header.
    cam::CTlvRecord record;
    record.SetKey("0000000001Videvov Simulated Reader 0");
    record.SetPinType(1);
    record.SetPinBlob(scu::SecureBytes(16, 0x42));
    record.SetFlag(1);
    record.SetOwner(scu::SecureBytes(8, 0x07));
    scu::SecureBytes wire = record.Serialize();
    cam::CCipherKey key(cam::CLogonId(0x3E7, 0));
    scu::SecureBytes sealed = key.Seal(wire);
    // Zeros stand where the random part goes, followed by the check byte repeated kCheckLength
    // times and eight zero bytes. The lengths come from CCipherKey, so the header follows a change
    // there.
    scu::SecureBytes header(cam::CCipherKey::kRandomLength, 0);
    header.append(cam::CCipherKey::kCheckLength, cam::CCipherKey::kCheckByte);
    header.append(8, 0);
    corpus.Add("pin_cache_record", 0, scu::Blob(wire.data(), wire.size()));
    corpus.Add("pin_cache_record", 1, scu::Blob(sealed.data(), sealed.size()));
    corpus.Add("pin_cache_record", 2, scu::Blob(header.data(), header.size()) + scu::Blob(wire.data(), wire.size()));
}

// The standard card's image without its checksum line, which the target adds.
void CardImages(CCorpus& corpus, const fs::path& image)
{
    std::string text = ReadText(image);
    // Cuts from the last "sha256 " to the end of the text. The line must be present: erase throws
    // when rfind finds nothing.
    text.erase(text.rfind("sha256 "));
    corpus.Add("card_image", Text(text));
}

// The layout function creates the files first; PIN, unblock key, transport key and serial number
// are then the same for whichever layout is passed. A PIN handed to Fill for such a card has to
// match the one set here.
cardsim::CFileSystemCard WithLayout(void (*layout)(cardsim::CFileSystemCard&))
{
    cardsim::CFileSystemCard card;
    layout(card);
    card.SetChv(1, iop::testing::kChv1, 3);
    card.SetUnblockKey(1, iop::testing::kUnblockKey1, 10);
    card.SetTransportKey(iop::testing::kTransportKey, 10);
    card.SetSerialNumber(iop::testing::kSerialNumber);
    return card;
}

// A card model's answers to the card-answers target's drivers, in that
// target's input form.
class CRecordingConnection : public fuzz::CModelConnection {
public:
    CRecordingConnection(cardsim::CCardModel& card, scu::Blob& answers) : CModelConnection(card), m_answers(answers)
    {
    }

    // Passes the answer on unchanged, so that the library carries on as with the plain model, and
    // appends a copy with a two-byte big-endian length. An answer of 258 bytes is recorded as 01
    // 02 and then its bytes.
    scu::Blob Transmit(const scu::Blob& apdu) override
    {
        scu::Blob answer = CModelConnection::Transmit(apdu);
        m_answers += static_cast<unsigned char>(answer.size() >> 8);
        m_answers += static_cast<unsigned char>(answer.size());
        m_answers += answer;
        return answer;
    }

private:
    // Refers to the session's blob and not to one of its own, so that several connections made by
    // one driver add to a single recording, in order.
    scu::Blob& m_answers;
};

// Carries the card and its recording to ConnectEmbedded, whose parameters have no room for them.
struct CSession {
    cardsim::CCardModel* card = nullptr;
    scu::Blob answers;
};

// card has to be set before anything connects, as ConnectEmbedded dereferences it unchecked;
// Record and Fill set it at their start and clear it at their end.
CSession g_session;

// Records the card's answers to a driver as one seed.
void Record(CCorpus& corpus, cardsim::CCardModel& card, int driver)
{
    // The same card object may have served an earlier driver or Fill, so it is reset before its
    // answers are recorded.
    card.Reset();
    g_session.card = &card;
    const cardsim::Bytes& atr = card.Atr();
    // Starts the seed afresh, which also drops what Fill's own exchanges left in the blob. Driver
    // 2 with an 11-byte ATR begins 02 0B, then come the ATR and the answers with their lengths.
    g_session.answers = scu::Blob{static_cast<unsigned char>(driver), static_cast<unsigned char>(atr.size())};
    g_session.answers.append(atr.begin(), atr.end());
    // Drive swallows library refusals, so a session that the library breaks off still yields a
    // seed with the answers up to that point.
    fuzz::Drive(driver);
    corpus.Add("card_answers", g_session.answers);
    g_session.card = nullptr;
}

// Fills a card through the card library, after the user PIN: a container
// whose two key pairs hold a public key and a certificate each.
void Fill(cardsim::CCardModel& model, const char* pin, const scu::Blob& certificate)
{
    // Nothing here is wrapped in Refusable: a library refusal while filling reaches main and ends
    // the program, where in Record it would be part of the session.
    g_session.card = &model;
    cci::CCardHandle card(cci::Connect(fuzz::kFuzzedReader));
    // Comes before the first object is made, so that the writes below run with the PIN verified.
    card->Pin(0)->Verify(fuzz::AsSecure(Text(pin)));
    cci::CContainerHandle container(card, 1);
    for (int index : {0, 1}) {
        cci::CRsaPublicKeyValue value;
        // Filled with C3 for pair 0 and C4 for pair 1, so that the two public keys differ. 128
        // bytes match the 1024-bit size of the certificate's key, but the modulus isn't that
        // key's.
        value.Modulus = scu::Blob(128, static_cast<unsigned char>(0xC3 + index));
        value.PublicExponent = scu::Blob{0x01, 0x00, 0x01};
        cci::CPublicKeyHandle key(card, 1);
        // The value is set before the key is attached to its pair; the certificate below follows
        // the same order.
        key->SetKeyValue(value);
        container->KeyPair(index)->SetPublicKey(key);
        cci::CCertificateHandle stored(card, 1);
        // The reference form of the cast throws std::bad_cast if the stored certificate can't hold
        // a compressed value.
        dynamic_cast<cci::CCompressedValue&>(*stored).SetValue(certificate);
        container->KeyPair(index)->SetCertificate(stored);
    }
    // Only stops new connections from reaching this model. The open one has its own reference, and
    // the card handle is released after this line, so the model must outlive the function.
    g_session.card = nullptr;
}

// A GSC-IS PKI applet card: the certificate in applet 0 (a first byte, then
// its zlib form), applet 1 without one.
cardsim::CGscisPkiCard GscisPkiCard(const scu::Blob& certificate)
{
    // The largest size the compressed form can take; compress then replaces it with the real one.
    uLongf size = compressBound(static_cast<uLong>(certificate.size()));
    // The fill value 01 supplies the first byte, which compress leaves alone by writing from the
    // second on.
    cardsim::Bytes buffer(1 + size, 0x01);
    if (compress(buffer.data() + 1, &size, certificate.data(), static_cast<uLong>(certificate.size())) != Z_OK)
        throw std::runtime_error("zlib compress");
    // Drops the unused tail: if compression gives 600 bytes, 601 remain with the first byte.
    buffer.resize(1 + size);
    cardsim::CGscisPkiCard card;
    card.SetApplet(0, {buffer, cardsim::Bytes(128, 0xC5), {0x01, 0x00, 0x01}, cardsim::Bytes(128, 0x17)});
    card.SetApplet(1, {});
    return card;
}

// The store files under a script: one read of the card's objects, or every
// operation on every entry name.
void FileCards(CCorpus& corpus, const cardsim::CFileSystemCard& card)
{
    // Builds 32 bytes, one for each pairing of four names and eight operations. The name goes in
    // from bit 5 up, the operation in the low three bits, and bit 3 is set for odd operations:
    // name 2 with operation 3 gives 40, 03 and 08, together 4B.
    scu::Blob script;
    for (unsigned name = 0; name < 4; ++name)
        for (unsigned operation = 0; operation < 8; ++operation)
            script += static_cast<unsigned char>(name << 5 | operation | (operation & 1) << 3);
    scu::Blob files;
    // Each of the two files is preceded by its big-endian length; the file added after the loop
    // has none, as it ends the seed.
    for (const char* path : {"3F00/0015", "3F00/3F11/0015"}) {
        cardsim::Bytes content = card.Content(path);
        files += static_cast<unsigned char>(content.size() >> 8);
        files += static_cast<unsigned char>(content.size());
        files.append(content.begin(), content.end());
    }
    cardsim::Bytes name = card.Content("3F00/0005");
    files.append(name.begin(), name.end());
    // A script of length one, whose only byte is 5; the next seed puts the full script before the
    // same files.
    corpus.Add("file_card", scu::Blob{1, 5} + files);
    corpus.Add("file_card", scu::Blob(1, static_cast<unsigned char>(script.size())) + script + files);
}

// Every driver over the standard card; cci::Connect also over a card of each
// on-card format the simulator plays, empty and holding a certificate.
void CardSessions(CCorpus& corpus, const scu::Blob& certificate)
{
    // Has to come before the first Record or Fill, since both connect to this reader by name.
    fuzz::AddFuzzedReader();
    cardsim::CFileSystemCard standard = iop::testing::StandardFileSystemCard();
    for (int driver = 0; driver < fuzz::kDrivers; ++driver)
        Record(corpus, standard, driver);
    // Held by pointer to the base class, as the models are of different types and Record takes
    // just the base.
    std::vector<std::unique_ptr<cardsim::CCardModel>> cards;
    cards.push_back(std::make_unique<cardsim::CFileSystemCard>(WithLayout(cardsim::AddNativeLayout)));
    cards.push_back(std::make_unique<cardsim::CFileSystemCard>(WithLayout(cardsim::AddFixedLayout)));
    for (std::uint16_t version : {0x0100, 0x0107})
        cards.push_back(std::make_unique<cardsim::CCryptoAppletCard>(cardsim::PersonalisedAppletCard(version)));
    cards.push_back(std::make_unique<cardsim::CGscisPkiCard>(GscisPkiCard(certificate)));
    cards.push_back(std::make_unique<cardsim::CGscisEdgeCard>());
    for (bool secureMessaging : {false, true})
        cards.push_back(std::make_unique<cardsim::CIsoPkiCard>(secureMessaging));
    // These cards are recorded before Fill has touched any; the filled ones below are separate
    // objects.
    for (const auto& card : cards)
        Record(corpus, *card, 0);
    // The same formats holding objects.
    auto fixed = std::make_unique<cardsim::CFileSystemCard>(WithLayout(cardsim::AddFixedLayout));
    Fill(*fixed, "1234", certificate);
    // Takes the store files after Fill has written them and before a driver runs over the card.
    FileCards(corpus, *fixed);
    Record(corpus, *fixed, 0);
    auto native = std::make_unique<cardsim::CFileSystemCard>(WithLayout(cardsim::AddNativeLayout));
    Fill(*native, "1234", certificate);
    Record(corpus, *native, 0);
    cardsim::CCryptoAppletCard applet = cardsim::PersonalisedAppletCard(0x0107);
    Fill(applet, "1234", certificate);
    Record(corpus, applet, 0);
    cardsim::CGscisEdgeCard edge;
    // This model is given an eight-digit PIN, where the cards above take four digits.
    Fill(edge, "12345678", certificate);
    Record(corpus, edge, 0);
}

// The directory files of the ISO layer's fixtures (as read and as written,
// the cards' own), their ODF and CIAInfo.
void CioDirectories(CCorpus& corpus, const fs::path& source)
{
    // Pairs the start of a file name with the selector byte for the cio_objects target.
    const std::pair<const char*, std::uint8_t> kinds[] = {{"prkdf", 0}, {"pukdf", 1}, {"cdf", 2}, {"aodf", 3}};
    for (const auto& entry : fs::directory_iterator(source / "libs/iso/tests/fixtures")) {
        std::string name = entry.path().filename().string();
        if (entry.path().extension() != ".der")
            continue;
        // The cards' own files differ by this prefix alone: card-cdf.der is treated as cdf.der and
        // gets selector 2.
        if (name.rfind("card-", 0) == 0)
            name.erase(0, 5);
        const scu::Blob content = Text(ReadText(entry.path()));
        for (const auto& [kind, selector] : kinds)
            if (name.rfind(kind, 0) == 0)
                corpus.Add("cio_objects", selector, content);
        // rfind with position 0 matches at the start of the name only, so an aodf file isn't taken
        // for an odf one. A name that fits none of the prefixes adds no seed.
        if (name.rfind("odf", 0) == 0)
            corpus.Add("application_files", 2, content);
        if (name.rfind("ciainfo", 0) == 0)
            corpus.Add("application_files", 1, content);
    }
}

} // namespace

namespace iop::detail {

// Ignores the reader name and the flag: whatever connects in this program gets the session's
// current card. Each call makes a new connection, but all of them append to the same answers.
std::unique_ptr<CConnection> ConnectEmbedded(const std::string&, bool)
{
    return std::make_unique<CRecordingConnection>(*g_session.card, g_session.answers);
}

} // namespace iop::detail

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::cerr << "usage: fuzz_seeds SOURCE-DIR OUT-DIR\n";
        return 2;
    }
    // Comes before any card library work, and guarantees that the getenv below finds a value,
    // since this call aborts if it can't set one.
    fuzz::UsePrivateRoot();
    CCorpus corpus(argv[2]);
    try {
        Certificates(corpus);
        // Kept for CardSessions, which stores this certificate on the cards it fills.
        const scu::Blob certificate = Keys(corpus);
        IsoFixtures(corpus, argv[1]);
        CioDirectories(corpus, argv[1]);
        Values(corpus);
        Directories(corpus);
        EdgeFiles(corpus);
        EdgeRecords(corpus);
        PinCacheRecords(corpus);
        const fs::path image = fs::path(std::getenv("VIDEVOV_ROOT")) / "standard.image";
        // Writes the image file that CardImages reads back on the next line, so the two stay in
        // this order.
        cardsim::CSimulatedCard::Create(image, iop::testing::StandardFileSystemCard());
        CardImages(corpus, image);
        CardSessions(corpus, certificate);
    } catch (const scu::Exception& error) {
        // The description may be null, and streaming a null pointer is undefined, hence the
        // fallback text. Seeds written before the error stay on disk.
        const char* text = error.DescriptionA();
        std::cerr << "fuzz_seeds: " << (text ? text : "a library error") << "\n";
        return 1;
    }
    return 0;
}
