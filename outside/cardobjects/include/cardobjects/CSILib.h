// The certificate-store object library "vrlCCsi" (namespace CSILib): the
// current user's system stores, their certificates decoded, and each
// certificate's extensions.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <vector>

struct CERT_CONTEXT;

namespace CSILib {

inline constexpr const char* kSource = "CSILib";

// One extension: Name is "Key Usage" (2.5.29.15), "NetscapeCertType"
// (2.16.840.1.113730.1.1), "CRL Distribution Points" (2.5.29.31), the long
// name of another extension the decoder knows, else the dotted OID. Value:
// lines joined by CR LF; for an extension named by its OID (or one the
// decoder cannot print), hex digit pairs separated by blanks.
class Extension : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString Name READ Name)
    Q_PROPERTY(std::int32_t Critical READ Critical)
    Q_PROPERTY(QString Value READ Value)

public:
    Extension(QString name, bool critical, QString value)
        : m_name(std::move(name)), m_critical(critical), m_value(std::move(value))
    {
    }
    QString Name() const { return m_name; }
    std::int32_t Critical() const { return m_critical ? 1 : 0; }
    QString Value() const { return m_value; }

private:
    QString m_name;
    bool m_critical;
    QString m_value;
};
using ExtensionPtr = std::shared_ptr<Extension>;

// A decoded certificate (csiCert). Subject and Issuer: one name part a
// line ("CN=..."), CR LF between, in the name's order (the most significant
// first). SerialNumber: hex, least significant byte first. PublicKey: the
// subject public key's bytes in hex.
class Cert : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString Subject READ Subject)
    Q_PROPERTY(QString Issuer READ Issuer)
    Q_PROPERTY(QDateTime ValidFrom READ ValidFrom)
    Q_PROPERTY(QDateTime ValidTo READ ValidTo)
    Q_PROPERTY(QString SerialNumber READ SerialNumber)
    Q_PROPERTY(QString PublicKey READ PublicKey)
    Q_PROPERTY(std::int32_t Version READ Version)
    Q_PROPERTY(QString SignatureAlgorithm READ SignatureAlgorithm)
    Q_PROPERTY(std::int32_t ExtensionCount READ ExtensionCount)

public:
    // The certificate of a store's context (kept for Delete); null context:
    // a certificate of no store. Bytes that do not decode raise an
    // ax::RuntimeError.
    static std::shared_ptr<Cert> FromDer(const QByteArray& der, const CERT_CONTEXT* context = nullptr);
    ~Cert() override;

    QString Subject() const { return m_subject; }
    QString Issuer() const { return m_issuer; }
    QDateTime ValidFrom() const { return m_validFrom; }
    QDateTime ValidTo() const { return m_validTo; }
    QString SerialNumber() const { return m_serial; }
    QString PublicKey() const { return m_publicKey; }
    std::int32_t Version() const { return m_version; }
    QString SignatureAlgorithm() const { return m_signatureAlgorithm; }
    std::int32_t ExtensionCount() const { return static_cast<std::int32_t>(m_extensions.size()); }
    const ExtensionPtr& ExtensionAt(int index) const;
    const QByteArray& Der() const { return m_der; }

public slots:
    // From 0; another index raises error 9.
    QObject* Extension(int index) { return ExtensionAt(index).get(); }
    // True when the certificate was removed from its store.
    bool Delete();
    // Writes the DER; True when the file was written.
    bool SaveToFile(const QString& path);

private:
    Cert() = default;

    QByteArray m_der;
    const CERT_CONTEXT* m_context = nullptr;
    QString m_subject, m_issuer, m_serial, m_publicKey, m_signatureAlgorithm;
    QDateTime m_validFrom, m_validTo;
    std::int32_t m_version = 0;
    std::vector<ExtensionPtr> m_extensions;
};
using CertPtr = std::shared_ptr<Cert>;

// One open system store of the current user.
class Store : public QObject {
    Q_OBJECT
    Q_PROPERTY(std::int16_t Count READ Count)

public:
    explicit Store(void* handle) : m_handle(handle) {}
    ~Store() override;

    std::int16_t Count() const;
    // From 1 to Count; another position raises error 9.
    CertPtr ItemAt(int position);

public slots:
    QObject* Item(int position) { m_kept = ItemAt(position); return m_kept.get(); }

private:
    void* m_handle;
    CertPtr m_kept;
};
using StorePtr = std::shared_ptr<Store>;

// The computer's certificate stores (the current user's).
class Stores : public QObject {
    Q_OBJECT
    Q_PROPERTY(QStringList StoreNames READ StoreNames)

public:
    QStringList StoreNames() const;
    // Null when there is no store of that name.
    StorePtr StoreNamed(const QString& name) const;

public slots:
    QObject* Store(const QString& name) { m_kept = StoreNamed(name); return m_kept.get(); }

private:
    StorePtr m_kept;
};
using StoresPtr = std::shared_ptr<Stores>;

inline StoresPtr CreateStores() { return std::make_shared<Stores>(); }

} // namespace CSILib
