// The digital-ID objects of a connected card over the card library's handles.
#include "CardObjects.h"

#include "cardobjects/RUDEdi.h"

#include "Errors.h"

#include "ax/Error.h"
#include "cci/CardLock.h"
#include "cci/Certificate.h"
#include "cci/CompressedValue.h"
#include "cci/Container.h"
#include "cci/DataObject.h"
#include "cci/KeyPair.h"
#include "cci/PrivateKey.h"
#include "cci/PublicKey.h"
#include "pkv/pkv.h"

#include <algorithm>

namespace cardobjects::detail {
namespace {

// Runs body inside Guard and brings its result out through a captured local, because the lambda
// given to Guard returns nothing. The caller names R, which must be default-constructible; if body
// never gets as far as the assignment, result keeps its empty value.
template <class R, class F>
R Guarded(F body)
{
    R result{};
    Guard(RUDEdi::kSource, true, nullptr, [&] { result = body(); });
    return result;
}

// The form for actions without a result. A call that names no template argument lands here, since
// R of the template above cannot be deduced from the arguments.
void Guarded(const std::function<void()>& body) { Guard(RUDEdi::kSource, true, nullptr, body); }

QString Text(const std::string& text) { return QString::fromStdString(text); }

// Maps the public pair number to the card library's constant. The container methods that take a
// pair call this before entering Guarded, so a wrong number throws directly from here and the card
// is not touched.
int CciPair(int pair)
{
    if (pair != RUDEdi::kExchangePair && pair != RUDEdi::kSignaturePair)
        throw ax::RuntimeError(5, RUDEdi::kSource, "Key pair 0 (exchange) or 1 (signature) expected.");
    return pair == RUDEdi::kExchangePair ? cci::kpExchange : cci::kpSignature;
}

// A labelled object of one of the card library's handle kinds.
template <class Base, class Handle>
class Labelled : public Base {
public:
    // Takes over the handle and a share in the deletion counter. RealLoader's counter is passed
    // down through Load and Wrap, so objects from one loader count into the same number.
    Labelled(Handle handle, std::shared_ptr<std::uint64_t> changes)
        : m_handle(std::move(handle)), m_changes(std::move(changes))
    {
    }
    QString Label() override { return Guarded<QString>([&] { return Text(m_handle->Label()); }); }
    void SetLabel(const QString& label) override { Guarded([&] { m_handle->SetLabel(label.toStdString()); }); }
    void Delete() override
    {
        // Counted before the card is asked, so a deletion that fails raises the number too. A
        // higher number means that a deletion was attempted, not that it succeeded.
        ++*m_changes;
        Guarded([&] { m_handle->Delete(); });
    }

protected:
    Handle m_handle;
    std::shared_ptr<std::uint64_t> m_changes;
};

// This class and the next two add nothing to Labelled; each ties one public interface to its
// handle type so that Wrap can build it from a list of handles.
class RealPublicKey final : public Labelled<RUDEdi::PublicKey, cci::CPublicKeyHandle> {
    using Labelled::Labelled;
};
class RealPrivateKey final : public Labelled<RUDEdi::PrivateKey, cci::CPrivateKeyHandle> {
    using Labelled::Labelled;
};
class RealDataObj final : public Labelled<RUDEdi::DataObj, cci::CDataObjectHandle> {
    using Labelled::Labelled;
};

class RealCert final : public Labelled<RUDEdi::Cert, cci::CCertificateHandle> {
public:
    using Labelled::Labelled;

    QByteArray Value() override
    {
        return Guarded<QByteArray>([&] {
            // The certificate handle does not offer the bytes itself, so the object behind it is
            // asked whether it is also a compressed value. One that is not gives an empty array
            // rather than an error.
            auto* value = dynamic_cast<cci::CCompressedValue*>(&*m_handle);
            if (!value)
                return QByteArray();
            // The blob is local to the lambda; this QByteArray constructor copies the bytes, so
            // the result stays valid after the blob is gone.
            const scu::Blob bytes = value->Value();
            return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
        });
    }

