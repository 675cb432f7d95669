// Store handles and certificate contexts.
//
// One lock guards every handle and context. A context belongs to at most one
// store; a context handed out keeps its store alive. Its position in the store is an ordinal that grows
// with each addition, so that enumeration goes on after the current context
// was deleted.
#include "Certificate.h"
#include "Folder.h"
#include "Internal.h"

#include "scu/OsException.h"
#include "win/errors.h"
#include "win/lasterror.h"
#include "win/text.h"

#include <cstring>
#include <map>
#include <memory>
#include <mutex>

namespace videvov::certstore {
namespace {

struct Store;

// The address of pub is the handle callers get, and pub points into data that certificate owns. A
// Context must therefore stay at one address and keep its certificate while the handle is in use.
struct Context {
    CERT_CONTEXT pub{};
    std::unique_ptr<Certificate> certificate;
    Properties properties;
    // Weak because the store owns its contexts through shared_ptr; a strong link back would form a
    // cycle that is never freed.
    std::weak_ptr<Store> store;
    // 0 until Insert sets it. Detach leaves it alone, so that Next can still go on from a deleted
    // context.
    std::uint64_t ordinal = 0;
    // Counts the references given out by Hand and not yet released; the store's own hold isn't
    // included.
    int references = 0;
};

struct Store {
    std::optional<Folder> folder; // none: a memory store
    bool readOnly = false;
    std::map<std::uint64_t, std::shared_ptr<Context>> contexts; // by ordinal
    // Starts at 1, so that 0 in Next means before the first context.
    std::uint64_t nextOrdinal = 1;
};

std::mutex g_lock;
// The strong hold on the store lets a context still reach its folder after CertCloseStore, for
// example to be deleted from it.
struct Handed {
    std::shared_ptr<Context> context;
    std::shared_ptr<Store> store;
};

// The open stores and handed-out contexts. Never destroyed: a holder of static
// storage may close its store or free its context while the program exits.
std::map<HCERTSTORE, std::shared_ptr<Store>>& Stores()
{
    static auto* stores = new std::map<HCERTSTORE, std::shared_ptr<Store>>;
    return *stores;
}

std::map<PCCERT_CONTEXT, Handed>& Contexts()
{
    static auto* contexts = new std::map<PCCERT_CONTEXT, Handed>;
    return *contexts;
}

// Exceptions inside become the last error and a failed result.
template <typename Result, typename Body>
Result Guarded(Result failed, Body body)
{
    try {
        // The mutex isn't recursive, so body must work with the helpers here and not call the
        // public functions, Property or CertificateOf, which lock it again.
        std::lock_guard<std::mutex> hold(g_lock);
        return body();
    } catch (const scu::OsException& error) {
        SetLastError(static_cast<DWORD>(error.Cause()));
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    }
    return failed;
}

std::shared_ptr<Store> StoreOf(HCERTSTORE handle)
{
    auto found = Stores().find(handle);
    if (found == Stores().end())
        Fail(ERROR_INVALID_HANDLE);
    return found->second;
}

// The handle is looked up and not dereferenced, so a bad one fails cleanly. A context has an entry
// only while it has references, even if a store still holds it.
std::shared_ptr<Context> ContextOf(PCCERT_CONTEXT handle)
{
    auto found = Contexts().find(handle);
    if (found == Contexts().end())
        Fail(ERROR_INVALID_PARAMETER);
    return found->second.context;
}

// A new reference for the caller.
PCCERT_CONTEXT Hand(const std::shared_ptr<Context>& context)
{
    ++context->references;
    // A context handed out again keeps the same pointer. The entry is written anew, so its hold
    // follows the context's present store; a detached context holds none.
    Contexts()[&context->pub] = {context, context->store.lock()};
    return &context->pub;
}

// Ignores an unknown handle. At zero the entry goes, and with it the hold on context and store. A
// context that is in no store is then destroyed, so callers that go on using it must have their
// own shared_ptr.
void Release(PCCERT_CONTEXT handle)
{
    auto found = Contexts().find(handle);
    if (found == Contexts().end())
        return;
    if (--found->second.context->references == 0)
        Contexts().erase(found);
}

std::shared_ptr<Context> MakeContext(std::unique_ptr<Certificate> certificate, Properties properties)
{
    auto context = std::make_shared<Context>();
    context->certificate = std::move(certificate);
    context->properties = std::move(properties);
    // The const_cast is needed because the public structure takes a plain BYTE pointer. It points
    // to the certificate's own bytes, which must not change while the context lives.
    scu::Blob& der = const_cast<scu::Blob&>(context->certificate->Der());
    context->pub = {X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()),
                    context->certificate->Info(), nullptr};
    return context;
}

std::unique_ptr<Certificate> ParseOrFail(const scu::Blob& der)
{
    auto certificate = Certificate::Parse(der);
    if (!certificate)
        Fail(CRYPT_E_ASN1_BADTAG);
    return certificate;
}

// Gives null while OpenSystem fills a store that isn't registered yet; Register sets hCertStore on
// those contexts later.
HCERTSTORE HandleOf(const std::shared_ptr<Store>& store)
{
    for (const auto& [handle, open] : Stores())
        if (open == store)
            return handle;
    return nullptr;
}

void Insert(const std::shared_ptr<Store>& store, const std::shared_ptr<Context>& context)
{
    context->store = store;
    context->ordinal = store->nextOrdinal++;
    context->pub.hCertStore = HandleOf(store);
    store->contexts[context->ordinal] = context;
}

// Changes memory only and leaves the folder to the caller; handles to the context stay valid. The
// caller must hold a shared_ptr of its own, since the erase may drop the last other one.
void Detach(const std::shared_ptr<Context>& context)
{
    if (auto store = context->store.lock())
        store->contexts.erase(context->ordinal);
    context->store.reset();
    context->pub.hCertStore = nullptr;
}

std::shared_ptr<Context> InMemory(const Store& store, const scu::Blob& hash)
{
    for (const auto& [ordinal, context] : store.contexts)
        if (context->certificate->Hash() == hash)
            return context;
    return nullptr;
}

// The store's certificate of that hash as the folder has it now (another
// process may have changed it), or null.
std::shared_ptr<Context> Current(const std::shared_ptr<Store>& store, const Certificate& certificate)
{
    // Brings memory in line with the folder: a context gone from the folder is detached, one in
    // both takes over the folder's properties, and one only in the folder is parsed and inserted.
    auto context = InMemory(*store, certificate.Hash());
    if (!store->folder)
        return context;
    auto stored = store->folder->Read(certificate.HashHex());
    if (!stored) {
        if (context)
            Detach(context);
        return nullptr;
    }
    if (context) {
        context->properties = std::move(stored->properties);
        return context;
    }
    auto added = MakeContext(ParseOrFail(stored->der), std::move(stored->properties));
    Insert(store, added);
    return added;
}

void CheckWritable(const Store& store)
{
    if (store.readOnly)
        Fail(E_ACCESSDENIED);
}

void Persist(const Context& context)
{
    if (auto store = context.store.lock(); store && store->folder)
        store->folder->WriteProperties(context.certificate->HashHex(), context.properties);
}

// Gives the context that is in the store afterwards, which may be the existing one. Otherwise a
// new context is made from source's bytes, because a context has room for just one store and
// ordinal.
std::shared_ptr<Context> Add(const std::shared_ptr<Store>& store, const Context& source, DWORD disposition)
{
    CheckWritable(*store);
    // Held from reading the folder to writing it, so that the decision about an existing copy
    // still holds when the write happens.
    std::optional<Folder::Lock> lock;
    if (store->folder)
        lock.emplace(*store->folder);
    auto existing = Current(store, *source.certificate);
    Properties properties = source.properties;
    switch (disposition) {
    case CERT_STORE_ADD_NEW:
        if (existing)
            Fail(CRYPT_E_EXISTS);
        break;
    case CERT_STORE_ADD_USE_EXISTING:
        if (existing) {
            // insert keeps values that are already there: if existing has properties 2 and 11 and
            // source has 11 and 20, existing keeps its own 11 and gains 20.
            existing->properties.insert(properties.begin(), properties.end());
            Persist(*existing);
            return existing;
        }
        break;
    case CERT_STORE_ADD_REPLACE_EXISTING_INHERIT_PROPERTIES:
        // The same insert with the roles swapped: source's values win, and the old copy fills in
        // what is missing.
        if (existing)
            properties.insert(existing->properties.begin(), existing->properties.end());
        break;
    case CERT_STORE_ADD_REPLACE_EXISTING:
    case CERT_STORE_ADD_ALWAYS:
        break;
    default:
        Fail(ERROR_INVALID_PARAMETER);
    }
    if (existing)
        Detach(existing);
    auto added = MakeContext(ParseOrFail(source.certificate->Der()), std::move(properties));
    // Written before Insert, so that a failed write doesn't leave a new context in memory that the
    // folder lacks.
    if (store->folder)
        store->folder->Write({added->certificate->HashHex(), added->certificate->Der(), added->properties});
    Insert(store, added);
    return added;
}

bool SystemStoreName(const std::string& name)
{
    for (const char* known : {"My", "Root", "CA", "AddressBook", "Trust", "Disallowed",
                              "TrustedPeople", "TrustedPublisher"})
        if (win::EqualNoCase(name, known))
            return true;
    return false;
}

std::shared_ptr<Store> OpenSystem(const std::string& name, DWORD flags)
{
    DWORD location = flags & CERT_SYSTEM_STORE_LOCATION_MASK;
    if (location != CERT_SYSTEM_STORE_CURRENT_USER && location != CERT_SYSTEM_STORE_LOCAL_MACHINE)
        Fail(ERROR_INVALID_PARAMETER);
    auto store = std::make_shared<Store>();
    store->folder.emplace(name, location == CERT_SYSTEM_STORE_LOCAL_MACHINE);
    store->readOnly = (flags & CERT_STORE_READONLY_FLAG) != 0;
    // A well-known name counts as existing even without a folder, so it opens with
    // CERT_STORE_OPEN_EXISTING_FLAG and fails with CERT_STORE_CREATE_NEW_FLAG.
    bool exists = store->folder->Exists() || SystemStoreName(name);
    if ((flags & CERT_STORE_OPEN_EXISTING_FLAG) && !exists)
        Fail(ERROR_FILE_NOT_FOUND);
    if ((flags & CERT_STORE_CREATE_NEW_FLAG) && exists)
        Fail(ERROR_FILE_EXISTS);
    // A stored certificate that doesn't parse is skipped, so that one bad entry doesn't keep the
    // store from opening.
    for (auto& stored : store->folder->LoadAll())
        if (auto certificate = Certificate::Parse(stored.der))
            Insert(store, MakeContext(std::move(certificate), std::move(stored.properties)));
    return store;
}

HCERTSTORE Register(const std::shared_ptr<Store>& store)
{
    // The store's address serves as its handle; the map entry keeps it alive until CertCloseStore.
    HCERTSTORE handle = store.get();
    Stores()[handle] = store;
    for (auto& [ordinal, context] : store->contexts)
        context->pub.hCertStore = handle;
    return handle;
}

bool Matches(const Context& context, DWORD findType, const void* para)
{
    const Certificate& certificate = *context.certificate;
    switch (findType) {
    case CERT_FIND_ANY:
        return true;
    case CERT_FIND_SHA1_HASH: {
        auto* hash = static_cast<const CRYPT_HASH_BLOB*>(para);
        return certificate.Hash() == scu::Blob(hash->pbData, hash->cbData);
    }
    case CERT_FIND_SUBJECT_NAME: {
        auto* name = static_cast<const CERT_NAME_BLOB*>(para);
        const CERT_NAME_BLOB& subject = certificate.Info()->Subject;
        // Compares the encoded names byte for byte, so names that read the same but are encoded
        // differently don't match. The length check comes first to keep memcmp within both.
        return subject.cbData == name->cbData &&
               std::memcmp(subject.pbData, name->pbData, name->cbData) == 0;
    }
    case CERT_FIND_SUBJECT_STR_W: {
        std::string wanted = win::FoldCase(win::ToNarrow(static_cast<LPCWSTR>(para)));
        // Finds the text anywhere in the subject's simple name, without regard to case: "exam"
        // matches "My Example".
        return win::FoldCase(win::ToNarrow(certificate.SimpleName(false))).find(wanted) !=
               std::string::npos;
    }
    default:
        Fail(ERROR_INVALID_PARAMETER);
    }
}

PCCERT_CONTEXT Next(HCERTSTORE handle, PCCERT_CONTEXT previous, DWORD findType, const void* para)
{
    auto store = StoreOf(handle);
    if ((findType == CERT_FIND_SHA1_HASH || findType == CERT_FIND_SUBJECT_NAME ||
         findType == CERT_FIND_SUBJECT_STR_W) && !para)
        Fail(ERROR_INVALID_PARAMETER);
    std::uint64_t after = 0;
    if (previous) {
        // The ordinal is read before Release, which may destroy the context. upper_bound needs
        // only the number, not the entry: with 1, 2 and 4 left and previous at 3, the search goes
        // on at 4.
        after = ContextOf(previous)->ordinal;
        Release(previous);
    }
    for (auto it = store->contexts.upper_bound(after); it != store->contexts.end(); ++it)
        if (Matches(*it->second, findType, para))
            return Hand(it->second);
    // The end of the store is reported as an error too; by then the reference to previous has been
    // used up.
    Fail(CRYPT_E_NOT_FOUND);
}

} // namespace

} // namespace videvov::certstore

