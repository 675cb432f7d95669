/*
 * Adds two RSA private keys, with their directory and certificate files, to the card that
 * CIsoApplicationCard implements. Execute notes whether a command came under secure messaging;
 * ExecuteCommand then handles the key operations itself and leaves the rest to the base class.
 * SelectKey has to choose a key before Decipher or Sign can use it, and both go through UsableKey,
 * which asks the base whether the key's PIN is verified. Deciphering and signing have separate
 * selections, which a reset clears. StoreLines and RestoreLines keep the keys in image lines of
 * their own beside those of the base.
 */
#include "cardsim/IsoPkiCard.h"

#include "BerTlv.h"
#include "EmbeddedFiles.h"
#include "Rsa.h"

#include <map>
#include <stdexcept>

namespace cardsim {

namespace {

constexpr std::uint8_t kPinTries = 3;
constexpr std::uint8_t kUnblockTries = 5;
constexpr std::size_t kSignerCertificateSlack = 16;  // FF bytes behind the signer's certificate
const Bytes kSerialNumber = {0x56, 0x44, 0x15, 0x00, 0x00, 0x00, 0x00, 0x02};  // as in the CIAInfo

// Security environment templates and the card's algorithm references.
constexpr std::uint32_t kTagAlgorithm = 0x80;
constexpr std::uint32_t kTagPrivateKey = 0x84;
constexpr std::uint8_t kDecipherAlgorithm = 0x1A;  // RSA, PKCS #1 v1.5 padding removed
constexpr std::uint8_t kSignAlgorithm = 0x02;      // RSA, PKCS #1 v1.5 padding added
constexpr std::uint8_t kDecipherPaddingIndicator = 0x81;
// Used in both directions: a deciphered block with less padding is refused, and Sign refuses input
// that would leave less room for it.
constexpr std::size_t kMinimumPadding = 8;

constexpr std::uint32_t kTagSequence = 0x30;
constexpr std::uint32_t kTagInteger = 0x02;

// The INTEGERs of a DER SEQUENCE, without sign bytes.
std::vector<Bytes> Integers(const Bytes& der)
{
    // The input must be exactly one SEQUENCE with nothing beside it. Elements of other types are
    // skipped, so positions in the result count INTEGERs only; a version of 0 still takes its
    // place.
    auto outer = ParseTlvs(der);
    auto fields = outer && outer->size() == 1 && (*outer)[0].first == kTagSequence
        ? ParseTlvs((*outer)[0].second) : std::nullopt;
    if (!fields)
        throw std::logic_error("an embedded key is not a DER SEQUENCE");
    std::vector<Bytes> integers;
    for (const auto& [tag, value] : *fields)
        if (tag == kTagInteger)
            integers.push_back(Trimmed(value));
    return integers;
}

// RSAPrivateKey: version, n, e, d, p, q, dp, dq, qinv.
RsaKey PrivateKeyFrom(const Bytes& der)
{
    std::vector<Bytes> v = Integers(der);
    // Nine is the version and eight key values. v[0], the version, only has to be there; its value
    // is not looked at.
    if (v.size() != 9)
        throw std::logic_error("an embedded key is not an RSAPrivateKey");
    return RsaKey{v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8]};
}

// 00 02 PS 00 M with at least 8 non-zero padding bytes: M.
std::optional<Bytes> Pkcs1Message(const Bytes& block)
{
    // The shortest block accepted is 2 + 8 + 1 = 11 bytes, which carries an empty message. Testing
    // the size first keeps the two index accesses in range.
    if (block.size() < 2 + kMinimumPadding + 1 || block[0] != 0x00 || block[1] != 0x02)
        return std::nullopt;
    std::size_t separator = 2;
    while (separator < block.size() && block[separator] != 0x00)
        ++separator;
    // The first zero byte ends the padding. At index 10 it leaves exactly eight padding bytes and
    // is accepted; at index 9 there are only seven, and the block is refused, as is one without
    // any zero.
    if (separator == block.size() || separator < 2 + kMinimumPadding)
        return std::nullopt;
    return Bytes(block.begin() + static_cast<long>(separator) + 1, block.end());
}

// 00 01 FF .. FF 00 M over length bytes.
Bytes Pkcs1SignatureBlock(const Bytes& message, std::size_t length)
{
    Bytes block = {0x00, 0x01};
    // The caller must ensure message.size() + 3 <= length, or this unsigned difference wraps
    // around. A 35-byte DigestInfo for a 128-byte modulus gets 128 - 35 - 3 = 90 bytes of FF.
    block.insert(block.end(), length - message.size() - 3, 0xFF);
    block.push_back(0x00);
    block.insert(block.end(), message.begin(), message.end());
    return block;
}

} // namespace