    bool ExportToRegistry() override
    {
        // A certificate that does not decode is turned away before a pkv certificate is set up
        // around the handle.
        if (!IsDecoded())
            return false;
        pkv::CCertificate certificate;
        certificate.SetHandle(m_handle);
        return certificate.ExportCertToRegistry();
    }
};

// Stands apart from Labelled because a container's label is reached through Name and SetName on
// its handle. Delete follows the same counting rule as there.
class RealContainer final : public RUDEdi::Container {
public:
    RealContainer(cci::CContainerHandle handle, std::shared_ptr<std::uint64_t> changes)
        : m_handle(std::move(handle)), m_changes(std::move(changes))
    {
    }

    QString Label() override { return Guarded<QString>([&] { return Text(m_handle->Name()); }); }
    void SetLabel(const QString& label) override { Guarded([&] { m_handle->SetName(label.toStdString()); }); }
    bool IsDefault() override
    {
        return Guarded<bool>([&] {
            const cci::CCardHandle& card = m_handle->CardHandle();
            // The lock spans both fetching the default container and comparing it with this one.
            // An empty handle for the default answers false.
            cci::CCardLock lock(card);
            cci::CContainerHandle preferred = card->DefaultContainer();
            return preferred && preferred == m_handle;
        });
    }
    void SetIsDefault(bool value) override
    {
        // The default can be moved but not cleared: to take it from this container, set true on
        // another one. False is refused before the card is reached.
        if (!value)
            throw ax::RuntimeError(380, RUDEdi::kSource, "Another container is made the default instead.");
        Guarded([&] { m_handle->CardHandle()->SetDefaultContainer(m_handle); });
    }
    bool HasKeyPair(int pair) override
    {
        const int index = CciPair(pair);
        return Guarded<bool>([&] { return m_handle->HasKeyPair(index); });
    }
    RUDEdi::CertPtr CertificateOf(int pair) override
    {
        const int index = CciPair(pair);
        return Guarded<RUDEdi::CertPtr>([&]() -> RUDEdi::CertPtr {
            // An empty handle becomes a null pointer, so callers have to test the result. The new
            // object gets this container's counter, and deleting it is noticed like deleting one
            // from a collection. The public and private key methods below work the same way.
            if (cci::CCertificateHandle held = m_handle->KeyPair(index)->Certificate())
                return std::make_shared<RealCert>(held, m_changes);
            return nullptr;
        });
    }
    RUDEdi::PublicKeyPtr PublicKeyOf(int pair) override
    {
        const int index = CciPair(pair);
        return Guarded<RUDEdi::PublicKeyPtr>([&]() -> RUDEdi::PublicKeyPtr {
            if (cci::CPublicKeyHandle held = m_handle->KeyPair(index)->PublicKey())
                return std::make_shared<RealPublicKey>(held, m_changes);
            return nullptr;
        });
    }
    RUDEdi::PrivateKeyPtr PrivateKeyOf(int pair) override
    {
        const int index = CciPair(pair);
        return Guarded<RUDEdi::PrivateKeyPtr>([&]() -> RUDEdi::PrivateKeyPtr {
            if (cci::CPrivateKeyHandle held = m_handle->KeyPair(index)->PrivateKey())
                return std::make_shared<RealPrivateKey>(held, m_changes);
            return nullptr;
        });
    }
    void Delete() override
    {
        ++*m_changes;
        Guarded([&] { m_handle->Delete(); });
    }

private:
    cci::CContainerHandle m_handle;
    std::shared_ptr<std::uint64_t> m_changes;
};

// The zones to read: all four, or the public ones 1 and 3.
std::vector<int> Zones(bool privateReadable) { return privateReadable ? std::vector<int>{1, 2, 3, 4} : std::vector<int>{1, 3}; }

// Makes one Object per handle, in the order given, each sharing the same counter. Object needs a
// constructor taking a handle and the counter.
template <class Object, class Handle>
RUDEdi::Collection::Objects Wrap(const std::vector<Handle>& handles, const std::shared_ptr<std::uint64_t>& changes)
{
    RUDEdi::Collection::Objects objects;
    for (const Handle& handle : handles)
        objects.push_back(std::make_shared<Object>(handle, changes));
    return objects;
}

// The objects of every zone; with homeless set, only those that no key pair
// of any container refers to.
template <class Handle, class List, class Reference>
std::vector<Handle> Listed(cci::CCard& card, List list, Reference reference, bool homeless,
                           const std::vector<int>& zones)
{
    // Held until the function returns, so the container references and the zone lists are read
    // under one lock and can be compared with each other.
    cci::CCardLock lock(&card);
    // Stays empty unless homeless is set, and then the filter below lets each object through.
    // HasKeyPair is asked before KeyPair, so absent pairs are skipped.
    std::vector<Handle> referred;
    if (homeless)
        for (const cci::CContainerHandle& container : card.ContainerList())
            for (int index : {cci::kpExchange, cci::kpSignature})
                if (container->HasKeyPair(index))
                    if (Handle object = reference(*container->KeyPair(index)))
                        referred.push_back(object);
    // Collects zone by zone, in the order of zones. If a container's key pair refers to A and the
    // zones list A, B and C, a homeless listing gives B and C, a plain one all three.
    std::vector<Handle> found;
    for (int zone : zones)
        for (const Handle& object : (card.*list)(zone))
            if (std::find(referred.begin(), referred.end(), object) == referred.end())
                found.push_back(object);
    return found;
}

// Picks the wrapper and the card's list by the name of the kind. A name that matches no branch
// leaves the result empty, and no error is raised.
RUDEdi::Collection::Objects Load(const cci::CCardHandle& card, const QString& kind,
                                 const std::function<bool()>& privateReadable,
                                 const std::shared_ptr<std::uint64_t>& changes)
{
    RUDEdi::Collection::Objects objects;
    Guard(RUDEdi::kSource, true, nullptr, [&] {
        // Asked anew on each load, so a change in what may be read takes effect with the next
        // load.
        const std::vector<int> zones = Zones(privateReadable());
        const bool homeless = kind.startsWith("Homeless");
        // Cuts the eight letters of the prefix: "HomelessPublicKeys" becomes "PublicKeys" with
        // homeless set. Containers and data objects are compared by the full kind, so a prefixed
        // form of those two matches nothing.
        const QString base = homeless ? kind.mid(8) : kind;
        if (kind == "Containers")
            objects = Wrap<RealContainer>(card->ContainerList(), changes);
        else if (kind == "DataObjects") {
            // One lock covers the reading of the zones, as Listed does for the other kinds. Data
            // objects do not go through Listed because key pairs are not consulted for them.
            cci::CCardLock lock(card);
            std::vector<cci::CDataObjectHandle> found;
            for (int zone : zones)
                for (const cci::CDataObjectHandle& object : card->DataObjects(zone))
                    found.push_back(object);
            objects = Wrap<RealDataObj>(found, changes);
        } else if (base == "Certificates")
            objects = Wrap<RealCert>(Listed<cci::CCertificateHandle>(
                *card, &cci::CCard::Certificates, [](cci::CKeyPair& p) { return p.Certificate(); }, homeless, zones), changes);
        else if (base == "PublicKeys")
            objects = Wrap<RealPublicKey>(Listed<cci::CPublicKeyHandle>(
                *card, &cci::CCard::PublicKeys, [](cci::CKeyPair& p) { return p.PublicKey(); }, homeless, zones), changes);
        else if (base == "PrivateKeys")
            objects = Wrap<RealPrivateKey>(Listed<cci::CPrivateKeyHandle>(
                *card, &cci::CCard::PrivateKeys, [](cci::CKeyPair& p) { return p.PrivateKey(); }, homeless, zones), changes);
    });
    return objects;
}

} // namespace

std::function<RUDEdi::Collection::Objects()> RealLoader(cci::CCardHandle card, const QString& kind,
                                                        std::function<bool()> privateReadable,
                                                        std::shared_ptr<std::uint64_t> changes)
{
    // Captures copies, so the function can outlive the caller's string and keeps its own card
    // handle and share in the counter. Nothing is read from the card here; each call of the
    // returned function reads it afresh.
    return [card, kind, privateReadable, changes] { return Load(card, kind, privateReadable, changes); };
}

} // namespace cardobjects::detail
