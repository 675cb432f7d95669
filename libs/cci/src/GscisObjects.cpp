/*
 * Presents a card applet as a container holding a key pair, a certificate and RSA keys that can be
 * used but not changed. The objects keep an applet number and fetch what they show from the card's
 * applet data, mostly from its certificate information, so objects of one applet agree with each
 * other. Usage flags and access type are fixed in code, and setters refuse with ReadOnly. Signing
 * and decryption add or remove the padding here and leave the key operation to the applet data.
 */
#include "cci/GscisObjects.h"

#include "Refusals.h"
#include "cci/Errors.h"
#include "cci/GscisCard.h"

#include "scu/LocaleInterface.h"
#include "scu/Strings.h"

namespace cci {
namespace {

constexpr unsigned int kKeyLabelSeparatorText = 23058;
constexpr unsigned int kFirstAppletText = 23062;
constexpr unsigned int kOtherAppletText = 23063;

} // namespace

// Applet view

CGscisAppletView::CGscisAppletView(const CCardHandle& card, int applet) : m_card(card), m_applet(applet)
{
    // The result is dropped on purpose: asking now makes an applet with unreadable information
    // fail while the object is being built, not at some later getter.
    Data().Info();
}

// The cast is unchecked, so the card must be a CGscisCard. The data stays with the card and is
// looked up on each call instead of being held here.
CGscisAppletData& CGscisAppletView::Data() const { return static_cast<CGscisCard&>(*m_card).AppletData(m_applet); }

// Joins the certificate's label, a separator and a text for the applet. Applet 0 has its own text
// and all others share one, so the label is for display and does not identify an applet.
std::string CGscisAppletView::KeyLabel() const
{
    return Data().Info().Label() + scu::CLocaleInterface::GetLocaleStringA(kKeyLabelSeparatorText) +
           scu::CLocaleInterface::GetLocaleStringA(m_applet == 0 ? kFirstAppletText : kOtherAppletText);
}

// Serves as the ID of the certificate, the public key and the private key alike, which is what
// lets a caller match the three.
scu::Blob CGscisAppletView::KeyHash() const { return Data().Info().KeyHash(); }

scu::Blob CGscisAppletView::Subject() const { return Data().Info().Subject(); }

// Takes the public key from the certificate information. Both numbers are reversed, because
// CRsaPublicKeyValue holds them with the low byte first, as in CGscisEdge::GenerateKeyPair.
CRsaPublicKeyValue CGscisAppletView::PublicValue() const
{
    CCertificateInfo info = Data().Info();
    scu::Blob modulus = scu::Reversed(info.Modulus());
    scu::Blob exponent = scu::Reversed(info.PublicExponent());
    CRsaPublicKeyValue value;
    value.Assign(modulus.data(), modulus.size(), exponent.data(), exponent.size());
    return value;
}

// Container

CGscisContainer::CGscisContainer(const CCardHandle& card, int applet)
    : CContainer(card, gzContainer), m_view(card, applet)
{
}

std::string CGscisContainer::Name() { return m_view.Data().Info().KeyGuidText(); }

void CGscisContainer::SetName(const std::string&) { ReadOnly(); }

void CGscisContainer::DoDelete() { ReadOnly(); }

// Compares the applet numbers and nothing else. The cast is unchecked, so the other container must
// be of this class too.
bool CGscisContainer::IsEqual(CContainer& other) { return Applet() == static_cast<CGscisContainer&>(other).Applet(); }

// Key pair

CGscisKeyPair::CGscisKeyPair(const CCardHandle& card, const CContainerHandle& container, int index)
    : CKeyPair(card, container, index)
{
}

// The key pair stores no applet number of its own and asks its container, which must be a
// CGscisContainer.
int CGscisKeyPair::Applet() const { return static_cast<CGscisContainer&>(*Container()).Applet(); }

bool CGscisKeyPair::Flag() { return false; }

void CGscisKeyPair::SetFlag(bool) { ReadOnly(); }

CCertificateHandle CGscisKeyPair::Certificate()
{
    // Each call builds a new object, or gives null when the pair holds no objects. Building it
    // reads the applet's information, so this can throw.
    return HoldsObjects() ? new CGscisCertificate(CardHandle(), Applet()) : nullptr;
}

void CGscisKeyPair::SetCertificate(const CCertificateHandle&) { ReadOnly(); }

CPrivateKeyHandle CGscisKeyPair::PrivateKey()
{
    return HoldsObjects() ? new CGscisPrivateKey(CardHandle(), Applet()) : nullptr;
}

void CGscisKeyPair::SetPrivateKey(const CPrivateKeyHandle&) { ReadOnly(); }

CPublicKeyHandle CGscisKeyPair::PublicKey()
{
    return HoldsObjects() ? new CGscisPublicKey(CardHandle(), Applet()) : nullptr;
}

void CGscisKeyPair::SetPublicKey(const CPublicKeyHandle&) { ReadOnly(); }

bool CGscisKeyPair::IsEqual(CKeyPair& other)
{
    // The containers are compared first, and the applet numbers only if those are equal.
    return *Container() == *other.Container() && Applet() == static_cast<CGscisKeyPair&>(other).Applet();
}

// Certificate

CGscisCertificate::CGscisCertificate(const CCardHandle& card, int applet)
    : CCertificate(card, gzPublic), CCompressedValue(card, gzPublic, false, cmZlib), m_view(card, applet)
{
}

// The hash of the key, not of the certificate, so that it equals the ID of both keys.
scu::Blob CGscisCertificate::ID() { return m_view.KeyHash(); }

void CGscisCertificate::SetID(const scu::Blob&) { ReadOnly(); }

scu::Blob CGscisCertificate::Issuer() { return m_view.Data().Info().Issuer(); }

void CGscisCertificate::SetIssuer(const scu::Blob&) { ReadOnly(); }

std::string CGscisCertificate::Label() { return m_view.KeyLabel(); }

void CGscisCertificate::SetLabel(const std::string&) { ReadOnly(); }

scu::Blob CGscisCertificate::Subject() { return m_view.Subject(); }

void CGscisCertificate::SetSubject(const scu::Blob&) { ReadOnly(); }

bool CGscisCertificate::Modifiable() { return false; }

void CGscisCertificate::SetModifiable(bool) { ReadOnly(); }

scu::Blob CGscisCertificate::SerialNumber() { return m_view.Data().Info().SerialNumber(); }

void CGscisCertificate::SetSerialNumber(const scu::Blob&) { ReadOnly(); }

void CGscisCertificate::DoDelete() { ReadOnly(); }

bool CGscisCertificate::IsEqual(CCertificate& other) { return Applet() == static_cast<CGscisCertificate&>(other).Applet(); }

bool CGscisCertificate::IsPrivate() { return false; }

// Hands over the applet's certificate bytes unchanged and marks them as zlib data, the same method
// that the constructor names. Nothing is unpacked at this point.
StoredValue CGscisCertificate::ReadRawValue() { return {m_view.Data().Certificate(), cmZlib}; }

void CGscisCertificate::WriteRawValue(const StoredValue&) { ReadOnly(); }

// Public key

CGscisPublicKey::CGscisPublicKey(const CCardHandle& card, int applet)
    : CPublicKey(card, gzPublic), m_view(card, applet)
{
}

// This and the other flags of the public key are constants and are not read from the card.
// Encrypting, verifying and wrapping are allowed, deriving is not.
bool CGscisPublicKey::NativeFlag() { return false; }
void CGscisPublicKey::SetNativeFlag(bool) { ReadOnly(); }
bool CGscisPublicKey::Derive() { return false; }
void CGscisPublicKey::SetDerive(bool) { ReadOnly(); }
scu::Blob CGscisPublicKey::ID() { return m_view.KeyHash(); }
void CGscisPublicKey::SetID(const scu::Blob&) { ReadOnly(); }
// A default Date, as is StartDate. The certificate's validity is not consulted for either.
Date CGscisPublicKey::EndDate() { return {}; }
void CGscisPublicKey::SetEndDate(const Date&) { ReadOnly(); }
bool CGscisPublicKey::Encrypt() { return true; }
void CGscisPublicKey::SetEncrypt(bool) { ReadOnly(); }
std::string CGscisPublicKey::Label() { return m_view.KeyLabel(); }
void CGscisPublicKey::SetLabel(const std::string&) { ReadOnly(); }
bool CGscisPublicKey::Local() { return false; }
void CGscisPublicKey::SetLocal(bool) { ReadOnly(); }
bool CGscisPublicKey::Modifiable() { return false; }
void CGscisPublicKey::SetModifiable(bool) { ReadOnly(); }
Date CGscisPublicKey::StartDate() { return {}; }
void CGscisPublicKey::SetStartDate(const Date&) { ReadOnly(); }
scu::Blob CGscisPublicKey::Subject() { return m_view.Subject(); }
void CGscisPublicKey::SetSubject(const scu::Blob&) { ReadOnly(); }
bool CGscisPublicKey::Verify() { return true; }
void CGscisPublicKey::SetVerify(bool) { ReadOnly(); }
bool CGscisPublicKey::VerifyRec() { return true; }
void CGscisPublicKey::SetVerifyRec(bool) { ReadOnly(); }
bool CGscisPublicKey::Wrap() { return true; }
void CGscisPublicKey::SetWrap(bool) { ReadOnly(); }
void CGscisPublicKey::DoDelete() { ReadOnly(); }
void CGscisPublicKey::DoSetKeyValue(const CRsaPublicKeyValue&) { ReadOnly(); }
// The value is made from the certificate information on each call, so no key command goes to the
// applet for it.
CRsaPublicKeyValue CGscisPublicKey::DoKeyValue() { return m_view.PublicValue(); }
bool CGscisPublicKey::IsEqual(CPublicKey& other) { return Applet() == static_cast<CGscisPublicKey&>(other).Applet(); }

// Private key

CGscisPrivateKey::CGscisPrivateKey(const CCardHandle& card, int applet)
    : CPrivateKey(card, gzPrivate), m_view(card, applet)
{
}

// NotSupported must not return, as there is no return statement to supply a value.
scu::Blob CGscisPrivateKey::GenerateKeyPair(int, const scu::Blob&) { NotSupported(); }
bool CGscisPrivateKey::UserConsent() { return false; }
void CGscisPrivateKey::SetUserConsent(bool) { ReadOnly(); }
bool CGscisPrivateKey::Decrypt() { return true; }
void CGscisPrivateKey::SetDecrypt(bool) { ReadOnly(); }

scu::SecureBytes CGscisPrivateKey::DoDecrypt(const scu::Blob& data)
{
    // Either permission is enough, since unwrapping a key and decrypting data need the same
    // operation.
    if (!Decrypt() && !Unwrap())
        throw Exception(ccKeyFunctionNotPermitted);
    scu::SecureBytes block = RawOperation(data);
    // The unpadding works on a Blob, so the decrypted block has to leave its SecureBytes for a
    // moment.
    scu::Blob copy(block.data(), block.size());
    scu::Blob message = UnpadPkcs1Type2Reversed(copy);
    scu::SecureBytes plain(message.data(), message.size());
    // Both Blobs contain plaintext and are overwritten before their memory is given back. This has
    // to follow the construction of plain, which takes its bytes from message.
    scu::SecureZero(copy.data(), copy.size());
    scu::SecureZero(message.data(), message.size());
    return plain;
}

bool CGscisPrivateKey::Derive() { return false; }
void CGscisPrivateKey::SetDerive(bool) { ReadOnly(); }
Date CGscisPrivateKey::EndDate() { return {}; }
void CGscisPrivateKey::SetEndDate(const Date&) { ReadOnly(); }
bool CGscisPrivateKey::Extractable() { return false; }
void CGscisPrivateKey::SetExtractable(bool) { ReadOnly(); }
scu::Blob CGscisPrivateKey::ID() { return m_view.KeyHash(); }
void CGscisPrivateKey::SetID(const scu::Blob&) { ReadOnly(); }
// Applies the private key to a block as it stands. DoSign and DoDecrypt both pass through here and
// deal with the padding themselves.
scu::SecureBytes CGscisPrivateKey::RawOperation(const scu::Blob& data) { return m_view.Data().Compute(data); }
std::string CGscisPrivateKey::Label() { return m_view.KeyLabel(); }
void CGscisPrivateKey::SetLabel(const std::string&) { ReadOnly(); }
bool CGscisPrivateKey::Local() { return false; }
void CGscisPrivateKey::SetLocal(bool) { ReadOnly(); }
bool CGscisPrivateKey::Modifiable() { return false; }
void CGscisPrivateKey::SetModifiable(bool) { ReadOnly(); }
// False even though Extractable is false as well: each flag is a fixed answer of its own and is
// not derived from the other.
bool CGscisPrivateKey::NeverExtractable() { return false; }
void CGscisPrivateKey::SetNeverExtractable(bool) { ReadOnly(); }
bool CGscisPrivateKey::WasReadable() { return false; }
void CGscisPrivateKey::SetWasReadable(bool) { ReadOnly(); }
bool CGscisPrivateKey::Readable() { return false; }
void CGscisPrivateKey::SetReadable(bool) { ReadOnly(); }
bool CGscisPrivateKey::Sign() { return true; }
void CGscisPrivateKey::SetSign(bool) { ReadOnly(); }

// Nothing is hashed here: the data goes into the padding as given, so a caller who wants a digest
// signed must pass the digest already encoded.
scu::Blob CGscisPrivateKey::DoSign(const scu::Blob& data)
{
    if (!Sign() && !SignRec())
        throw Exception(ccKeyFunctionNotPermitted);
    // The block is padded for the one modulus length that these applets use, the same constant
    // that ModulusLength reports.
    scu::SecureBytes signature = RawOperation(PadPkcs1Type1Reversed(KeySizeIndex(kGscisModulusLength), data));
    return scu::Blob(signature.data(), signature.size());
}

bool CGscisPrivateKey::SignRec() { return true; }
void CGscisPrivateKey::SetSignRec(bool) { ReadOnly(); }
Date CGscisPrivateKey::StartDate() { return {}; }
void CGscisPrivateKey::SetStartDate(const Date&) { ReadOnly(); }
scu::Blob CGscisPrivateKey::Subject() { return m_view.Subject(); }
void CGscisPrivateKey::SetSubject(const scu::Blob&) { ReadOnly(); }
bool CGscisPrivateKey::Unwrap() { return true; }
void CGscisPrivateKey::SetUnwrap(bool) { ReadOnly(); }
// Using the key calls for the user's login. There is no PIN for the key alone, which is why KeyPin
// throws.
int CGscisPrivateKey::AccessType() { return atUserLogin; }
void CGscisPrivateKey::SetAccessType(int) { ReadOnly(); }
CPinHandle CGscisPrivateKey::KeyPin() { throw Exception(ccBadIndex); }
// A constant, not the length of the certificate's modulus. Code that supports another key size has
// to change this together with the padding in DoSign.
std::uint32_t CGscisPrivateKey::ModulusLength() { return kGscisModulusLength; }
// Deleting or setting the private key raises NotSupported, whereas the public key answers the same
// requests with ReadOnly. Callers that tell these errors apart will see the difference.
void CGscisPrivateKey::DoDelete() { NotSupported(); }
void CGscisPrivateKey::DoSetKeyValue(const CRsaPrivateKeyValue&) { NotSupported(); }

void CGscisPrivateKey::DoUnwrapKey(const scu::Blob&, int, const CSecretKeyHandle&, int, const scu::Blob&)
{
    NotSupported();
}

// Fills in only the modulus and the public exponent, both from the certificate. The primes and the
// other private parts are not set, so the result describes the key but cannot stand in for it in a
// computation.
CRsaPrivateKeyValue CGscisPrivateKey::DoKeyValue()
{
    CRsaPublicKeyValue publicValue = m_view.PublicValue();
    CRsaPrivateKeyValue value;
    value.Assign(publicValue.Modulus.data(), publicValue.Modulus.size(), publicValue.PublicExponent.data(),
                 publicValue.PublicExponent.size());
    return value;
}

// Like the other objects, compares applet numbers after an unchecked cast, so the other key must
// be a CGscisPrivateKey.
bool CGscisPrivateKey::IsEqual(CPrivateKey& other) { return Applet() == static_cast<CGscisPrivateKey&>(other).Applet(); }

} // namespace cci