using namespace videvov::certstore;

HCERTSTORE CertOpenStore(LPCSTR storeProvider, DWORD /*encodingType*/, HCRYPTPROV_LEGACY /*provider*/,
                         DWORD flags, const void* para)
{
    return Guarded<HCERTSTORE>(nullptr, [&]() -> HCERTSTORE {
        // Provider ids are small numbers in pointer form, so they are compared as pointers and not
        // as text. A memory store needs no para, so it comes before that check.
        if (storeProvider == CERT_STORE_PROV_MEMORY)
            return Register(std::make_shared<Store>());
        if (!para)
            Fail(ERROR_INVALID_PARAMETER);
        if (storeProvider == CERT_STORE_PROV_SYSTEM_A)
            return Register(OpenSystem(static_cast<LPCSTR>(para), flags));
        if (storeProvider == CERT_STORE_PROV_SYSTEM_W)
            return Register(OpenSystem(win::ToNarrow(static_cast<LPCWSTR>(para)), flags));
        Fail(ERROR_FILE_NOT_FOUND);
    });
}

HCERTSTORE CertOpenSystemStoreA(HCRYPTPROV_LEGACY provider, LPCSTR storeName)
{
    return CertOpenStore(CERT_STORE_PROV_SYSTEM_A, X509_ASN_ENCODING, provider,
                         CERT_SYSTEM_STORE_CURRENT_USER, storeName);
}

