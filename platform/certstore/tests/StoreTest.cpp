/*
 * Exercises certificate stores through their whole life: opening, adding, finding, enumerating,
 * deleting, and reading back through a second handle. Most tests open a system store with
 * OpenUserStore, add certificates with AddNamed and compare the friendly names that Names
 * collects, so a friendly name serves as the label that shows which copy survived. Saved stores
 * live in folders under the test root, and reopening one checks what was written there. The later
 * tests add access rights, other processes and impersonated users. Contexts are raw pointers here,
 * so the tests must follow which calls free the context they are given.
 */
#include "MakeCertificate.h"

#include "certstore/certstore.h"
#include "testing/root.h"
#include "win/errors.h"
#include "win/lasterror.h"
#include "win/token.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using videvov::certstore::testing::MakeEndEntity;

namespace {

// unique_ptr skips the deleter for null, so a store that failed to open is never passed to
// CertCloseStore.
struct StoreCloser {
    void operator()(void* store) const { CertCloseStore(store, 0); }
};
using StorePtr = std::unique_ptr<void, StoreCloser>;

StorePtr OpenUserStore(const char* name, DWORD flags = 0)
{
    return StorePtr(CertOpenStore(CERT_STORE_PROV_SYSTEM_A, X509_ASN_ENCODING, 0,
                                  CERT_SYSTEM_STORE_CURRENT_USER | flags, name));
}

void SetFriendlyName(PCCERT_CONTEXT context, std::u16string name)
{
    // The property is stored as raw bytes including the terminating null, so "x" takes (1 + 1) * 2
    // = 4 bytes. FriendlyName depends on that null when it builds a string from the bytes.
    CRYPT_DATA_BLOB blob{static_cast<DWORD>((name.size() + 1) * sizeof(WCHAR)),
                         reinterpret_cast<BYTE*>(name.data())};
    ASSERT_TRUE(CertSetCertificateContextProperty(context, CERT_FRIENDLY_NAME_PROP_ID, 0, &blob));
}

// "(none)" stands for a missing property, so that tests can compare it like an ordinary name.
std::u16string FriendlyName(PCCERT_CONTEXT context)
{
    DWORD length = 0;
    if (!CertGetCertificateContextProperty(context, CERT_FRIENDLY_NAME_PROP_ID, nullptr, &length))
        return u"(none)";
    std::vector<BYTE> bytes(length);
    EXPECT_TRUE(CertGetCertificateContextProperty(context, CERT_FRIENDLY_NAME_PROP_ID, bytes.data(), &length));
    return std::u16string(reinterpret_cast<const WCHAR*>(bytes.data()));
}

// The friendly names of the store's certificates, in enumeration order.
std::vector<std::u16string> Names(HCERTSTORE store)
{
    std::vector<std::u16string> names;
    PCCERT_CONTEXT context = nullptr;
    // Each call frees the context passed in and returns the next one, so the loop neither frees
    // contexts itself nor leaks one when it runs to the end.
    while ((context = CertEnumCertificatesInStore(store, context)))
        names.push_back(FriendlyName(context));
    // The end of the listing is reported as null with CRYPT_E_NOT_FOUND, which sets it apart from
    // an enumeration that broke off for another reason.
    EXPECT_EQ(static_cast<DWORD>(CRYPT_E_NOT_FOUND), GetLastError());
    return names;
}

// The caller owns the returned context and must free it or hand it to a call that does.
PCCERT_CONTEXT Create(const scu::Blob& der)
{
    return CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()));
}

// Adds `der` named `name` with `disposition`; the store's last error, or 0.
DWORD AddNamed(HCERTSTORE store, const scu::Blob& der, std::u16string name, DWORD disposition)
{
    PCCERT_CONTEXT context = Create(der);
    SetFriendlyName(context, name);
    BOOL added = CertAddCertificateContextToStore(store, context, disposition, nullptr);
    // The error is read before the context is freed, since a later call could overwrite it.
    DWORD error = added ? 0 : GetLastError();
    CertFreeCertificateContext(context);
    return error;
}