// Eight bytes like the unblocking value: four ASCII digits, then FF filler that belongs to the
// value handed to SetChv.
const Bytes CIsoPkiCard::kUserPinValue = {'1', '2', '3', '4', 0xFF, 0xFF, 0xFF, 0xFF};
const Bytes CIsoPkiCard::kUnblockPinValue = {'8', '7', '6', '5', '4', '3', '2', '1'};

struct CIsoPkiCard::Key {
    std::uint8_t pin = 0;  // the reference that must be verified before a use
    RsaKey rsa;
};

// Defined here and held through a pointer, so the RSA types stay out of the class definition. The
// map is ordered, which gives StoreLines a fixed order by reference.
struct CIsoPkiCard::Keys {
    std::map<std::uint8_t, Key> byReference;
};

CIsoPkiCard::CIsoPkiCard(bool secureMessaging)
    : m_secureMessaging(secureMessaging), m_keys(std::make_unique<Keys>())
{
    SetAtr(MakeAtr("VDV-PKI 1.0"));
    SetSerialNumber(kSerialNumber);
    // The CIAInfo and the ODF are filled without AddFile, so no AddEf is made for them here; the
    // remaining files are created with the size of their content.
    SetCiaInfo(EmbeddedFile("card-ciainfo.der"));
    SetContent(kOdfPath, EmbeddedFile("card-odf.der"));
    // The private key directory can be read only after the PIN, unlike the other files added here.
    // The certificate directory below is the one file that the PIN also opens for updates.
    AddFile(kPrkdfPath, EmbeddedFile("card-prkdf.der"), acChv1, acNever);
    AddFile(kPukdfPath, EmbeddedFile(secureMessaging ? "card-pukdf-sm.der" : "card-pukdf.der"), acAlways,
            acNever);
    AddFile(kCdfPath, EmbeddedFile("card-cdf.der"), acAlways, acChv1);
    AddFile(kAodfPath, EmbeddedFile("card-aodf.der"), acAlways, acNever);
    AddFile(kUserCertificatePath, EmbeddedFile("user-cert.der"), acAlways, acNever);
    Bytes signerCertificate = EmbeddedFile("signer-cert.der");
    // The filler becomes part of the file's size, so a reader has to take the certificate's end
    // from its DER length and not from the length of the file.
    signerCertificate.insert(signerCertificate.end(), kSignerCertificateSlack, 0xFF);
    AddFile(kSignerCertificatePath, signerCertificate, acAlways, acNever);
    AddFile(kSignerPublicKeyPath, EmbeddedFile("signer-rsa-public.der"), acAlways, acNever);

    SetChv(kUserPin, kUserPinValue, kPinTries);
    SetUnblockKey(kUserPin, kUnblockPinValue, kUnblockTries);
    // Both keys name the same PIN, so a single verification of kUserPin opens them both.
    m_keys->byReference[kUserKey] = Key{kUserPin, PrivateKeyFrom(EmbeddedFile("user-rsa-private.der"))};
    m_keys->byReference[kSignerKey] = Key{kUserPin, PrivateKeyFrom(EmbeddedFile("signer-rsa-private.der"))};
    if (secureMessaging) {
        std::vector<Bytes> group = Integers(EmbeddedFile("dh-params.der"));  // p, g, q
        // The three values are taken by position; INTEGERs after the third are ignored.
        if (group.size() < 3)
            throw std::logic_error("the embedded group has no p, g and q");
        SetDhKey(kDhKey, group[0], group[1], group[2]);
    }
}

