/*
 * Builds one set of digital IDs in two ways: WriteObjects creates them on a connected card through
 * the card library, and PutObjects fills the fake's lists directly. Both take the certificates
 * from openssl, made on first use and then kept for the process. The order of creation is part of
 * the result, because the contract's checks compare lists of labels by position. A change to one
 * of the two functions therefore needs the same change in the other.
 */
#include "DigitalIdCard.h"

#include "OpenSslTool.h"

#include "cci/Card.h"
#include "cci/Certificate.h"
#include "cci/CompressedValue.h"
#include "cci/Container.h"
#include "cci/DataObject.h"
#include "cci/KeyPair.h"
#include "cci/PrivateKey.h"
#include "cci/PublicKey.h"

#include <stdexcept>

namespace digitalid_testing {
namespace {

// A certificate made by openssl with its own key (the key is not kept).
QByteArray MakeDer(const std::string& name, const std::string& subject, bool ca)
{
    const auto der = openssl::File(name + ".der");
    const std::string command = "openssl req -x509 -newkey rsa:1024 -nodes -keyout " + openssl::File(name + ".pem").string() +
                                " -subj '" + subject + "' -days 30 -addext basicConstraints=" +
                                (ca ? "critical,CA:TRUE" : "CA:FALSE") + " -outform DER -out " + der.string();
    // Throws instead of recording an expectation, so no caller goes on with an empty certificate.
    if (openssl::Run(command) != 0)
        throw std::runtime_error("openssl req failed");
    const scu::Blob bytes = openssl::Read(der);
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

// Copies the bytes by pointer range, so zero bytes inside the DER are kept.
scu::Blob Blob(const QByteArray& bytes)
{
    return scu::Blob(reinterpret_cast<const unsigned char*>(bytes.constData()),
                     reinterpret_cast<const unsigned char*>(bytes.constData()) + bytes.size());
}

// Generated on first use and never freed. Each pair and stray key on the card shares this one key,
// which saves generating several; only labels tell the objects apart.
cci::CRsaPrivateKeyValue& Key()
{
    static cci::CRsaPrivateKeyValue* key = new cci::CRsaPrivateKeyValue(openssl::GenerateKey(1024));
    return *key;
}

// Takes over just the modulus and the public exponent, so no private part reaches the public key
// object.
cci::CRsaPublicKeyValue PublicOf(const cci::CRsaPrivateKeyValue& key)
{
    cci::CRsaPublicKeyValue value;
    value.Assign(key.Modulus.data(), key.Modulus.size(), key.PublicExponent.data(), key.PublicExponent.size());
    return value;
}

// The value is set through a second interface of the certificate object; the reference cast throws
// std::bad_cast if the object does not have it. The bytes are not checked here, which is how "not
// der" can be written.
cci::CCertificateHandle PutCertificate(const cci::CCardHandle& card, const QByteArray& value, const std::string& label)
{
    cci::CCertificateHandle certificate(card, 1);
    dynamic_cast<cci::CCompressedValue&>(*certificate).SetValue(Blob(value));
    certificate->SetLabel(label);
    return certificate;
}

cci::CPublicKeyHandle PutPublicKey(const cci::CCardHandle& card, const std::string& label)
{
    cci::CPublicKeyHandle key(card, 1);
    key->SetLabel(label);
    key->SetKeyValue(PublicOf(Key()));
    return key;
}

cci::CPrivateKeyHandle PutPrivateKey(const cci::CCardHandle& card, const std::string& label)
{
    cci::CPrivateKeyHandle key(card, 2);
    key->SetLabel(label);
    key->SetKeyValue(Key());
    return key;
}

} // namespace

// The extern declaration in the header gives this constant external linkage; a const at namespace
// scope would otherwise be local to this file.
const QByteArray kNotDer("this is not a certificate");

const QByteArray& AlphaDer()
{
    // If MakeDer throws, the static stays uninitialised and the next call tries again.
    static const QByteArray* der = new QByteArray(MakeDer("alpha", "/C=DE/O=Videvov/CN=Alpha", false));
    return *der;
}

const QByteArray& IssuerDer()
{
    static const QByteArray* der = new QByteArray(MakeDer("issuer", "/CN=Issuer", true));
    return *der;
}

// Containers and objects have to be created in the order PutObjects uses, since the checks address
// them by position.
void WriteObjects(const cci::CCardHandle& card)
{
    cci::CContainerHandle first(card, 1);
    first->SetName("");
    // The exchange pair is kind 0 in the checks and pairs[0] in the fake; the signature pair is
    // kind 1 and pairs[1].
    cci::CKeyPairHandle exchange = first->ExchangeKeyPair();
    exchange->SetCertificate(PutCertificate(card, AlphaDer(), "Alpha"));
    exchange->SetPublicKey(PutPublicKey(card, "alpha pub"));
    exchange->SetPrivateKey(PutPrivateKey(card, "alpha key"));
    card->SetDefaultContainer(first);

    cci::CContainerHandle empty(card, 1);
    empty->SetName("empty");

    cci::CContainerHandle keysOnly(card, 1);
    keysOnly->SetName("keys only");
    cci::CKeyPairHandle signature = keysOnly->SignatureKeyPair();
    signature->SetPublicKey(PutPublicKey(card, "beta pub"));
    signature->SetPrivateKey(PutPrivateKey(card, "beta key"));

    // These four are created but given to no key pair, which is what makes them homeless.
    PutCertificate(card, IssuerDer(), "Issuer");
    PutCertificate(card, kNotDer, "not der");
    PutPublicKey(card, "stray pub");
    PutPrivateKey(card, "stray key");

    for (const char* label : {"data one", "data two"}) {
        cci::CDataObjectHandle data(card, 1);
        data->SetLabel(label);
    }
}

void PutObjects(cardobjects::testing::FakeCard& card)
{
    auto first = card.AddContainer("");
    first->pairs[0].present = true;
    first->pairs[0].cert = card.AddCert("Alpha", AlphaDer());
    first->pairs[0].publicKey = card.AddPublicKey("alpha pub");
    first->pairs[0].privateKey = card.AddPrivateKey("alpha key");
    // A raw pointer: after this function returns, the container lives only as long as the card
    // itself holds it.
    card.defaultContainer = first.get();

    // Neither pair is marked present, so this container has to answer that it has none.
    card.AddContainer("empty");

    auto keysOnly = card.AddContainer("keys only");
    keysOnly->pairs[1].present = true;
    keysOnly->pairs[1].publicKey = card.AddPublicKey("beta pub");
    keysOnly->pairs[1].privateKey = card.AddPrivateKey("beta key");

    card.AddCert("Issuer", IssuerDer());
    card.AddCert("not der", kNotDer);
    card.AddPublicKey("stray pub");
    card.AddPrivateKey("stray key");
    card.AddDataObject("data one");
    card.AddDataObject("data two");
}

} // namespace digitalid_testing