// The listing goes on while this returns TRUE. Eight names therefore pass untouched, and a ninth
// ends the enumeration.
BOOL CollectName(const void* name, DWORD, void*, void*, void* arg)
{
    auto* names = static_cast<std::vector<std::u16string>*>(arg);
    names->push_back(static_cast<LPCWSTR>(name));
    return names->size() < 9; // the ninth stops the listing
}

TEST(CertStore, SystemStoreListingGivesTheStandardNamesThenOtherFolders)
{
    std::vector<std::u16string> names;
    ASSERT_TRUE(CertEnumSystemStore(CERT_SYSTEM_STORE_CURRENT_USER, nullptr, &names, CollectName));
    const std::vector<std::u16string> standard = {u"My", u"Root", u"CA", u"AddressBook", u"Trust",
                                                  u"Disallowed", u"TrustedPeople", u"TrustedPublisher"};
    EXPECT_EQ(names, standard);

    {
        StorePtr store = OpenUserStore("Extra");
        ASSERT_TRUE(store);
        const scu::Blob der = MakeEndEntity("/CN=Folder maker");
        ASSERT_TRUE(CertAddEncodedCertificateToStore(store.get(), X509_ASN_ENCODING, der.data(),
                                                     static_cast<DWORD>(der.size()), CERT_STORE_ADD_NEW, nullptr));
        StorePtr my = OpenUserStore("My"); // a standard store's folder is not listed twice
        ASSERT_TRUE(CertAddEncodedCertificateToStore(my.get(), X509_ASN_ENCODING, der.data(),
                                                     static_cast<DWORD>(der.size()), CERT_STORE_ADD_NEW, nullptr));
    }
    names.clear();
    // The callback stopped the listing at the ninth name, and the enumeration passes that on as
    // FALSE. Had "My" been listed again for its folder, the last name could not be relied on to be
    // the extra store.
    EXPECT_FALSE(CertEnumSystemStore(CERT_SYSTEM_STORE_CURRENT_USER, nullptr, &names, CollectName));
    ASSERT_EQ(names.size(), 9u);
    // The store was opened as "Extra" but is listed in capitals, which fits store names that
    // ignore case.
    EXPECT_EQ(names.back(), u"EXTRA");

    names.clear();
    // The extra store belongs to the user, so the machine's listing stays at the eight standard
    // names and the callback does not stop it.
    EXPECT_TRUE(CertEnumSystemStore(CERT_SYSTEM_STORE_LOCAL_MACHINE, nullptr, &names, CollectName));
    EXPECT_EQ(names, standard);
    EXPECT_FALSE(CertEnumSystemStore(0x00030000, nullptr, &names, CollectName));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
}