// The destructor and the moves are defaulted here and not where the class is declared, because
// unique_ptr needs the complete Keys type to destroy it.
CIsoPkiCard::~CIsoPkiCard() = default;
CIsoPkiCard::CIsoPkiCard(CIsoPkiCard&&) noexcept = default;
CIsoPkiCard& CIsoPkiCard::operator=(CIsoPkiCard&&) noexcept = default;

std::string CIsoPkiCard::ModelName() const { return m_secureMessaging ? kSecureModelName : kModelName; }

void CIsoPkiCard::AddFile(const std::string& path, const Bytes& content, Access read, Access update)
{
    // The size is fixed by the content given at creation, so the file has no spare room unless the
    // content brings it, as the signer's certificate does.
    AddEf(path, content.size(), FileOptions{.read = read, .update = update});
    SetContent(path, content);
}

// A file keeps its size once made: the CIAInfo is replaced in the card's lines.
void CIsoPkiCard::SetCiaInfo(const Bytes& content)
{
    std::vector<CImageLine> lines;
    // The base versions are called by name because only the file lines matter here; this class's
    // own RestoreLines would also replace the key set.
    CIsoApplicationCard::StoreLines(lines);
    for (CImageLine& line : lines)
        if (line.Keyword() == "ef" && line.Arg(0) == kCiaInfoPath)
            line.SetHex("data", content);
    CIsoApplicationCard::RestoreLines(lines);
}

// ---- commands -------------------------------------------------------------

ResponseApdu CIsoPkiCard::Execute(const CommandApdu& command)
{
    // Must be noted before the base runs: ExecuteCommand handles keys only for class 00, where the
    // secure messaging bits can no longer be seen.
    m_protected = (command.cla & kClaSecureMessaging) != 0;
    return CIsoApplicationCard::Execute(command);
}

// VERIFY, CHANGE REFERENCE DATA and RESET RETRY COUNTER. The answer matters only on the secure
// messaging model, which refuses them in plain form.
bool CIsoPkiCard::IsPinCommand(const CommandApdu& c) const
{
    return c.ins == 0x20 || c.ins == 0x24 || c.ins == 0x2C;
}

// MANAGE SECURITY ENVIRONMENT with an algorithm reference (the templates
// without one belong to the secure-messaging set-up), PERFORM SECURITY
// OPERATION decipher and INTERNAL AUTHENTICATE with the signing algorithm.
bool CIsoPkiCard::IsKeyCommand(const CommandApdu& c) const
{
    if (c.ins == 0x22) {
        auto objects = ParseTlvs(c.data);
        // The data must parse as TLVs for the command to count as a key command, and SelectKey
        // relies on that. Anything else under instruction 22 goes on to the base class.
        return c.p1 == 0x41 && (c.p2 == 0xB8 || c.p2 == 0xA4) && objects && FindTlv(*objects, kTagAlgorithm);
    }
    return (c.ins == 0x2A && c.p1 == 0x80 && c.p2 == 0x86) || (c.ins == 0x88 && c.p1 == kSignAlgorithm);
}

