/*
 * Simulates an ISO 7816 file-system card that adds Diffie-Hellman key agreement, card-verifiable
 * certificates and mutual RSA authentication. The host first agrees a key, then reads the card's
 * public value, which starts the secure messaging session. It then has its certificates verified,
 * each by a key chosen beforehand, fetches a challenge and authenticates itself before the card
 * does so in turn. Progress is kept in m_authentication, which a new key agreement or a reset
 * replaces, while the long-term keys live in m_keys and go into the image. Commands not handled
 * here fall through to CFileSystemCard.
 */
#include "cardsim/IsoApplicationCard.h"

#include "BerTlv.h"
#include "ByteStrings.h"
#include "CardSession.h"
#include "Rsa.h"

#include <openssl/rand.h>

#include <algorithm>
#include <optional>
#include <stdexcept>

namespace cardsim {

namespace {

// Fills the unused end of the ODF; AddDirectoryFile takes the first such byte at a record boundary
// as the end of the records.
constexpr std::uint8_t kFiller = 0xFF;
constexpr std::size_t kDigestLength = 20;
// Certified keys are filed under references of exactly this length, so they cannot be confused
// with the root key's one-byte reference.
constexpr std::size_t kHolderReferenceLength = 12;
constexpr std::uint8_t kHeaderPartial = 0x6A;
constexpr std::uint8_t kTrailer = 0xBC;
constexpr std::uint8_t kAuthenticationAlgorithm = 0x1B;
constexpr std::uint16_t swAuthenticationFailed = 0x6300;

// Tags of the certificates and the security environment.
constexpr std::uint32_t kTagSignature = 0x5F37;
constexpr std::uint32_t kTagRemainder = 0x5F38;
constexpr std::uint32_t kTagHolderReference = 0x5F20;
constexpr std::uint32_t kTagPublicKey = 0x7F49;
constexpr std::uint32_t kTagModulus = 0x81;
constexpr std::uint32_t kTagExponent = 0x82;
constexpr std::uint32_t kTagUsage = 0x95;
constexpr std::uint32_t kTagReference = 0x83;
constexpr std::uint32_t kTagPrivateReference = 0x84;
constexpr std::uint32_t kTagHostPublicValue = 0x91;

Bytes Random(std::size_t count)
{
    Bytes bytes(count);
    // RAND_bytes reports success with 1 only. Stopping here keeps a buffer of zeros from being
    // used as an exponent or as padding.
    if (RAND_bytes(bytes.data(), static_cast<int>(count)) != 1)
        throw std::runtime_error("no random bytes");
    return bytes;
}

// Takes pointers so that the parts are copied just once, into the result; each has to point to a
// live object during the call.
Bytes Join(std::initializer_list<const Bytes*> parts)
{
    Bytes all;
    for (const Bytes* part : parts)
        all.insert(all.end(), part->begin(), part->end());
    return all;
}

Bytes Tail(const Bytes& bytes, std::size_t count)
{
    // Input shorter than count is returned whole instead of reading before its start.
    return Bytes(bytes.end() - static_cast<long>(std::min(count, bytes.size())), bytes.end());
}

// ---- ISO/IEC 9796-2 with SHA-1, the message longer than the capacity ------

std::size_t Capacity(std::size_t k) { return k - kDigestLength - 2; }

// 6A || the first c bytes || SHA-1(M) || BC; the rest of the message goes
// beside the signature.
Bytes Representative(const Bytes& message, std::size_t k, Bytes& rest)
{
    std::size_t c = Capacity(k);
    // This scheme is the partial recovery form only, which needs at least one byte left over.
    // Recovered refuses an empty rest for the same reason.
    if (message.size() <= c)
        throw std::invalid_argument("the message fits in the signature");
    Bytes representative = {kHeaderPartial};
    Bytes recoverable = Slice(message, 0, c);
    Bytes digest = Sha1(message);
    representative = Join({&representative, &recoverable, &digest});
    representative.push_back(kTrailer);
    // For a 128-byte key the capacity is 106: header 1, message 106, digest 20 and trailer 1 make
    // 128. A message of 155 bytes therefore leaves 49 in rest.
    rest = Bytes(message.begin() + static_cast<long>(c), message.end());
    return representative;
}

// The whole message, when the representative carries its digest.
std::optional<Bytes> Recovered(const Bytes& representative, const Bytes& rest)
{
    std::size_t k = representative.size();
    // The minimum of 23 bytes leaves a capacity of at least 1 and keeps the subtraction in
    // Capacity from wrapping round.
    if (k < kDigestLength + 3 || representative.front() != kHeaderPartial ||
        representative.back() != kTrailer || rest.empty())
        return std::nullopt;
    Bytes recoverable = Slice(representative, 1, Capacity(k));
    Bytes message = Join({&recoverable, &rest});
    // The digest lies right behind the recovered part, at offset 107 for a 128-byte
    // representative. It covers the rest as well, so a change in either part makes the comparison
    // fail.
    if (Sha1(message) != Slice(representative, 1 + Capacity(k), kDigestLength))
        return std::nullopt;
    return message;
}

RsaKey PrivateKey(const RsaKeyValues& key)
{
    RsaKey rsa;
    rsa.n = key.modulus;
    rsa.e = key.publicExponent;
    rsa.d = key.privateExponent;
    return rsa;
}

// Counted without leading zeros, since this length decides how long signatures are and how much of
// a message fits in them.
std::size_t ModulusLength(const RsaKeyValues& key) { return Trimmed(key.modulus).size(); }

Bytes Sign(const RsaKeyValues& key, const Bytes& message, Bytes& rest)
{
    // The representative is built to the exact length of the modulus. Its first byte 6A has the
    // top bit clear, so its value stays below a modulus whose top bit is set.
    auto signature = RsaPrivate(PrivateKey(key), Representative(message, ModulusLength(key), rest));
    if (!signature)
        throw std::invalid_argument("the representative does not fit the key");
    return *signature;
}

// The message of a signature and the part sent beside it, when it verifies.
std::optional<Bytes> Verified(const RsaKeyValues& key, const Bytes& signature, const Bytes& rest)
{
    std::size_t k = ModulusLength(key);
    // The length is checked before the exponentiation; a signature has to be exactly as long as
    // the signer's modulus.
    if (signature.size() != k)
        return std::nullopt;
    return Recovered(ModExp(signature, key.publicExponent, key.modulus, k), rest);
}

// Builds the signed content that VerifyCertificate takes apart again: the holder reference, then a
// key template with modulus and exponent. Both sides have to use the same tags.
Bytes PublicKeyContent(const Bytes& holderReference, const Bytes& modulus, const Bytes& exponent)
{
    Bytes key, content;
    AppendTlv(key, kTagModulus, modulus);
    AppendTlv(key, kTagExponent, exponent);
    AppendTlv(content, kTagHolderReference, holderReference);
    AppendTlv(content, kTagPublicKey, key);
    return content;
}

// ---- image lines ----------------------------------------------------------

CImageLine RsaLine(const std::string& keyword, std::uint8_t reference, const RsaKeyValues& key)
{
    CImageLine line(keyword);
    line.SetNumber("ref", reference)
        .SetHex("n", key.modulus)
        .SetHex("e", key.publicExponent)
        .SetHex("d", key.privateExponent);
    return line;
}

// Counterpart of RsaLine, so the attribute names n, e and d have to stay the same in both.
RsaKeyValues RsaFrom(const CImageLine& line)
{
    return {line.HexAttr("n"), line.HexAttr("e"), line.HexAttr("d")};
}

std::uint8_t ReferenceFrom(const CImageLine& line)
{
    return static_cast<std::uint8_t>(line.NumberAttr("ref", 255));
}

Bytes ApplicationTemplate(const Bytes& aid)
{
    // The path 3F00 5015 names the application's directory. With the 8-byte kAid the children take
    // 10 + 9 + 6 + 12 = 37 bytes, so the record is 61 25 and 39 bytes long in all.
    Bytes ddo, path = {0x3F, 0x00, 0x50, 0x15}, label = {'V', 'i', 'd', 'e', 'v', 'o', 'v'};
    AppendTlv(ddo, 0x4F, aid);
    Bytes children;
    AppendTlv(children, 0x4F, aid);
    AppendTlv(children, 0x50, label);
    AppendTlv(children, 0x51, path);
    AppendTlv(children, 0x73, ddo);
    Bytes application;
    AppendTlv(application, 0x61, children);
    return application;
}

Bytes CiaInfo(const Bytes& serialNumber)
{
    Bytes label = {'V', 'i', 'd', 'e', 'v', 'o', 'v', ' ', 'c', 'a', 'r', 'd'};
    Bytes fields;
    AppendTlv(fields, 0x02, {0x01});
    // The serial number has to stay directly behind the version, as SetCardSerialNumber finds it
    // by stepping over that one field.
    AppendTlv(fields, 0x04, serialNumber);
    AppendTlv(fields, 0x80, label);
    AppendTlv(fields, 0x03, {0x00});
    Bytes info;
    AppendTlv(info, 0x30, fields);
    return info;
}

} // namespace

const Bytes CIsoApplicationCard::kAid = {0xE8, 0x28, 0xBD, 0x08, 0x0F, 'V', 'D', 'V'};

RsaKeyValues GenerateRsaKeyValues(std::size_t modulusLength)
{
    RsaKey key = RsaGenerate(modulusLength, {0x01, 0x00, 0x01});
    return {key.n, Trimmed(key.e), key.d};
}

// The content has to be longer than the issuer's capacity or Sign throws. A 12-byte reference, a
// 128-byte modulus and a 3-byte exponent give 155 bytes; a 128-byte issuer key puts 106 of them in
// the signature and 49 in the remainder.
Bytes MakeCardVerifiableCertificate(const RsaKeyValues& issuer, const Bytes& holderReference,
                                    const Bytes& modulus, const Bytes& exponent)
{
    Bytes rest;
    Bytes signature = Sign(issuer, PublicKeyContent(holderReference, modulus, exponent), rest);
    Bytes certificate;
    AppendTlv(certificate, kTagSignature, signature);
    AppendTlv(certificate, kTagRemainder, rest);
    return certificate;
}

// The long-term keys, each optional: a command that needs an absent one is refused. They survive a
// reset and are what StoreLines writes beside the file system.
struct CIsoApplicationCard::Keys {
    struct Dh {
        std::uint8_t reference = 0;
        Bytes p, g, q;
    };
    struct Rsa {
        std::uint8_t reference = 0;
        RsaKeyValues key;
    };
    std::optional<Dh> dh;
    std::optional<Rsa> root;
    std::optional<Rsa> authentication;
    Bytes identifier;  // signed by INTERNAL AUTHENTICATE
};

// What a session set-up has agreed and verified so far.
struct CIsoApplicationCard::Authentication {
    bool agreed = false;
    Bytes hostPublic;
    Bytes cardPublic;
    Bytes secret;
    // Set by MANAGE SECURITY ENVIRONMENT and used up by one successful certificate.
    std::optional<RsaKeyValues> issuer;                // verifies the next certificate
    // The private exponents in here are empty, because a certificate carries the public half
    // alone.
    std::map<Bytes, RsaKeyValues> certified;           // by holder reference
    std::optional<RsaKeyValues> hostKey;               // for EXTERNAL AUTHENTICATE
    Bytes challenge;                                   // the last GET CHALLENGE
    bool hostAuthenticated = false;
    bool cardKeySelected = false;
    // Collects CCardSession protection bits. They do nothing until InternalAuthenticate hands them
    // to the session.
    int announcedLevel = 0;
};

// Sets up the directory file, the application, an ODF without records and the CIAInfo. No keys are
// set, so key agreement answers swDataNotFound until SetDhKey or an image supplies one.
CIsoApplicationCard::CIsoApplicationCard()
    : m_keys(std::make_unique<Keys>()),
      m_session(std::make_unique<CCardSession>()),
      m_authentication(std::make_unique<Authentication>())
{
    SetAtr(MakeAtr("VDV-CIA 1.0"));
    const Bytes serialNumber = {0x56, 0x44, 0x15, 0x00, 0x00, 0x00, 0x00, 0x01};
    SetSerialNumber(serialNumber);
    Bytes dir = ApplicationTemplate(kAid);
    AddEf(kDirPath, dir.size());
    SetContent(kDirPath, dir);
    AddDf(kApplicationPath, kAid);
    AddEf(kOdfPath, kOdfSize);
    // Filler throughout means "no records yet"; AddDirectoryFile then writes its first record at
    // offset 0.
    SetContent(kOdfPath, Bytes(kOdfSize, kFiller));
    Bytes info = CiaInfo(serialNumber);
    AddEf(kCiaInfoPath, info.size());
    SetContent(kCiaInfoPath, info);
}

// These are defaulted here, where Keys and Authentication are complete types, which destroying the
// objects behind the pointers requires.
CIsoApplicationCard::~CIsoApplicationCard() = default;
CIsoApplicationCard::CIsoApplicationCard(CIsoApplicationCard&&) noexcept = default;
CIsoApplicationCard& CIsoApplicationCard::operator=(CIsoApplicationCard&&) noexcept = default;

void CIsoApplicationCard::SetCardSerialNumber(const Bytes& serial)
{
    // CIAInfo: SEQUENCE { version INTEGER, serialNumber OCTET STRING, ... }.
    Bytes info = Content(kCiaInfoPath);
    // Walks to the serial number's tag. In the default file, 30 1E 02 01 01 04 08 ..., the
    // position goes from 1 past the length to 2, past the version to 5, and the number itself
    // starts at 7.
    std::size_t at = 1;
    // A length byte with its top bit set gives the number of length bytes that follow, so 81 skips
    // two bytes and 82 skips three.
    if (info.size() > 2 && info[0] == 0x30)
        at += info[1] & 0x80 ? 1 + (info[1] & 0x7F) : 1;
    if (at + 1 < info.size() && info[at] == 0x02)
        at += 2 + info[at + 1];
    // The number is overwritten in place, so the new one needs the old one's length; otherwise the
    // lengths around it would no longer fit. Nothing has been changed yet when this throws.
    if (at + 1 >= info.size() || info[at] != 0x04 || info[at + 1] != serial.size() ||
        at + 2 + serial.size() > info.size())
        throw ImageError("the CIAInfo's serial number is not " + std::to_string(serial.size()) + " bytes");
    std::copy(serial.begin(), serial.end(), info.begin() + static_cast<long>(at + 2));
    SetContent(kCiaInfoPath, info);
    SetSerialNumber(serial);
}

void CIsoApplicationCard::AddDirectoryFile(int choice, const std::string& fileId, const Bytes& content)
{
    auto fid = FromHex(fileId);
    // The choice becomes the low five bits of the record's tag, A0 to BE. The value 31 is excluded
    // because in BER it announces a tag of several bytes.
    if (choice < 0 || choice > 30 || !fid || fid->size() != 2)
        throw ImageError("bad directory file " + fileId);
    std::string path = std::string(kApplicationPath) + "/" + fileId;
    AddEf(path, content.size());
    SetContent(path, content);

    Bytes odf = Content(kOdfPath);
    std::size_t end = 0;
    // ParseTlv moves end past each record, so the loop stops at the first filler byte or at the
    // end of the file, which is where the new record belongs.
    while (end < odf.size() && odf[end] != kFiller)
        if (!ParseTlv(odf, end))
            throw ImageError("the ODF is malformed");
    Bytes efid, pathValue, record;
    AppendTlv(efid, 0x04, *fid);
    AppendTlv(pathValue, 0x30, efid);
    // Choice 0 and file 4401 give A0 06 30 04 04 02 44 01: the file identifier in an octet string,
    // inside a sequence, inside the choice.
    AppendTlv(record, 0xA0 + static_cast<std::uint32_t>(choice), pathValue);
    SetContent(kOdfPath, record, end);
}

void CIsoApplicationCard::SetDhKey(std::uint8_t reference, const Bytes& p, const Bytes& g, const Bytes& q)
{
    m_keys->dh = Keys::Dh{reference, p, g, q};
    MarkChanged();
}

void CIsoApplicationCard::SetRootKey(std::uint8_t reference, const RsaKeyValues& key)
{
    // Only the public half is kept, even if the caller passes a whole key pair, since the root key
    // does nothing here but verify certificates.
    m_keys->root = Keys::Rsa{reference, {key.modulus, key.publicExponent, {}}};
    MarkChanged();
}

void CIsoApplicationCard::SetAuthenticationKey(std::uint8_t reference, const RsaKeyValues& key,
                                               const Bytes& identifier)
{
    m_keys->authentication = Keys::Rsa{reference, key};
    m_keys->identifier = identifier;
    MarkChanged();
}

// ---- commands -------------------------------------------------------------

ResponseApdu CIsoApplicationCard::Execute(const CommandApdu& command)
{
    ResponseApdu response;
    if (!(command.cla & kClaSecureMessaging)) {
        response = ExecuteCommand(command);
    } else if (!m_session->Active()) {
        return swSecurityNotSatisfied;
    } else {
        CommandApdu plain = command;
        if (auto refused = m_session->Unwrap(plain)) {
            // A command that fails to unwrap costs the host the session: the refusal goes out
            // unprotected and later protected commands are refused until a new session starts.
            m_session->End();
            return *refused;
        }
        // ExecuteCommand compares the class with 00, so the secure messaging bit has to be cleared
        // or its own instructions would not be recognised.
        plain.cla &= static_cast<std::uint8_t>(~kClaSecureMessaging);
        response = m_session->Wrap(ExecuteCommand(plain));
    }
    // Has to come after Wrap: the answer to INTERNAL AUTHENTICATE still uses the old counter and
    // protection, and the change it requested takes hold here.
    m_session->ApplyChange();
    return response;
}

ResponseApdu CIsoApplicationCard::ExecuteCommand(const CommandApdu& c)
{
    if (c.cla == 0x00) {
        switch (c.ins) {
        case 0x22:
            return ManageSecurityEnvironment(c);
        case 0xCA:
            return GetPublicValue(c);
        case 0x2A:
            if (c.p1 == 0x00 && c.p2 == 0xAE)
                return VerifyCertificate(c);
            break;
        case 0x84:
            return GetChallenge(c);
        case 0x82:
            return ExternalAuthenticate(c);
        case 0x88:
            if (c.p1 == kAuthenticationAlgorithm)
                return InternalAuthenticate(c);
            break;
        }
    }
    // Also reached by the cases above that break, such as 2A with other parameters or 88 with
    // another algorithm.
    return CFileSystemCard::Execute(c);
}

ResponseApdu CIsoApplicationCard::ManageSecurityEnvironment(const CommandApdu& c)
{
    auto objects = ParseTlvs(c.data);
    if (!objects)
        return swWrongData;
    Authentication& a = *m_authentication;
    const std::optional<Bytes> reference = FindTlv(*objects, kTagReference);
    const std::optional<Bytes> usage = FindTlv(*objects, kTagUsage);
    const std::uint16_t p1p2 = static_cast<std::uint16_t>(c.p1 << 8 | c.p2);
    switch (p1p2) {
    case 0xC1A6:  // key agreement
        return AgreeKey(c.data);
    case 0x81B6:  // the issuer of the next certificate: the root key or a certified one
        // The root key is tried first, then the keys from earlier certificates. That lets a host
        // build a chain: the root verifies A, A is selected as issuer, and A verifies B.
        if (reference && m_keys->root && *reference == Bytes{m_keys->root->reference})
            a.issuer = m_keys->root->key;
        else if (reference && a.certified.count(*reference))
            a.issuer = a.certified.at(*reference);
        else
            return swDataNotFound;
        return swOk;
    case 0x81A4:  // the host's key for EXTERNAL AUTHENTICATE
        if (!reference || !a.certified.count(*reference))
            return swDataNotFound;
        a.hostKey = a.certified.at(*reference);
        return swOk;
    case 0x41A4: {  // the card's key for INTERNAL AUTHENTICATE
        const std::optional<Bytes> key = FindTlv(*objects, kTagPrivateReference);
        if (!key || !m_keys->authentication || *key != Bytes{m_keys->authentication->reference})
            return swDataNotFound;
        a.cardKeySelected = true;
        // Selecting the card's key clears the level, so the 41B8 and 41B4 templates count only
        // when they come after this one.
        a.announcedLevel = 0;
        return swOk;
    }
    case 0x41B8:  // confidentiality of the commands and responses to come
    case 0x41B4:  // and their checksums
        if (!usage || usage->size() != 1)
            return swWrongData;
        // The bits are added to those already announced, so the two templates may come in either
        // order. Usage 30 in both turns on encryption and checksums for commands and responses
        // alike.
        a.announcedLevel |= c.p2 == 0xB8
            ? ((*usage)[0] & 0x10 ? CCardSession::kCommandEncrypted : 0) |
                  ((*usage)[0] & 0x20 ? CCardSession::kResponseEncrypted : 0)
            : ((*usage)[0] & 0x10 ? CCardSession::kCommandMac : 0) |
                  ((*usage)[0] & 0x20 ? CCardSession::kResponseMac : 0);
        return swOk;
    default:
        return swWrongParameters;
    }
}

// The card's value comes with a fresh private exponent; the session starts
// once the host has read it.
ResponseApdu CIsoApplicationCard::AgreeKey(const Bytes& data)
{
    if (!m_keys->dh)
        return swDataNotFound;
    const Keys::Dh& dh = *m_keys->dh;
    auto objects = ParseTlvs(data);
    std::optional<Bytes> reference = objects ? FindTlv(*objects, kTagReference) : std::nullopt;
    std::optional<Bytes> hostPublic = objects ? FindTlv(*objects, kTagHostPublicValue) : std::nullopt;
    if (!reference || *reference != Bytes{dh.reference})
        return swDataNotFound;
    // The values 0 and 1 are refused because any power of them is 0 or 1 again, which would make
    // the secret independent of the card's exponent.
    if (!hostPublic || hostPublic->empty() || hostPublic->size() > dh.p.size() ||
        Trimmed(*hostPublic) == Bytes{1} || Trimmed(*hostPublic) == Bytes{0})
        return swWrongData;

    m_session->End();
    // Starting from an empty state drops the certified keys, the challenge and the host's
    // authentication, so those steps have to be repeated after each key agreement.
    Authentication fresh;
    // The exponent is as long as q but never shorter than 20 bytes, which also covers a key stored
    // with an empty q.
    Bytes exponent = Random(std::max<std::size_t>(dh.q.size(), 20));
    fresh.agreed = true;
    fresh.hostPublic = *hostPublic;
    fresh.cardPublic = ModExp(dh.g, exponent, dh.p, dh.p.size());
    fresh.secret = ModExp(*hostPublic, exponent, dh.p, dh.p.size());
    *m_authentication = fresh;
    return swOk;
}

ResponseApdu CIsoApplicationCard::GetPublicValue(const CommandApdu& c)
{
    if (c.p1 != 0x02 || c.p2 != 0x4D)
        return swDataNotFound;
    if (!m_authentication->agreed)
        return swConditionsNotSatisfied;
    // Only now does the session start, as the host cannot compute the secret before it has this
    // value. This answer itself still goes out as the command came in.
    m_session->Start(m_authentication->secret);
    return ResponseApdu(m_authentication->cardPublic);
}

ResponseApdu CIsoApplicationCard::VerifyCertificate(const CommandApdu& c)
{
    Authentication& a = *m_authentication;
    if (!a.issuer)
        return swConditionsNotSatisfied;
    auto objects = ParseTlvs(c.data);
    std::optional<Bytes> signature = objects ? FindTlv(*objects, kTagSignature) : std::nullopt;
    std::optional<Bytes> remainder = objects ? FindTlv(*objects, kTagRemainder) : std::nullopt;
    // Each step yields nothing when the one before it did, so a bad signature, a malformed field
    // or an absent one all end in the single check below.
    std::optional<Bytes> content =
        signature && remainder ? Verified(*a.issuer, *signature, *remainder) : std::nullopt;
    auto fields = content ? ParseTlvs(*content) : std::nullopt;
    std::optional<Bytes> holder = fields ? FindTlv(*fields, kTagHolderReference) : std::nullopt;
    std::optional<Bytes> publicKey = fields ? FindTlv(*fields, kTagPublicKey) : std::nullopt;
    auto numbers = publicKey ? ParseTlvs(*publicKey) : std::nullopt;
    std::optional<Bytes> modulus = numbers ? FindTlv(*numbers, kTagModulus) : std::nullopt;
    std::optional<Bytes> exponent = numbers ? FindTlv(*numbers, kTagExponent) : std::nullopt;
    if (!holder || holder->size() != kHolderReferenceLength || !modulus || !exponent)
        return swWrongData;
    // A second certificate for the same holder replaces the first key. The map holds a copy, so it
    // does not matter that the issuer is dropped next.
    a.certified[*holder] = RsaKeyValues{*modulus, *exponent, {}};
    // Every further certificate needs its issuer selected anew. After a failed one the selection
    // stays, so the host can try again.
    a.issuer.reset();
    return swOk;
}

ResponseApdu CIsoApplicationCard::GetChallenge(const CommandApdu& c)
{
    ResponseApdu response = CFileSystemCard::Execute(c);
    // Kept for two later uses: the host's signature has to cover it, and its last four bytes
    // become half of the new counter.
    if (response.sw == swOk)
        m_authentication->challenge = response.data;
    return response;
}

// Both signatures cover the parameters in the order g, p, q, so host and card have to join them
// alike. A DH key has to be present, as it is dereferenced without a test.
Bytes CIsoApplicationCard::DomainParameters() const
{
    const Keys::Dh& dh = *m_keys->dh;
    return Join({&dh.g, &dh.p, &dh.q});
}

// The host signs its identifier, the card's challenge and both public values.
ResponseApdu CIsoApplicationCard::ExternalAuthenticate(const CommandApdu& c)
{
    Authentication& a = *m_authentication;
    if (c.p1 != kAuthenticationAlgorithm || c.p2 != 0x00)
        return swWrongParameters;
    if (!m_session->Active() || !a.hostKey || a.challenge.empty())
        return swConditionsNotSatisfied;
    std::size_t k = ModulusLength(*a.hostKey);
    // The data is the identifier followed by a signature of k bytes, and the identifier may not be
    // empty. With k = 128, 140 bytes split into 12 and 128.
    if (c.data.size() <= k)
        return swWrongLength;
    Bytes hostIdentifier = Slice(c.data, 0, c.data.size() - k);
    Bytes signature = Tail(c.data, k);
    Bytes parameters = DomainParameters();
    // Apart from the identifier, the card puts this together from its own state instead of
    // receiving it. The digest matches only if the host signed the same public values and
    // challenge.
    Bytes rest = Join({&a.hostPublic, &hostIdentifier, &a.challenge, &a.cardPublic, &parameters});
    // The flag takes the result either way, so a failed attempt also withdraws an earlier success.
    a.hostAuthenticated = Verified(*a.hostKey, signature, rest).has_value();
    if (!a.hostAuthenticated)
        return swAuthenticationFailed;
    return swOk;
}

// The card signs its identifier and the host's challenge beside both public
// values; the answer goes out under the old counter, the new counter and the
// announced protection hold from the next command on.
ResponseApdu CIsoApplicationCard::InternalAuthenticate(const CommandApdu& c)
{
    Authentication& a = *m_authentication;
    if (c.p2 != 0x00)
        return swWrongParameters;
    // The host has to prove itself first, and the card's key has to be selected; the selection
    // also vouches that the key existed when it is dereferenced below.
    if (!m_session->Active() || !a.hostAuthenticated || !a.cardKeySelected)
        return swConditionsNotSatisfied;
    if (c.data.empty())
        return swWrongLength;
    const Keys::Rsa& key = *m_keys->authentication;
    const Bytes& hostChallenge = c.data;
    // Random bytes fill the recoverable part exactly, 106 for a 128-byte key. All that follows
    // falls into rest, which is not sent, as the host already has those values or gets the
    // identifier in the answer.
    Bytes prnd = Random(Capacity(ModulusLength(key.key)));
    Bytes parameters = DomainParameters();
    Bytes message = Join({&prnd, &a.cardPublic, &m_keys->identifier, &hostChallenge,
                          &a.hostPublic, &parameters});
    Bytes rest;
    Bytes signature = Sign(key.key, message, rest);
    // The new counter is the last four bytes of the card's challenge followed by the last four of
    // the host's, so both sides contribute to it.
    Bytes counter = Tail(a.challenge, 4);
    Bytes hostPart = Tail(hostChallenge, 4);
    m_session->ChangeAfterAnswer(Join({&counter, &hostPart}), a.announcedLevel);
    return ResponseApdu(Join({&m_keys->identifier, &signature}));
}

void CIsoApplicationCard::OnReset()
{
    // Files and keys stay; the session and all progress in authentication are lost, and the host
    // has to begin again with key agreement.
    CFileSystemCard::OnReset();
    m_session->End();
    *m_authentication = Authentication();
}

// ---- image ----------------------------------------------------------------

void CIsoApplicationCard::StoreLines(std::vector<CImageLine>& lines) const
{
    CFileSystemCard::StoreLines(lines);
    if (m_keys->dh)
        lines.push_back(CImageLine("dh")
                            .SetNumber("ref", m_keys->dh->reference)
                            .SetHex("p", m_keys->dh->p)
                            .SetHex("g", m_keys->dh->g)
                            .SetHex("q", m_keys->dh->q));
    // The root key's line has an empty d, because SetRootKey drops the private exponent.
    if (m_keys->root)
        lines.push_back(RsaLine("rootkey", m_keys->root->reference, m_keys->root->key));
    if (m_keys->authentication)
        lines.push_back(RsaLine("cardkey", m_keys->authentication->reference,
                                m_keys->authentication->key)
                            .SetHex("id", m_keys->identifier));
}

void CIsoApplicationCard::RestoreLines(const std::vector<CImageLine>& lines)
{
    // Keys are gathered apart and the file system is restored before they are taken over, so a
    // line that throws leaves the old keys in place. Keys the image does not mention are gone
    // afterwards.
    Keys keys;
    std::vector<CImageLine> fileSystem;
    for (const CImageLine& line : lines) {
        const std::string& keyword = line.Keyword();
        if (keyword == "dh")
            keys.dh = Keys::Dh{ReferenceFrom(line), line.HexAttr("p"), line.HexAttr("g"), line.HexAttr("q")};
        else if (keyword == "rootkey")
            keys.root = Keys::Rsa{ReferenceFrom(line), RsaFrom(line)};
        else if (keyword == "cardkey") {
            keys.authentication = Keys::Rsa{ReferenceFrom(line), RsaFrom(line)};
            keys.identifier = line.HexAttr("id");
        } else
            fileSystem.push_back(line);
    }
    CFileSystemCard::RestoreLines(fileSystem);
    *m_keys = keys;
}

} // namespace cardsim
