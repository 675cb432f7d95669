// The card's digital-ID objects of the card interface object library
// (namespace RUDEdi): containers with two key pairs, certificates, public and
// private keys, data objects, and the 1-based collections that hold them.
#pragma once

#include "cardobjects/CSILib.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QVariant>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace RUDEdi {

// Key-pair indexes of a container.
inline constexpr int kExchangePair = 0;
inline constexpr int kSignaturePair = 1;

// A labelled object on the card.
class CardObject : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString Label READ Label WRITE SetLabel)

public:
    virtual QString Label() = 0;
    // Renames the object on the card.
    virtual void SetLabel(const QString& label) = 0;

public slots:
    // Removes the object from the card.
    virtual void Delete() = 0;
};
using CardObjectPtr = std::shared_ptr<CardObject>;

// pubkey
class PublicKey : public CardObject {
    Q_OBJECT
};
using PublicKeyPtr = std::shared_ptr<PublicKey>;

// prikey
class PrivateKey : public CardObject {
    Q_OBJECT
};
using PrivateKeyPtr = std::shared_ptr<PrivateKey>;

class DataObj : public CardObject {
    Q_OBJECT
};
using DataObjPtr = std::shared_ptr<DataObj>;

// A certificate on the card. When its value is exactly one DER certificate
// (IsDecoded), the object also answers the members of CSILib::Cert; otherwise
// those read empty (Subject, Issuer, ...) or False (SaveToFile, Validate).
class Cert : public CardObject {
    Q_OBJECT
    Q_PROPERTY(bool IsDecoded READ IsDecoded)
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
    // The value as stored on the card.
    virtual QByteArray Value() = 0;
    // The decoded certificate, or null when the value is not one DER certificate.
    CSILib::CertPtr Decoded();
    bool IsDecoded() { return Decoded() != nullptr; }

    QString Subject();
    QString Issuer();
    QDateTime ValidFrom();
    QDateTime ValidTo();
    QString SerialNumber();
    QString PublicKey();
    std::int32_t Version();
    QString SignatureAlgorithm();
    std::int32_t ExtensionCount();

public slots:
    // The dates hold now, and the chain ends at an anchor of the user's or the
    // machine's "Root" store, with intermediates from their "CA" stores. No
    // revocation check.
    bool Validate();
    // A CA certificate into the user's "CA" store; a certificate of a key pair
    // into "My", bound to its container; anything else answers False.
    virtual bool ExportToRegistry() = 0;
    QObject* Extension(int index);
    bool SaveToFile(const QString& path);

private:
    bool m_decodedOnce = false;
    QByteArray m_decodedValue;
    CSILib::CertPtr m_decoded;
};
using CertPtr = std::shared_ptr<Cert>;

// A key container with the exchange pair (0) and the signature pair (1).
class Container : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString Label READ Label WRITE SetLabel)
    Q_PROPERTY(bool IsDefault READ IsDefault WRITE SetIsDefault)

public:
    virtual QString Label() = 0;
    virtual void SetLabel(const QString& label) = 0;
    virtual bool IsDefault() = 0;
    // True makes the container the card's default; False raises error 380.
    virtual void SetIsDefault(bool value) = 0;
    // The pair's object, or null. A pair index other than 0 or 1 raises error 5.
    virtual CertPtr CertificateOf(int pair) = 0;
    virtual PublicKeyPtr PublicKeyOf(int pair) = 0;
    virtual PrivateKeyPtr PrivateKeyOf(int pair) = 0;

public slots:
    virtual bool HasKeyPair(int pair) = 0;
    QObject* Certificate(int pair) { return Keep(0, pair, CertificateOf(pair)); }
    QObject* PublicKey(int pair) { return Keep(1, pair, PublicKeyOf(pair)); }
    QObject* PrivateKey(int pair) { return Keep(2, pair, PrivateKeyOf(pair)); }
    // Removes the container with every object of its key pairs.
    virtual void Delete() = 0;

private:
    // Keeps what a by-name call handed out alive, one object per member and pair.
    QObject* Keep(int member, int pair, std::shared_ptr<QObject> object)
    {
        m_kept[static_cast<std::size_t>(member * 2 + (pair & 1))] = object;
        return object.get();
    }
    std::shared_ptr<QObject> m_kept[6];
};
using ContainerPtr = std::shared_ptr<Container>;

// A collection of card objects, read when first asked and kept until Refresh.
// Item takes a 1-based position as a number (a whole double) or as a text of
// decimal digits; any other value raises error 13, a position outside
// 1..Count error 9. Enumeration (Items) follows Item order.
class Collection : public QObject {
    Q_OBJECT
    Q_PROPERTY(int Count READ Count)

public:
    using Objects = std::vector<std::shared_ptr<QObject>>;
    // load reads the objects; refresh, when given, runs before Refresh drops
    // them; changes, when given, counts the card's deletions: the objects are
    // read again once it moved.
    explicit Collection(std::function<Objects()> load, std::function<void()> refresh = {},
                        std::shared_ptr<const std::uint64_t> changes = {})
        : m_load(std::move(load)), m_refresh(std::move(refresh)), m_changes(std::move(changes))
    {
    }

    std::int32_t Count() { return static_cast<std::int32_t>(Items().size()); }
    const Objects& Items();
    std::shared_ptr<QObject> At(const QVariant& position);
    template <class T>
    std::vector<std::shared_ptr<T>> As()
    {
        std::vector<std::shared_ptr<T>> typed;
        for (const auto& object : Items())
            typed.push_back(std::static_pointer_cast<T>(object));
        return typed;
    }

    // The position Item takes (1-based), or raises as Item does.
    static int Position(const QVariant& position);

public slots:
    QObject* Item(const QVariant& position) { return At(position).get(); }
    // The objects are read again at the next use.
    void Refresh();

private:
    std::function<Objects()> m_load;
    std::function<void()> m_refresh;
    std::shared_ptr<const std::uint64_t> m_changes;
    std::uint64_t m_loadedAt = 0;
    Objects m_items;
    bool m_loaded = false;
};
using CollectionPtr = std::shared_ptr<Collection>;

} // namespace RUDEdi
