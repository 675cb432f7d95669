// A card format in memory for the tests of the card library's base classes:
// containers with two key pairs, certificates and keys, each object a view
// of a record of the card, and a log of the calls the base classes make.
#pragma once

#include "cci/Card.h"
#include "cci/CardLock.h"
#include "cci/Certificate.h"
#include "cci/Container.h"
#include "cci/DataObject.h"
#include "cci/Errors.h"
#include "cci/KeyPair.h"
#include "cci/Pin.h"
#include "cci/PrivateKey.h"
#include "cci/PublicKey.h"
#include "cci/SecretKey.h"

#include <map>
#include <string>
#include <vector>

namespace mock {

// An object's record number; 0 refers to nothing.
using Id = int;

// The links of one key pair, held as record numbers into the card's maps. A 0 means that the pair
// has no such object; the numbering starts at 1 so that 0 never names a record.
struct PairRecord {
    Id certificate = 0;
    Id privateKey = 0;
    Id publicKey = 0;
    bool flag = false;
};

// The two key pairs are part of the container's record and vanish with it; the certificates and
// keys they name have records of their own in the card.
struct ContainerRecord {
    int zone = 1;
    PairRecord pairs[2];
};

// The maps stand for the contents of the card and are public, so a test can prepare and inspect
// them directly. The objects handed out are views that hold a record number and go back to these
// maps. Operations the mock does not model either throw a library exception or return a fixed
// value.
class Card : public cci::CCard {
public:
    explicit Card(std::string reader = "Mock Reader",
                  std::unique_ptr<iop::CSmartCard> smartCard = nullptr)
        : CCard(std::move(reader), std::move(smartCard))
    {
    }

    // The card's records.
    std::map<Id, ContainerRecord> containers;
    std::map<Id, int> certificates; // id -> zone
    std::map<Id, int> privateKeys;
    std::map<Id, int> publicKeys;
    // 0 means that no default container is set.
    Id defaultContainer = 0;
    // "OnFirstLock", "DoDelete certificate 3", ...
    std::vector<std::string> log;
    // Set by a test to make OnFirstLock throw.
    bool failFirstLock = false;

    // The zone is given and the two pairs start out empty, with their numbers at 0.
    Id AddContainer(int zone) { return Add(containers, ContainerRecord{zone}); }
    Id AddCertificate(int zone) { return Add(certificates, zone); }
    Id AddPrivateKey(int zone) { return Add(privateKeys, zone); }
    Id AddPublicKey(int zone) { return Add(publicKeys, zone); }
    // An unknown container throws std::out_of_range, but the index is not checked and must be 0 or
    // 1. The reference stays good until that container's record is erased.
    PairRecord& Pair(Id container, int index) { return containers.at(container).pairs[index]; }

    void Note(const std::string& what) { log.push_back(what); }

    // The object factory.
    cci::CCertificate* MakeCertificate(int zone) override;
    // The factory methods are defined further down, where the view classes they create are
    // complete.
    cci::CContainer* MakeContainer(int zone) override;
    cci::CDataObject* MakeDataObject(int zone) override;
    cci::CKeyPair* MakeKeyPair(const cci::CContainerHandle& container, int index) override;
    cci::CPrivateKey* MakePrivateKey(int zone) override;
    cci::CPublicKey* MakePublicKey(int zone) override;

