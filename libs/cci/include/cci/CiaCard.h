// The ISO 7816-15 card format: a read-only view of the keys, certificates and
// PINs that the card's cryptographic information application describes in its
// directory files (PrKDF, PuKDF, CDF, AODF). Commands go through the ISO 7816
// layer, under secure messaging when the card publishes a Diffie-Hellman key.
#pragma once

#include "cci/CachedHandle.h"
#include "cci/Card.h"

#include "iso/ApplicationFiles.h"
#include "iso/Card.h"
#include "iso/Cio.h"
#include "iso/DHSecureMessaging.h"

#include "win/types.h"

#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace cci {

class CCiaCard;

// The directory kinds of the application.
enum CiaKind : int {
    ckPrivateKeys = 0,    // PrKDF
    ckPublicKeys = 1,     // PuKDF
    ckCertificates = 2,   // CDF
    ckAuthentication = 3, // AODF, always storage class 1
};
constexpr int kCiaKindCount = 4;

// The ISO/IEC 7816-15 application identifier prefix.
extern const scu::Blob kCiaAidPrefix;

// The storage class (1..4, 0 when unknown) of a directory file from the
// READ and UPDATE conditions of its compact security attributes.
int StorageClassOf(const iso::CFileControlInfo& fci);

// One directory file of the ODF and the objects parsed from it.
class CCiaDirectoryFile {
public:
    // Opens the file (its control information is read).
    CCiaDirectoryFile(iso::CCard* card, const iso::Bytes& aid, const iso::CPath& path, int kind);

    const iso::CFileControlInfo& FileControlInfo() const { return m_file.FileControlInfo(); }
    // Reads the whole file and parses it; objects of unknown tags are skipped,
    // a record of a tag class other than universal or context-specific raises
    // iso ccBadData.
    void Load();
    const std::vector<std::unique_ptr<iso::CCIO>>& Objects() const { return m_objects; }

private:
    void Parse(const iso::Bytes& contents);

    iso::CTransparentFile m_file;
    int m_kind;
    std::vector<std::unique_ptr<iso::CCIO>> m_objects;
};

// The directory files of one kind with their storage classes, and the
// objects of each class once it is loaded.
class CCiaDirectorySet {
public:
    void Clear();
    void Add(int storageClass, std::unique_ptr<CCiaDirectoryFile> file);
    // Reads the files of the class once; a failure leaves it not loaded.
    void Load(CCard& card, int storageClass);
    // The loaded objects of a class (empty before Load).
    const std::vector<iso::CCIO*>& Objects(int storageClass) const;

private:
    std::vector<std::pair<int, std::unique_ptr<CCiaDirectoryFile>>> m_files;
    std::map<int, bool> m_loaded;
    std::map<int, std::vector<iso::CCIO*>> m_objects;
};

// The application the card found in EF.DIR: its files, directories, PINs and
// secure-messaging session. The card lock serialises its users.
class CCiaApplication {
public:
    // Reported when the card publishes a Diffie-Hellman key but secure
    // messaging cannot be set up with it.
    static constexpr DWORD kSecureMessagingEvent = 0xC0002011u;

    CCiaApplication(CCiaCard& card, const iso::CApplicationTemplate& application);
    ~CCiaApplication();
    CCiaApplication(const CCiaApplication&) = delete;
    CCiaApplication& operator=(const CCiaApplication&) = delete;

    // Rebuilds everything from the card, under the caller's card lock.
    void Load();
    void LoadDirectory(int kind, int storageClass);
    // The objects of a kind and class after loading it (the AODF: class 1).
    const std::vector<iso::CCIO*>& Objects(int kind, int storageClass);
    // Null when the index is outside the list.
    iso::CCIO* Object(int kind, int storageClass, int index);
    // (index, storage class) of the first object with the identifier, classes
    // 1, 3, 2, 4 (publicOnly: 1 and 3); (-1, 0) when none.
    std::pair<int, int> FindById(int kind, const iso::Bytes& id, bool publicOnly);
    // The first AODF entry with the authId; none raises ccBadIndex.
    int AuthenticationIndexById(const iso::Bytes& authId);
    // The first AODF password of a PIN type (0 user, 2 unblocking); -1 when none.
    int PinIndex(int type);
    bool IsKeySizeSupported(int keySizeIndex);