TEST(CertStore, CertificatesAndPropertiesOutliveTheHandle)
{
    const scu::Blob der = MakeEndEntity("/CN=Alice");
    {
        StorePtr store = OpenUserStore("My");
        ASSERT_TRUE(store);
        PCCERT_CONTEXT context = Create(der);
        ASSERT_NE(nullptr, context);
        std::u16string container = u"container-1", provider = u"Some Provider";
        // The 1 and the 2 are arbitrary to this test: they come back below as dwProvType and
        // dwKeySpec.
        CRYPT_KEY_PROV_INFO info{container.data(), provider.data(), 1, 0, 0, nullptr, 2};
        ASSERT_TRUE(CertSetCertificateContextProperty(context, CERT_KEY_PROV_INFO_PROP_ID, 0, &info));
        SetFriendlyName(context, u"Alice's key");
        PCCERT_CONTEXT stored = nullptr;
        ASSERT_TRUE(CertAddCertificateContextToStore(store.get(), context, CERT_STORE_ADD_NEW, &stored));
        // The context handed back belongs to the store, unlike the one it was made from. The two
        // are separate references, so both are freed.
        EXPECT_EQ(store.get(), stored->hCertStore);
        CertFreeCertificateContext(context);
        CertFreeCertificateContext(stored);
    }
    // The first handle is closed by now, so what follows was saved. The name also differs in case
    // from the "My" used for writing.
    StorePtr store(CertOpenSystemStoreW(0, u"MY"));
    PCCERT_CONTEXT context = CertEnumCertificatesInStore(store.get(), nullptr);
    ASSERT_NE(nullptr, context);
    EXPECT_EQ(der, scu::Blob(context->pbCertEncoded, context->cbCertEncoded));
    EXPECT_EQ(u"Alice's key", FriendlyName(context));
    DWORD length = 0;
    ASSERT_TRUE(CertGetCertificateContextProperty(context, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &length));
    std::vector<std::uint64_t> buffer(length / 8 + 1);
    // One byte too few must fail with ERROR_MORE_DATA. A separate variable is used because the
    // call may write to it, and the true length is still needed for the next call.
    DWORD shortLength = length - 1;
    EXPECT_FALSE(CertGetCertificateContextProperty(context, CERT_KEY_PROV_INFO_PROP_ID, buffer.data(), &shortLength));
    EXPECT_EQ(ERROR_MORE_DATA, GetLastError());
    ASSERT_TRUE(CertGetCertificateContextProperty(context, CERT_KEY_PROV_INFO_PROP_ID, buffer.data(), &length));
    // The strings are reached through pointers inside the structure, so buffer has to stay alive
    // and unmoved while info is used.
    auto* info = reinterpret_cast<CRYPT_KEY_PROV_INFO*>(buffer.data());
    EXPECT_EQ(u"container-1", std::u16string(info->pwszContainerName));
    EXPECT_EQ(u"Some Provider", std::u16string(info->pwszProvName));
    EXPECT_EQ(1u, info->dwProvType);
    EXPECT_EQ(2u, info->dwKeySpec);
    BYTE hash[20];
    length = sizeof hash;
    // The hash was never set by the test; it is derived from the certificate and then serves as
    // the search key.
    ASSERT_TRUE(CertGetCertificateContextProperty(context, CERT_SHA1_HASH_PROP_ID, hash, &length));
    CRYPT_HASH_BLOB wanted{20, hash};
    PCCERT_CONTEXT found = CertFindCertificateInStore(store.get(), X509_ASN_ENCODING, 0, CERT_FIND_SHA1_HASH,
                                                      &wanted, nullptr);
    EXPECT_NE(nullptr, found);
    CertFreeCertificateContext(found);
    // Passing the context on frees it, so there is no separate free. Null also shows that the
    // store holds a single certificate.
    EXPECT_EQ(nullptr, CertEnumCertificatesInStore(store.get(), context));
    // Another store of the user does not hold it.
    StorePtr root = OpenUserStore("Root");
    EXPECT_EQ(nullptr, CertEnumCertificatesInStore(root.get(), nullptr));
}

TEST(CertStore, DispositionsOfAnEqualCertificate)
{
    struct Case {
        DWORD disposition;
        DWORD error;
        std::u16string name; // of the stored certificate afterwards
    };
    // In each case a certificate named "first" is already stored and the same one arrives named
    // "second". The name left over tells which properties won. CERT_STORE_ADD_ALWAYS also ends
    // with one entry, not two, and an unknown disposition must leave the store as it was.
    const Case cases[] = {
        {CERT_STORE_ADD_NEW, static_cast<DWORD>(CRYPT_E_EXISTS), u"first"},
        {CERT_STORE_ADD_USE_EXISTING, 0, u"first"},
        {CERT_STORE_ADD_REPLACE_EXISTING, 0, u"second"},
        {CERT_STORE_ADD_ALWAYS, 0, u"second"},
        {CERT_STORE_ADD_REPLACE_EXISTING_INHERIT_PROPERTIES, 0, u"second"},
        {99, ERROR_INVALID_PARAMETER, u"first"},
    };
    const scu::Blob der = MakeEndEntity("/CN=Twice");
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.disposition);
        // A store of its own for each case keeps one disposition's result from becoming the next
        // one's starting point.
        const std::string name = "Case" + std::to_string(index++);
        StorePtr store = OpenUserStore(name.c_str());
        ASSERT_EQ(0u, AddNamed(store.get(), der, u"first", CERT_STORE_ADD_NEW));
        EXPECT_EQ(c.error, AddNamed(store.get(), der, u"second", c.disposition));
        EXPECT_EQ(std::vector<std::u16string>{c.name}, Names(store.get()));
        // Opened while the first handle is still open, so the change must be visible to others
        // without waiting for a close.
        StorePtr reopened = OpenUserStore(name.c_str());
        EXPECT_EQ(std::vector<std::u16string>{c.name}, Names(reopened.get()));
    }
}