    void Erase() override {}
    // The call is logged before the exception, so a failed first lock leaves its entry in the log
    // as well.
    void OnFirstLock() override
    {
        Note("OnFirstLock");
        if (failFirstLock)
            throw cci::Exception(cci::ccNotSupported);
    }
    void OnLastUnlock() override { Note("OnLastUnlock"); }
    cci::CPinHandle Pin(int) override { throw cci::Exception(cci::ccBadIndex); }
    void Logout() override {}
    cci::CContainerHandle DefaultContainer() override;
    void SetDefaultContainer(const cci::CContainerHandle& container) override;
    std::string Label() override { return "mock"; }
    void SetLabel(const std::string&) override { throw cci::Exception(cci::ccReadOnly); }
    scu::Blob GenerateRandom(std::size_t) override { throw cci::Exception(cci::ccNotSupported); }
    cci::CSecretKeyHandle ImportSecretKey(const cci::CRsaPublicKeyValue&) override
    {
        throw cci::Exception(cci::ccNotSupported);
    }
    cci::CSecretKeyHandle GenerateSecretKey(int) override
    {
        throw cci::Exception(cci::ccNotSupported);
    }
    std::uint32_t FreeSpace(int) override { return 0; }
    // This list and those for data objects and keys stay empty even when the maps hold such
    // records; Containers is the one that reads its map.
    std::vector<cci::CCertificateHandle> Certificates(int) override { return {}; }
    std::vector<cci::CContainerHandle> Containers(int zone) override;
    std::vector<cci::CDataObjectHandle> DataObjects(int) override { return {}; }
    std::vector<cci::CPrivateKeyHandle> PrivateKeys(int) override { return {}; }
    std::vector<cci::CPublicKeyHandle> PublicKeys(int) override { return {}; }
    std::uint32_t KeySlotCount(int) override { return 0; }
    std::uint32_t TotalSpace(int) override { return 0; }
    bool IsOperationSupported(int) override { return false; }
    bool IsKeyOperationSupported(int, int) override { return false; }
    bool IsCapiEnabled() override { return false; }
    bool IsWriteProtected() override { return false; }
    // The single yes-or-no query on the card that answers true.
    bool IsPkcs11Enabled() override { return true; }
    bool HeaderFlag2() override { return false; }
    bool ChangesNeedLogin() override { return false; }
    bool IsKeyGenerationEnabled() override { return false; }
    std::uint8_t FormatVersion() override { return 1; }
    void Initialize() override { Note("Initialize"); }

private:
    // The maps share one counter, so a number is unique across kinds: a container added first gets
    // 1 and a certificate added next gets 2. Numbers are not reused after an erase, so an old view
    // can't come to mean a new record.
    template <class Map, class Record>
    Id Add(Map& map, const Record& record)
    {
        map[m_nextId] = record;
        return m_nextId++;
    }

    Id m_nextId = 1;
};

// The cast is unchecked: the object must be bound to a mock Card.
inline Card& CardOf(const cci::CCardBinding& object)
{
    return static_cast<Card&>(*object.CardHandle());
}

class Container : public cci::CContainer {
public:
    // The record must exist already, since at() throws for an unknown number. The zone is read
    // once, here, and passed to the base class.
    Container(const cci::CCardHandle& card, Id id)
        : CContainer(card, static_cast<Card&>(*card).containers.at(id).zone), id(id)
    {
    }

    std::string Name() override { return "container " + std::to_string(id); }
    void SetName(const std::string&) override { throw cci::Exception(cci::ccReadOnly); }
    // Erases the container's own record and nothing else. The certificates and keys named in its
    // pairs keep their records until their own DoDelete runs. From here on, a key pair of this
    // container throws when it looks for its record.
    void DoDelete() override
    {
        CardOf(*this).Note("DoDelete container " + std::to_string(id));
        CardOf(*this).containers.erase(id);
    }
    // Views are created anew on request, so two different objects can stand for one container; the
    // record number decides. The other object must come from this mock, as the cast is unchecked.
    bool IsEqual(cci::CContainer& other) override
    {
        return id == static_cast<Container&>(other).id;
    }

    const Id id;
};

// A key pair sees the container's record as it is at each call.
class KeyPair : public cci::CKeyPair {
public:
    KeyPair(const cci::CCardHandle& card, const cci::CContainerHandle& container, int index)
        : CKeyPair(card, container, index)
    {
    }