ResponseApdu CIsoPkiCard::ExecuteCommand(const CommandApdu& c)
{
    if (c.cla != 0x00)
        return CIsoApplicationCard::ExecuteCommand(c);
    const bool keyCommand = IsKeyCommand(c);
    // The refusal comes before the dispatch, so a plain command on the secure model never reaches
    // SelectKey and leaves an earlier key selection untouched.
    if (m_secureMessaging && !m_protected && (keyCommand || IsPinCommand(c)))
        return swSecurityNotSatisfied;
    if (keyCommand) {
        switch (c.ins) {
        case 0x22:
            return SelectKey(c);
        case 0x2A:
            return Decipher(c);
        // IsKeyCommand lets through only the instructions 22, 2A and 88, so this is INTERNAL
        // AUTHENTICATE.
        default:
            return Sign(c);
        }
    }
    if (c.ins == 0x24 && c.p1 == 0x01)
        return ChangeAfterVerification(c);
    return CIsoApplicationCard::ExecuteCommand(c);
}

// The file system's own status check: VERIFY without data.
bool CIsoPkiCard::Verified(std::uint8_t pin)
{
    return CIsoApplicationCard::ExecuteCommand(CommandApdu{0x00, 0x20, 0x00, pin}).sw == swOk;
}

// MSE SET 41 B8 (decipher) or 41 A4 (sign): 84 the key reference, 80 the
// algorithm. A refused template leaves no key selected for its operation.
ResponseApdu CIsoPkiCard::SelectKey(const CommandApdu& c)
{
    const bool decipher = c.p2 == 0xB8;
    std::optional<std::uint8_t>& selected = decipher ? m_decipherKey : m_signKey;
    // Cleared before any check, so that a refusal cannot leave the previous key in force. The
    // other operation's selection is not affected.
    selected.reset();
    auto objects = ParseTlvs(c.data);
    // Dereferenced without a test because IsKeyCommand has already parsed the same data
    // successfully; a new caller would have to keep to that.
    std::optional<Bytes> reference = FindTlv(*objects, kTagPrivateKey);
    if (!reference || reference->size() != 1 || !m_keys->byReference.count((*reference)[0]))
        return swDataNotFound;
    // The algorithm must be exactly one byte and fit the template: 80 01 1A under B8, 80 01 02
    // under A4. A key reference by itself does not decide the operation.
    if (FindTlv(*objects, kTagAlgorithm) != Bytes{decipher ? kDecipherAlgorithm : kSignAlgorithm})
        return swWrongData;
    selected = (*reference)[0];
    return swOk;
}

const CIsoPkiCard::Key* CIsoPkiCard::UsableKey(const std::optional<std::uint8_t>& selected,
                                               std::uint16_t& refusal)
{
    if (!selected) {
        refusal = swConditionsNotSatisfied;
        return nullptr;
    }
    // at() cannot miss: SelectKey stores only references that exist, and RestoreLines drops those
    // that a new key set lacks.
    const Key& key = m_keys->byReference.at(*selected);
    // The PIN is asked for at each use and not at selection, so a key may be selected first and
    // the PIN verified later.
    if (!Verified(key.pin)) {
        refusal = swSecurityNotSatisfied;
        return nullptr;
    }
    return &key;
}

// PSO 2A 80 86: the padding indicator 81 and the cryptogram; the answer is
// the message inside the PKCS #1 block.
ResponseApdu CIsoPkiCard::Decipher(const CommandApdu& c)
{
    std::uint16_t refusal = swOk;
    const Key* key = UsableKey(m_decipherKey, refusal);
    if (!key)
        return refusal;
    if (c.data.empty() || c.data[0] != kDecipherPaddingIndicator)
        return swWrongData;
    Bytes cryptogram(c.data.begin() + 1, c.data.end());
    // The indicator byte is not counted: a 128-byte modulus needs 129 bytes of command data.
    if (cryptogram.size() != key->rsa.ModulusLength())
        return swWrongLength;
    std::optional<Bytes> block = RsaPrivate(key->rsa, cryptogram);
    // A failed RSA operation and wrong padding end in the same status word.
    std::optional<Bytes> message = block ? Pkcs1Message(*block) : std::nullopt;
    if (!message)
        return swWrongData;
    return ResponseApdu(*message);
}