TEST(CertStore, UseExistingAndInheritKeepTheOtherProperties)
{
    const scu::Blob der = MakeEndEntity("/CN=Props");
    for (DWORD disposition : {CERT_STORE_ADD_USE_EXISTING, CERT_STORE_ADD_REPLACE_EXISTING_INHERIT_PROPERTIES,
                              CERT_STORE_ADD_REPLACE_EXISTING}) {
        SCOPED_TRACE(disposition);
        StorePtr store = OpenUserStore(("P" + std::to_string(disposition)).c_str());
        ASSERT_EQ(0u, AddNamed(store.get(), der, u"kept", CERT_STORE_ADD_NEW));
        // This copy carries no friendly name. Inheriting or using the existing entry must
        // therefore show "kept", while a plain replacement loses the name.
        PCCERT_CONTEXT plain = Create(der);
        PCCERT_CONTEXT stored = nullptr;
        ASSERT_TRUE(CertAddCertificateContextToStore(store.get(), plain, disposition, &stored));
        EXPECT_EQ(disposition == CERT_STORE_ADD_REPLACE_EXISTING ? u"(none)" : u"kept", FriendlyName(stored));
        CertFreeCertificateContext(plain);
        CertFreeCertificateContext(stored);
    }
}

TEST(CertStore, DeletingTheCurrentCertificateLetsTheEnumerationGoOn)
{
    StorePtr store = OpenUserStore("My");
    for (const char* name : {"/CN=A", "/CN=B", "/CN=C"})
        ASSERT_EQ(0u, AddNamed(store.get(), MakeEndEntity(name), u"x", CERT_STORE_ADD_NEW));
    int seen = 0;
    PCCERT_CONTEXT context = nullptr;
    while ((context = CertEnumCertificatesInStore(store.get(), context))) {
        ++seen;
        // Deleting frees the context it is given, and the enumeration needs the same context to
        // find its way on. The duplicate provides the reference that the deletion uses up.
        EXPECT_TRUE(CertDeleteCertificateFromStore(CertDuplicateCertificateContext(context)));
    }
    EXPECT_EQ(3, seen);
    EXPECT_TRUE(Names(store.get()).empty());
    // The temporary StorePtr lives until the end of the full expression, so the store is still
    // open while Names reads it.
    EXPECT_TRUE(Names(OpenUserStore("My").get()).empty());
}

TEST(CertStore, FindsBySubject)
{
    StorePtr store(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr));
    const scu::Blob alice = MakeEndEntity("/O=Example/CN=Alice Smith");
    ASSERT_EQ(0u, AddNamed(store.get(), alice, u"alice", CERT_STORE_ADD_NEW));
    ASSERT_EQ(0u, AddNamed(store.get(), MakeEndEntity("/CN=Bob"), u"bob", CERT_STORE_ADD_NEW));
    // The search text is in lower case and lacks the organization, so the match ignores case and
    // accepts part of the subject.
    PCCERT_CONTEXT found = CertFindCertificateInStore(store.get(), X509_ASN_ENCODING, 0, CERT_FIND_SUBJECT_STR_W,
                                                      u"alice smith", nullptr);
    ASSERT_NE(nullptr, found);
    EXPECT_EQ(u"alice", FriendlyName(found));
    CERT_NAME_BLOB subject = found->pCertInfo->Subject;
    // The search resumes after the given context, so the certificate already found is not returned
    // again, and the other subject does not match.
    EXPECT_EQ(nullptr, CertFindCertificateInStore(store.get(), X509_ASN_ENCODING, 0, CERT_FIND_SUBJECT_STR_W,
                                                  u"alice", found));
    EXPECT_EQ(static_cast<DWORD>(CRYPT_E_NOT_FOUND), GetLastError());
    PCCERT_CONTEXT byName = CertFindCertificateInStore(store.get(), X509_ASN_ENCODING, 0, CERT_FIND_SUBJECT_NAME,
                                                       &subject, nullptr);
    // The first context was freed by the failed search; the store still has it.
    ASSERT_NE(nullptr, byName);
    EXPECT_EQ(u"alice", FriendlyName(byName));
    CertFreeCertificateContext(byName);
    // Nothing of a memory store reaches the disk.
    EXPECT_FALSE(std::filesystem::exists(videvov::testing::CurrentRoot() / "certstore"));
}