    bool Flag() override { return Record().flag; }
    void SetFlag(bool flag) override { Record().flag = flag; }
    cci::CCertificateHandle Certificate() override;
    void SetCertificate(const cci::CCertificateHandle& certificate) override;
    cci::CPrivateKeyHandle PrivateKey() override;
    void SetPrivateKey(const cci::CPrivateKeyHandle& key) override;
    cci::CPublicKeyHandle PublicKey() override;
    void SetPublicKey(const cci::CPublicKeyHandle& key) override;
    // The index is compared first, then the containers by value, so pairs reached through
    // different container views can still be equal.
    bool IsEqual(cci::CKeyPair& other) override
    {
        return Index() == other.Index() && *Container() == *other.Container();
    }

private:
    // The record is looked up on each call and not kept, so a change made through one view is seen
    // by another. The class name needs its mock:: prefix because inside this class Container means
    // the inherited method.
    PairRecord& Record()
    {
        return CardOf(*this).Pair(static_cast<mock::Container&>(*Container()).id, Index());
    }
};

// The part of every certificate and key view: its record number, and the
// base operations' calls in the card's log.
template <class Base>
class Object : public Base {
public:
    // The records are one of the card's own maps, held by reference, so the view must not outlive
    // the card. The kind is kept as a bare pointer and has to be a string that lasts, such as the
    // literals passed below.
    Object(const cci::CCardHandle& card, const char* kind, std::map<Id, int>& records, Id id)
        : Base(card, records.at(id)), id(id), m_kind(kind), m_records(records)
    {
    }

    // Logs the deletion, then erases the record. A key pair that names this number is not touched
    // and would still refer to it, so its link has to be cleared through the pair's setter.
    void DoDelete() override
    {
        CardOf(*this).Note(std::string("DoDelete ") + m_kind + " " + std::to_string(id));
        m_records.erase(id);
    }
    // The comparison leaves a log entry, which lets a test see whether the base class came down to
    // comparing records at all.
    bool IsEqual(Base& other) override
    {
        CardOf(*this).Note(std::string("IsEqual ") + m_kind);
        return id == static_cast<Object&>(other).id;
    }
    // Records that a locked wrapper reached the format under the card lock.
    void NoteLocked(const char* operation)
    {
        CardOf(*this).Note(std::string(operation) +
                           (CardOf(*this).LockCount() ? " locked" : " unlocked"));
    }

    const Id id;

private:
    const char* m_kind;
    std::map<Id, int>& m_records;
};

// Just the record number, the zone and the deletion are real here. The attributes are fixed
// answers, and their setters drop what they are given, so a value that was set can't be read back.
class Certificate : public Object<cci::CCertificate> {
public:
    Certificate(const cci::CCardHandle& card, Id id)
        : Object(card, "certificate", static_cast<Card&>(*card).certificates, id)
    {
    }

    scu::Blob ID() override { return {}; }
    void SetID(const scu::Blob&) override {}
    scu::Blob Issuer() override { return {}; }
    void SetIssuer(const scu::Blob&) override {}
    std::string Label() override { return {}; }
    void SetLabel(const std::string&) override {}
    scu::Blob Subject() override { return {}; }
    void SetSubject(const scu::Blob&) override {}
    bool Modifiable() override { return true; }
    void SetModifiable(bool) override {}
    scu::Blob SerialNumber() override { return {}; }
    void SetSerialNumber(const scu::Blob&) override {}
};

// As with the certificate, the attributes are stubs. The two key value operations do no more than
// log whether the card was locked.
class PublicKey : public Object<cci::CPublicKey> {
public:
    PublicKey(const cci::CCardHandle& card, Id id)
        : Object(card, "public key", static_cast<Card&>(*card).publicKeys, id)
    {
    }