HCERTSTORE CertOpenSystemStoreW(HCRYPTPROV_LEGACY provider, LPCWSTR storeName)
{
    return CertOpenStore(CERT_STORE_PROV_SYSTEM_W, X509_ASN_ENCODING, provider,
                         CERT_SYSTEM_STORE_CURRENT_USER, storeName);
}

BOOL CertEnumSystemStore(DWORD flags, void* locationPara, void* arg, PFN_CERT_ENUM_SYSTEM_STORE callback)
{
    return Guarded<BOOL>(FALSE, [&] {
        DWORD location = flags & CERT_SYSTEM_STORE_LOCATION_MASK;
        if (!callback || locationPara ||
            (location != CERT_SYSTEM_STORE_CURRENT_USER && location != CERT_SYSTEM_STORE_LOCAL_MACHINE))
            Fail(ERROR_INVALID_PARAMETER);
        // The well-known names are reported with or without a folder. Folders with those names are
        // left out below, so that they aren't reported twice.
        std::vector<std::string> names = {"My", "Root", "CA", "AddressBook", "Trust", "Disallowed",
                                          "TrustedPeople", "TrustedPublisher"};
        for (const std::string& folder : Folder::ListStores(location == CERT_SYSTEM_STORE_LOCAL_MACHINE))
            if (!SystemStoreName(folder))
                names.push_back(folder);
        for (const std::string& name : names) {
            std::u16string wide = win::ToWide(name);
            // A callback that returns false ends the enumeration with FALSE, and no last error is
            // set here.
            if (!callback(wide.c_str(), flags, nullptr, nullptr, arg))
                return FALSE;
        }
        return TRUE;
    });
}