TEST(CertStore, StoresThatCannotBeOpened)
{
    // A slash cannot be part of a store name, which becomes the name of a folder.
    EXPECT_EQ(nullptr, CertOpenSystemStoreA(0, "bad/name"));
    EXPECT_EQ(ERROR_INVALID_NAME, GetLastError());
    EXPECT_EQ(nullptr, OpenUserStore("Unknown", CERT_STORE_OPEN_EXISTING_FLAG).get());
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, GetLastError());
    // A standard store counts as existing although this test has put nothing in it.
    EXPECT_NE(nullptr, OpenUserStore("My", CERT_STORE_OPEN_EXISTING_FLAG).get());
    // The user's folder is a file.
    const auto users = videvov::testing::CurrentRoot() / "certstore" / "users";
    // The parent folders are made first so that a plain file can take the place of the folder
    // named after the user's id.
    std::filesystem::create_directories(users);
    std::ofstream(users / std::to_string(getuid())) << "not a folder";
    EXPECT_EQ(nullptr, CertOpenSystemStoreA(0, "My"));
    EXPECT_NE(0u, GetLastError());
}

TEST(CertStore, ReadOnlyStoresRefuseChanges)
{
    const scu::Blob der = MakeEndEntity("/CN=RO");
    StorePtr store = OpenUserStore("My", CERT_STORE_READONLY_FLAG);
    // The flag does not stop the store from opening; the refusal comes with the attempt to add.
    EXPECT_EQ(static_cast<DWORD>(E_ACCESSDENIED), AddNamed(store.get(), der, u"x", CERT_STORE_ADD_NEW));
}

TEST(CertStore, MachineStoresAreApart)
{
    const scu::Blob der = MakeEndEntity("/CN=Machine");
    StorePtr machine(CertOpenStore(CERT_STORE_PROV_SYSTEM_W, X509_ASN_ENCODING, 0,
                                   CERT_SYSTEM_STORE_LOCAL_MACHINE, u"Root"));
    ASSERT_TRUE(machine);
    // Opening the machine store works without root, but adding to it does not. Without root the
    // test ends after checking that refusal.
    DWORD error = AddNamed(machine.get(), der, u"m", CERT_STORE_ADD_NEW);
    if (getuid() != 0) {
        EXPECT_EQ(ERROR_ACCESS_DENIED, error);
        return;
    }
    EXPECT_EQ(0u, error);
    // The user's store of the same name must not show the machine's certificate.
    EXPECT_TRUE(Names(OpenUserStore("Root").get()).empty());
    // Reached through the narrow-character provider and in lower case, the name must still lead to
    // the same machine store.
    StorePtr again(CertOpenStore(CERT_STORE_PROV_SYSTEM_A, X509_ASN_ENCODING, 0,
                                 CERT_SYSTEM_STORE_LOCAL_MACHINE, "root"));
    EXPECT_EQ(std::vector<std::u16string>{u"m"}, Names(again.get()));
}