    bool NativeFlag() override { return false; }
    void SetNativeFlag(bool) override {}
    bool Derive() override { return false; }
    void SetDerive(bool) override {}
    scu::Blob ID() override { return {}; }
    void SetID(const scu::Blob&) override {}
    cci::Date EndDate() override { return {}; }
    void SetEndDate(const cci::Date&) override {}
    bool Encrypt() override { return false; }
    void SetEncrypt(bool) override {}
    std::string Label() override { return {}; }
    void SetLabel(const std::string&) override {}
    bool Local() override { return false; }
    void SetLocal(bool) override {}
    bool Modifiable() override { return true; }
    void SetModifiable(bool) override {}
    cci::Date StartDate() override { return {}; }
    void SetStartDate(const cci::Date&) override {}
    scu::Blob Subject() override { return {}; }
    void SetSubject(const scu::Blob&) override {}
    bool Verify() override { return false; }
    void SetVerify(bool) override {}
    bool VerifyRec() override { return false; }
    void SetVerifyRec(bool) override {}
    bool Wrap() override { return false; }
    void SetWrap(bool) override {}
    // The value is discarded, and DoKeyValue returns an empty one whatever was set before.
    void DoSetKeyValue(const cci::CRsaPublicKeyValue&) override { NoteLocked("DoSetKeyValue"); }
    cci::CRsaPublicKeyValue DoKeyValue() override
    {
        NoteLocked("DoKeyValue");
        return {};
    }
};

// A stub in the same way: there is no key material behind it, so signing, decrypting and
// generating return empty results and leave no log entry. Setting or reading the key value and
// unwrapping a key do leave one, together with the lock state.
class PrivateKey : public Object<cci::CPrivateKey> {
public:
    PrivateKey(const cci::CCardHandle& card, Id id)
        : Object(card, "private key", static_cast<Card&>(*card).privateKeys, id)
    {
    }

