// The fixed file-system card format: one container with up to two RSA key
// pairs of 1024 bits, kept in fixed ISO 7816 files that the card I/O layer
// selects by path, and the entry store that holds named records in them.
#pragma once

#include "cci/CachedHandle.h"
#include "cci/Card.h"
#include "cci/Container.h"
#include "cci/KeyPair.h"
#include "cci/Pin.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace cci {

class CFilePin;
class CFileUnblockPin;

class CFileCard : public CCard {
public:
    // The card's files, as the card I/O layer's select takes them.
    static constexpr const char* kRecognitionFile = "/3F00/0000";
    static constexpr const char* kNameFile = "/3F00/0005";
    static constexpr const char* kCertificateStore = "/3F00/0015";
    static constexpr const char* kKeyDirectory = "/3F00/3F11";
    static constexpr const char* kKeyFile = "/3F00/3F11/0012";
    static constexpr const char* kContainerStore = "/3F00/3F11/0015";
    static constexpr std::uint16_t kCertificateStoreSize = 1744;
    static constexpr std::uint16_t kContainerStoreSize = 300;

    // The format's entry of FormatFactories: a card when the five files
    // select, else null (nothing is read).
    static CCard* Make(const std::string& readerName, std::unique_ptr<iop::CSmartCard>& smartCard);

    ~CFileCard() override;

    void Erase() override;
    void ClearCache() override;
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

    CCertificate* MakeCertificate(int zone) override;
    CContainer* MakeContainer(int zone) override;
    CDataObject* MakeDataObject(int zone) override;
    CKeyPair* MakeKeyPair(const CContainerHandle& container, int index) override;
    CPrivateKey* MakePrivateKey(int zone) override;
    CPublicKey* MakePublicKey(int zone) override;

    // The container name, as read at Initialize and after each rename.
    const std::string& ContainerName() const { return m_containerName; }
    // Writes the name file: an empty file raises scu::OsException NTE_FAIL,
    // a name longer than the file 87; a shorter name ends with a zero byte.
    void Rename(const std::string& name);

protected:
    CFileCard(const std::string& readerName, std::unique_ptr<iop::CSmartCard> smartCard);

private:
    void ReadContainerName();
    template <class Handle>
    std::vector<Handle> DefaultContainerKeys(int zone, Handle (CKeyPair::*getter)());

    std::string m_containerName;
    CCardCache<CContainerHandle> m_defaultContainer;
    CCardCache<CKeyPairHandle> m_keyPairs[2];
    CCardCache<CPinHandle> m_userPin;
    CCardCache<CPinHandle> m_unblockPin;
};

// Access to one named entry of a store file: "USER" lives in /3F00/3F11,
// every other name in /3F00; the store file is the directory's 0015. Each
// entry is a 24-byte header (size, name, and check word and length of its
// two values) followed by the two values; a size of 0 ends the chain.
class CFileCardFile {
public:
    enum OpenMode : int {
        omCreate = 0,        // ccDirectoryFull when the entry exists
        omCreateMissing = 1, // create unless it exists
        omExisting = 2,      // ccInvalidArgument when missing
        omNoCheck = 3,
    };

    struct Value {
        scu::Blob Bytes;
        std::uint32_t CheckWord = 0;
    };

    static constexpr std::size_t kHeaderSize = 24;
    static constexpr std::size_t kMaxName = 10;

    // Another mode raises ccInvalidArgument.
    CFileCardFile(CFileCard& card, std::string name, int mode);

    const std::string& Name() const { return m_name; }
    const std::string& StorePath() const { return m_storePath; }

    // True when the card's container name is the entry's name, or the entry
    // is in the chain; a card error during the search means false.
    bool Exists();
    bool HasValue(int index);
    // index 0 or 1, else ccBadValue; none when the entry is missing.
    std::optional<Value> ReadValue(int index);
    // Rewrites the entry with value index replaced (any index other than 0
    // and 1: the first empty one, ccBadValue when both are set). An entry
    // that others follow moves to the end of the chain; no room raises
    // ccCardFull, with the old values still in place.
    void WriteValue(int index, const scu::Blob& bytes, std::uint32_t checkWord);
    // Removes the entry and moves the entries behind it up; a missing entry
    // raises scu::OsException NTE_BAD_KEYSET.
    void Delete();
    // The store file's size.
    std::uint16_t Size();

private:
    struct Entry;
    struct Chain;

    Chain Scan();
    Entry ReadEntry(std::uint16_t offset, std::uint16_t size);
    void Create();
    std::uint16_t Compact(const Chain& chain);
    void WriteEntry(std::uint16_t offset, const Entry& entry, std::uint16_t fileSize);
    void SelectStore(iop::CFileInfo* info = nullptr);

    CFileCard& m_card;
    std::string m_name;
    std::string m_storePath;
};

} // namespace cci