// Contexts handed out keep the store's certificates usable after the close.
BOOL CertCloseStore(HCERTSTORE store, DWORD /*flags*/)
{
    if (!store)
        return TRUE;
    return Guarded<BOOL>(FALSE, [&] {
        StoreOf(store);
        Stores().erase(store);
        return TRUE;
    });
}

PCCERT_CONTEXT CertCreateCertificateContext(DWORD encodingType, const BYTE* encoded, DWORD encodedLength)
{
    return Guarded<PCCERT_CONTEXT>(nullptr, [&] {
        if ((encodingType & X509_ASN_ENCODING) == 0 || !encoded)
            Fail(E_INVALIDARG);
        // The context belongs to no store, so freeing its last reference destroys it.
        return Hand(MakeContext(ParseOrFail(scu::Blob(encoded, encodedLength)), {}));
    });
}

PCCERT_CONTEXT CertDuplicateCertificateContext(PCCERT_CONTEXT context)
{
    if (!context)
        return nullptr;
    return Guarded<PCCERT_CONTEXT>(nullptr, [&] { return Hand(ContextOf(context)); });
}

BOOL CertFreeCertificateContext(PCCERT_CONTEXT context)
{
    if (!context)
        return TRUE;
    return Guarded<BOOL>(FALSE, [&] {
        // Release ignores unknown handles; this lookup is what makes one fail with
        // ERROR_INVALID_PARAMETER.
        ContextOf(context);
        Release(context);
        return TRUE;
    });
}