// INTERNAL AUTHENTICATE 88 02 00: a block of the modulus length is signed as
// it is; shorter input (a DigestInfo) gets PKCS #1 type 1 padding first.
ResponseApdu CIsoPkiCard::Sign(const CommandApdu& c)
{
    std::uint16_t refusal = swOk;
    const Key* key = UsableKey(m_signKey, refusal);
    if (!key)
        return refusal;
    // Checked after the key, so a missing selection or PIN is reported before a wrong P2.
    if (c.p2 != 0x00)
        return swWrongParameters;
    const std::size_t length = key->rsa.ModulusLength();
    Bytes block;
    if (c.data.size() == length)
        block = c.data;
    else if (!c.data.empty() && c.data.size() + 3 + kMinimumPadding <= length)
        block = Pkcs1SignatureBlock(c.data, length);
    else
        return swWrongLength;
    std::optional<Bytes> signature = RsaPrivate(key->rsa, block);
    if (!signature)
        return swWrongData;
    return ResponseApdu(*signature);
}

// CHANGE REFERENCE DATA 24 01: the new value alone, after the reference (or
// its unblocking key) was verified; a reference verified before stays so.
ResponseApdu CIsoPkiCard::ChangeAfterVerification(const CommandApdu& c)
{
    // The status is read before the change, since afterwards it need not be the one the caller
    // had. Only a reference that was verified is verified again with its new value.
    const bool wasVerified = Verified(c.p2);
    ResponseApdu result = CIsoApplicationCard::ExecuteCommand(CommandApdu{0x00, 0x2C, 0x02, c.p2, c.data});
    if (result.sw == swOk && wasVerified)
        CIsoApplicationCard::ExecuteCommand(CommandApdu{0x00, 0x20, 0x00, c.p2, c.data});
    return result;
}

void CIsoPkiCard::OnReset()
{
    // Key selections belong to the session and are not written to the image, so they end here
    // together with the base's session state.
    CIsoApplicationCard::OnReset();
    m_decipherKey.reset();
    m_signKey.reset();
}

// ---- image ----------------------------------------------------------------

void CIsoPkiCard::StoreLines(std::vector<CImageLine>& lines) const
{
    CIsoApplicationCard::StoreLines(lines);
    // Only n, e and d are written. A key read back from an image therefore has empty primes and
    // CRT values, unlike one built from the embedded files.
    for (const auto& [reference, key] : m_keys->byReference)
        lines.push_back(CImageLine("pkikey")
                            .SetNumber("ref", reference)
                            .SetNumber("pin", key.pin)
                            .SetHex("n", key.rsa.n)
                            .SetHex("e", key.rsa.e)
                            .SetHex("d", key.rsa.d));
}

void CIsoPkiCard::RestoreLines(const std::vector<CImageLine>& lines)
{
    // Keys are gathered in a local set first, and their lines are held back from the base, which
    // gets only the lines in rest. The card's own set is replaced after the base has accepted
    // those.
    Keys keys;
    std::vector<CImageLine> rest;
    for (const CImageLine& line : lines) {
        if (line.Keyword() != "pkikey") {
            rest.push_back(line);
            continue;
        }
        Key key;
        key.pin = static_cast<std::uint8_t>(line.NumberAttr("pin", 255));
        key.rsa.n = line.HexAttr("n");
        key.rsa.e = line.HexAttr("e");
        key.rsa.d = line.HexAttr("d");
        if (key.rsa.n.empty() || key.rsa.d.empty())
            line.Fail("not an RSA private key");
        keys.byReference[static_cast<std::uint8_t>(line.NumberAttr("ref", 255))] = key;
    }
    CIsoApplicationCard::RestoreLines(rest);
    *m_keys = std::move(keys);
    // A selection whose key is gone must not survive, because UsableKey looks it up with at(),
    // which throws for an unknown reference.
    for (std::optional<std::uint8_t>* selected : {&m_decipherKey, &m_signKey})
        if (*selected && !m_keys->byReference.count(**selected))
            selected->reset();
}

} // namespace cardsim