    scu::Blob GenerateKeyPair(int, const scu::Blob&) override { return {}; }
    bool UserConsent() override { return false; }
    void SetUserConsent(bool) override {}
    bool Decrypt() override { return false; }
    void SetDecrypt(bool) override {}
    scu::SecureBytes DoDecrypt(const scu::Blob&) override { return {}; }
    bool Derive() override { return false; }
    void SetDerive(bool) override {}
    cci::Date EndDate() override { return {}; }
    void SetEndDate(const cci::Date&) override {}
    bool Extractable() override { return false; }
    void SetExtractable(bool) override {}
    scu::Blob ID() override { return {}; }
    void SetID(const scu::Blob&) override {}
    scu::SecureBytes RawOperation(const scu::Blob&) override { return {}; }
    std::string Label() override { return {}; }
    void SetLabel(const std::string&) override {}
    bool Local() override { return false; }
    void SetLocal(bool) override {}
    bool Modifiable() override { return true; }
    void SetModifiable(bool) override {}
    bool NeverExtractable() override { return false; }
    void SetNeverExtractable(bool) override {}
    bool WasReadable() override { return false; }
    void SetWasReadable(bool) override {}
    bool Readable() override { return false; }
    void SetReadable(bool) override {}
    bool Sign() override { return false; }
    void SetSign(bool) override {}
    scu::Blob DoSign(const scu::Blob&) override { return {}; }
    bool SignRec() override { return false; }
    void SetSignRec(bool) override {}
    cci::Date StartDate() override { return {}; }
    void SetStartDate(const cci::Date&) override {}
    scu::Blob Subject() override { return {}; }
    void SetSubject(const scu::Blob&) override {}
    bool Unwrap() override { return false; }
    void SetUnwrap(bool) override {}
    // The key claims to need the user's login, yet KeyPin below throws, because this card has no
    // PIN at any index.
    int AccessType() override { return cci::atUserLogin; }
    void SetAccessType(int) override {}
    cci::CPinHandle KeyPin() override { throw cci::Exception(cci::ccBadIndex); }
    // A fixed length, independent of the key value a test may have set.
    std::uint32_t ModulusLength() override { return 128; }
    void DoSetKeyValue(const cci::CRsaPrivateKeyValue&) override { NoteLocked("DoSetKeyValue"); }
    void DoUnwrapKey(const scu::Blob&, int, const cci::CSecretKeyHandle&, int,
                     const scu::Blob&) override
    {
        NoteLocked("DoUnwrapKey");
    }
    cci::CRsaPrivateKeyValue DoKeyValue() override
    {
        NoteLocked("DoKeyValue");
        return {};
    }
};

// Creates the record first and then a view of it, because the view's constructor looks the number
// up. The caller gets a bare pointer and is expected to put it in a handle.
inline cci::CCertificate* Card::MakeCertificate(int zone)
{
    return new Certificate(cci::CCardHandle(this), AddCertificate(zone));
}

inline cci::CContainer* Card::MakeContainer(int zone)
{
    return new Container(cci::CCardHandle(this), AddContainer(zone));
}

inline cci::CDataObject* Card::MakeDataObject(int) { throw cci::Exception(cci::ccNotSupported); }

// No record is added: the pair already exists inside the container's record, and the view just
// selects it by index.
inline cci::CKeyPair* Card::MakeKeyPair(const cci::CContainerHandle& container, int index)
{
    return new KeyPair(cci::CCardHandle(this), container, index);
}

inline cci::CPrivateKey* Card::MakePrivateKey(int zone)
{
    return new PrivateKey(cci::CCardHandle(this), AddPrivateKey(zone));
}

inline cci::CPublicKey* Card::MakePublicKey(int zone)
{
    return new PublicKey(cci::CCardHandle(this), AddPublicKey(zone));
}

// The map is sorted by number, so containers come in the order they were added. With zones 1, 2
// and 1 under the numbers 1, 2 and 3, Containers(1) gives 1 and 3. The views are new on each call,
// so compare them by value and not by pointer.
inline std::vector<cci::CContainerHandle> Card::Containers(int zone)
{
    std::vector<cci::CContainerHandle> list;
    for (const auto& [id, record] : containers)
        if (record.zone == zone)
            list.push_back(new Container(cci::CCardHandle(this), id));
    return list;
}

// Gives an empty handle when none is set. Otherwise the number must still have a record, because
// the Container constructor throws for one that was erased.
inline cci::CContainerHandle Card::DefaultContainer()
{
    if (!defaultContainer)
        return {};
    return new Container(cci::CCardHandle(this), defaultContainer);
}

// An empty handle clears the default, which is logged as "SetDefaultContainer 0".
inline void Card::SetDefaultContainer(const cci::CContainerHandle& container)
{
    defaultContainer = container ? static_cast<Container&>(*container).id : 0;
    Note("SetDefaultContainer " + std::to_string(defaultContainer));
}

// Returns a new view on each call, or an empty handle for number 0. If the number's record has
// been erased, the view's constructor throws.
inline cci::CCertificateHandle KeyPair::Certificate()
{
    Id id = Record().certificate;
    return id ? new mock::Certificate(CardHandle(), id) : nullptr;
}

// Stores the number alone, or 0 for an empty handle. The certificate that was linked before keeps
// its record on the card.
inline void KeyPair::SetCertificate(const cci::CCertificateHandle& certificate)
{
    Record().certificate = certificate ? static_cast<mock::Certificate&>(*certificate).id : 0;
}

// The mock:: prefix is needed because PrivateKey alone names this method inside the class.
inline cci::CPrivateKeyHandle KeyPair::PrivateKey()
{
    Id id = Record().privateKey;
    return id ? new mock::PrivateKey(CardHandle(), id) : nullptr;
}

// The key must be a mock key of the same card: its number is taken over without a check and would
// mean something else on another card.
inline void KeyPair::SetPrivateKey(const cci::CPrivateKeyHandle& key)
{
    Record().privateKey = key ? static_cast<mock::PrivateKey&>(*key).id : 0;
}

inline cci::CPublicKeyHandle KeyPair::PublicKey()
{
    Id id = Record().publicKey;
    return id ? new mock::PublicKey(CardHandle(), id) : nullptr;
}

// Unlinking with an empty handle leaves the public key's record in place, as for the other two
// links.
inline void KeyPair::SetPublicKey(const cci::CPublicKeyHandle& key)
{
    Record().publicKey = key ? static_cast<mock::PublicKey&>(*key).id : 0;
}

} // namespace mock