PCCERT_CONTEXT CertEnumCertificatesInStore(HCERTSTORE store, PCCERT_CONTEXT previous)
{
    return Guarded<PCCERT_CONTEXT>(nullptr, [&] { return Next(store, previous, CERT_FIND_ANY, nullptr); });
}

PCCERT_CONTEXT CertFindCertificateInStore(HCERTSTORE store, DWORD /*encodingType*/, DWORD /*findFlags*/,
                                          DWORD findType, const void* findPara, PCCERT_CONTEXT previous)
{
    return Guarded<PCCERT_CONTEXT>(nullptr, [&] { return Next(store, previous, findType, findPara); });
}

BOOL CertAddCertificateContextToStore(HCERTSTORE store, PCCERT_CONTEXT context, DWORD disposition,
                                      PCCERT_CONTEXT* storeContext)
{
    if (storeContext)
        *storeContext = nullptr;
    return Guarded<BOOL>(FALSE, [&] {
        auto added = Add(StoreOf(store), *ContextOf(context), disposition);
        if (storeContext)
            *storeContext = Hand(added);
        return TRUE;
    });
}

BOOL CertAddEncodedCertificateToStore(HCERTSTORE store, DWORD encodingType, const BYTE* encoded,
                                      DWORD encodedLength, DWORD disposition, PCCERT_CONTEXT* storeContext)
{
    // Not wrapped in Guarded, since each of these calls takes the lock itself. The temporary
    // context can be freed even after a successful add, because Add doesn't put it in the store.
    PCCERT_CONTEXT context = CertCreateCertificateContext(encodingType, encoded, encodedLength);
    if (!context) {
        if (storeContext)
            *storeContext = nullptr;
        return FALSE;
    }
    BOOL added = CertAddCertificateContextToStore(store, context, disposition, storeContext);
    // Saved so that the caller sees the error from the add, whatever the free does to it.
    DWORD error = GetLastError();
    CertFreeCertificateContext(context);
    SetLastError(error);
    return added;
}

BOOL CertDeleteCertificateFromStore(PCCERT_CONTEXT context)
{
    return Guarded<BOOL>(FALSE, [&] {
        // Keeps the context alive past Release, which uses up the caller's reference even if the
        // deletion fails further down. The store is taken before Release for the same reason.
        auto held = ContextOf(context);
        auto store = held->store.lock();
        Release(context);
        if (!store)
            Fail(E_INVALIDARG);
        CheckWritable(*store);
        if (store->folder) {
            Folder::Lock lock(*store->folder);
            // The folder comes first: if the removal throws, the context stays in the store in
            // memory.
            store->folder->Remove(held->certificate->HashHex());
        }
        Detach(held);
        return TRUE;
    });
}