    const iso::Bytes& Aid() const { return m_aid; }
    iso::CCard& IsoCard() { return m_iso; }
    // CIAInfo; ccNotSupported before it was loaded.
    const iso::CCIAInfoFile& CiaInfo() const;
    void SelectApplication();
    // Before a PIN goes to the card: a card that published a Diffie-Hellman
    // key gets PINs only under secure messaging (else iso ccSecureMessagingError).
    void RequireSecureMessagingForPins() const;
    bool SecureMessagingOn() const { return m_secureMessagingOn; }

    // The PIN objects of types 0 and 2, kept without a count until the next Load.
    CCardCache<CPinHandle>& PinCache(int type);

private:
    void SetUpSecureMessaging();
    void EstablishSession(const iso::CCIO& dhKey);

    CCiaCard& m_card;
    iso::CCard m_iso;
    iso::Bytes m_aid;
    iso::CApplicationTemplate m_application;
    std::unique_ptr<iso::CCIAInfoFile> m_ciaInfo;
    std::unique_ptr<iso::CODFFile> m_odf;
    CCiaDirectorySet m_directories[kCiaKindCount];
    CCardCache<CPinHandle> m_userPin;
    CCardCache<CPinHandle> m_unblockPin;
    std::map<int, bool> m_keySizes;
    iso::CDHSecureMessaging m_session;
    bool m_dhKeyPublished = false;
    bool m_secureMessagingOn = false;
};

class CCiaCard : public CCard {
public:
    // The format's entry: a card whose EF.DIR lists an ISO 7816-15
    // application, else null. Never throws.
    static CCard* Make(const std::string& readerName, std::unique_ptr<iop::CSmartCard>& smartCard);

    ~CCiaCard() override;

    CCiaApplication& Application() { return *m_application; }

    CCertificate* MakeCertificate(int zone) override;
    CContainer* MakeContainer(int zone) override;
    CDataObject* MakeDataObject(int zone) override;
    CKeyPair* MakeKeyPair(const CContainerHandle& container, int index) override;
    CPrivateKey* MakePrivateKey(int zone) override;
    CPublicKey* MakePublicKey(int zone) override;

    void Erase() override;
    void ClearCache() override;
    void OnFirstLock() override;
    CPinHandle Pin(int type) override;
    void Logout() override;
    CContainerHandle DefaultContainer() override;
    void SetDefaultContainer(const CContainerHandle& container) override;
    std::string Label() override;
    void SetLabel(const std::string& label) override;
    scu::Blob GenerateRandom(std::size_t count) override;
    CSecretKeyHandle ImportSecretKey(const CRsaPublicKeyValue& keyValue) override;
    CSecretKeyHandle GenerateSecretKey(int kind) override;
    std::uint32_t FreeSpace(int zone) override;
    std::vector<CCertificateHandle> Certificates(int zone) override;
    std::vector<CContainerHandle> Containers(int zone) override;
    std::vector<CDataObjectHandle> DataObjects(int zone) override;
    std::vector<CPrivateKeyHandle> PrivateKeys(int zone) override;
    std::vector<CPublicKeyHandle> PublicKeys(int zone) override;
    scu::Blob SerialNumber() override;
    std::uint32_t KeySlotCount(int keySizeIndex) override;
    std::uint32_t TotalSpace(int zone) override;
    bool IsOperationSupported(int operation) override;
    bool IsKeyOperationSupported(int keySizeIndex, int operation) override;
    bool IsCapiEnabled() override;
    bool IsWriteProtected() override;
    bool IsPkcs11Enabled() override;
    bool HeaderFlag2() override;
    bool ChangesNeedLogin() override;
    bool IsKeyGenerationEnabled() override;
    std::uint8_t FormatVersion() override;
    void Initialize() override;

private:
    CCiaCard(const std::string& readerName, std::unique_ptr<iop::CSmartCard> smartCard,
             const iso::CApplicationTemplate& application);

    // One object for each entry of the kind and class whose CIO type tag is -1.
    template <class Handle, class Object>
    std::vector<Handle> List(int kind, int storageClass);

    std::unique_ptr<CCiaApplication> m_application;
};

} // namespace cci