// Writers in several processes at once: every certificate and every property arrives.
TEST(CertStore, ConcurrentProcessesLoseNothing)
{
    constexpr int kProcesses = 4;
    constexpr int kEach = 3;
    const scu::Blob shared = MakeEndEntity("/CN=Shared");
    std::vector<std::vector<scu::Blob>> own(kProcesses);
    // The certificates are made before the fork because MakeCertificate numbers its files with a
    // static counter. Each child would inherit the same count and write to the same file names.
    for (int p = 0; p < kProcesses; ++p)
        for (int i = 0; i < kEach; ++i)
            own[p].push_back(MakeEndEntity("/CN=P" + std::to_string(p) + "-" + std::to_string(i)));
    {
        // The scope closes this handle before the fork, so the children start from the saved store
        // and not from an inherited handle.
        StorePtr store = OpenUserStore("My");
        ASSERT_EQ(0u, AddNamed(store.get(), shared, u"shared", CERT_STORE_ADD_NEW));
    }
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            StorePtr store = OpenUserStore("My");
            bool ok = true;
            for (const auto& der : own[p])
                ok = ok && AddNamed(store.get(), der, u"own", CERT_STORE_ADD_NEW) == 0;
            // A copy without properties is enough: USE_EXISTING returns the stored certificate,
            // and the property set on that one goes to the store.
            PCCERT_CONTEXT plain = Create(shared);
            PCCERT_CONTEXT context = nullptr;
            ok = ok && CertAddCertificateContextToStore(store.get(), plain, CERT_STORE_ADD_USE_EXISTING, &context);
            CertFreeCertificateContext(plain);
            BYTE mark = static_cast<BYTE>(p);
            CRYPT_DATA_BLOB blob{1, &mark};
            // Each process writes its own property id, 1000 to 1003, on the shared certificate. A
            // writer that saved a stale copy of the properties would erase another's mark.
            ok = ok && CertSetCertificateContextProperty(context, 1000 + static_cast<DWORD>(p), 0, &blob);
            CertFreeCertificateContext(context);
            // _exit ends the child without running exit handlers or flushing the output buffers
            // copied from the parent, and keeps it from going on with the test.
            _exit(ok ? 0 : 1);
        }
        children.push_back(child);
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(child, waitpid(child, &status, 0));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    StorePtr store = OpenUserStore("My");
    // One shared certificate plus 4 * 3 own ones makes 13.
    EXPECT_EQ(static_cast<std::size_t>(1 + kProcesses * kEach), Names(store.get()).size());
    PCCERT_CONTEXT context = Create(shared);
    PCCERT_CONTEXT stored = nullptr;
    ASSERT_TRUE(CertAddCertificateContextToStore(store.get(), context, CERT_STORE_ADD_USE_EXISTING, &stored));
    for (int p = 0; p < kProcesses; ++p) {
        // The starting value lies outside the marks 0 to 3, so a read that leaves it untouched
        // cannot pass as a match.
        BYTE mark = 0xFF;
        DWORD length = 1;
        EXPECT_TRUE(CertGetCertificateContextProperty(stored, 1000 + static_cast<DWORD>(p), &mark, &length));
        EXPECT_EQ(p, mark);
    }
    EXPECT_EQ(u"shared", FriendlyName(stored));
    CertFreeCertificateContext(context);
    CertFreeCertificateContext(stored);
}

// The current user is the impersonated one; root makes that user's folders and files its own.
TEST(UserStores, AThreadImpersonatingAUserWritesThatUsersStore)
{
    // Root can act for a different user and takes a fixed id; without root the test impersonates
    // the current user, and the checks on the files still apply.
    const uid_t other = geteuid() == 0 ? 4545 : getuid();
    const scu::Blob der = MakeEndEntity("/CN=Impersonated");
    HANDLE token = win::CreateUserToken(other, LUID{1, 1});
    ASSERT_NE(token, nullptr);
    // Impersonation belongs to a thread, so a separate one keeps the main thread's identity out of
    // it. An ASSERT that fails inside the lambda leaves just the lambda, and the checks after join
    // still run.
    std::thread([&] {
        ASSERT_TRUE(ImpersonateLoggedOnUser(token));
        StorePtr store = OpenUserStore("My");
        ASSERT_TRUE(CertAddEncodedCertificateToStore(store.get(), X509_ASN_ENCODING, der.data(),
                                                     static_cast<DWORD>(der.size()), CERT_STORE_ADD_NEW, nullptr));
        RevertToSelf();
    }).join();
    CloseHandle(token);

    const auto base = videvov::testing::CurrentRoot() / "certstore" / "users" / std::to_string(other);
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(base)) {
        struct stat info {};
        // lstat looks at the entry itself, so a link would be judged by its own owner and not by
        // its target's.
        ASSERT_EQ(lstat(entry.path().c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, other) << entry.path();
        // The comparison adds 1 for a .cer file and 0 for anything else, folders included.
        files += entry.path().extension() == ".cer";
    }
    EXPECT_EQ(files, 1u);
    // Applies when another user was impersonated: the main thread's own store must have stayed
    // empty.
    if (other != getuid()) {
        StorePtr own = OpenUserStore("My");
        EXPECT_EQ(CertEnumCertificatesInStore(own.get(), nullptr), nullptr);
    }
}

} // namespace