BOOL CertSetCertificateContextProperty(PCCERT_CONTEXT context, DWORD propertyId, DWORD /*flags*/,
                                       const void* data)
{
    return Guarded<BOOL>(FALSE, [&] {
        auto held = ContextOf(context);
        // The hash is taken from the certificate when it is asked for, so it can't be set.
        if (propertyId == 0 || propertyId == CERT_SHA1_HASH_PROP_ID)
            Fail(E_INVALIDARG);
        auto store = held->store.lock();
        if (store)
            CheckWritable(*store);
        // Stays empty when data is null, which makes change remove the property; removing one that
        // isn't there also succeeds.
        std::optional<scu::Blob> value;
        if (data && propertyId == CERT_KEY_PROV_INFO_PROP_ID) {
            // This structure has pointers into the caller's memory, so it is flattened to be kept;
            // other properties arrive as a CRYPT_DATA_BLOB.
            value = EncodeKeyProvInfo(*static_cast<const CRYPT_KEY_PROV_INFO*>(data));
        } else if (data) {
            auto* blob = static_cast<const CRYPT_DATA_BLOB*>(data);
            value = scu::Blob(blob->pbData, blob->cbData);
        }
        auto change = [&](Properties& properties) {
            if (value)
                properties[propertyId] = *value;
            else
                properties.erase(propertyId);
        };
        if (store && store->folder) {
            // Read, change and write under the lock, so that another process's
            // change to another property stays.
            Folder& folder = *store->folder;
            Folder::Lock lock(folder);
            auto stored = folder.Read(held->certificate->HashHex());
            if (!stored)
                Fail(CRYPT_E_NOT_FOUND);
            change(stored->properties);
            folder.WriteProperties(stored->hash, stored->properties);
            // Follows the write, so a failed write leaves the context as it was. It also brings in
            // changes that other processes made to its other properties.
            held->properties = std::move(stored->properties);
        } else {
            change(held->properties);
        }
        return TRUE;
    });
}

BOOL CertGetCertificateContextProperty(PCCERT_CONTEXT context, DWORD propertyId, void* data,
                                       DWORD* dataLength)
{
    return Guarded<BOOL>(FALSE, [&] {
        auto held = ContextOf(context);
        if (!dataLength)
            Fail(E_INVALIDARG);
        // The stored bytes are rebuilt into a structure whose pointers lead into the caller's
        // buffer, so a plain copy wouldn't do.
        if (propertyId == CERT_KEY_PROV_INFO_PROP_ID) {
            auto found = held->properties.find(propertyId);
            if (found == held->properties.end())
                Fail(CRYPT_E_NOT_FOUND);
            return DecodeKeyProvInfo(found->second, data, dataLength) ? TRUE : FALSE;
        }
        scu::Blob value;
        if (propertyId == CERT_SHA1_HASH_PROP_ID) {
            value = held->certificate->Hash();
        } else {
            auto found = held->properties.find(propertyId);
            if (found == held->properties.end())
                Fail(CRYPT_E_NOT_FOUND);
            value = found->second;
        }
        return CopyOut(value.data(), static_cast<DWORD>(value.size()), data, dataLength) ? TRUE : FALSE;
    });
}

namespace videvov::certstore {

// Gives a copy, which stays good once the lock is released. An unknown context throws, so callers
// need a handler such as GuardedBool.
std::optional<scu::Blob> Property(PCCERT_CONTEXT context, DWORD propertyId)
{
    std::lock_guard<std::mutex> hold(g_lock);
    auto held = ContextOf(context);
    auto value = held->properties.find(propertyId);
    if (value == held->properties.end())
        return std::nullopt;
    return value->second;
}

// The pointer outlives the lock but not the context, so the caller must keep its reference while
// using it.
const Certificate* CertificateOf(PCCERT_CONTEXT context)
{
    std::lock_guard<std::mutex> hold(g_lock);
    return ContextOf(context)->certificate.get();
}

} // namespace videvov::certstore
