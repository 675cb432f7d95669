// The console's logon user store on the card of a reader: the user list file
// 2000 and the password file 2001 (gina/Records.h), as files of a
// file-system card or inside the logon-store applet.
//
// Every operation completes or raises: gina::Exception, a card I/O
// exception passing through the file variant, or the card-library
// exception (cause 8) for an applet of major version above 1.
#pragma once

#include "gina/StoreErrors.h"

#include "cci/AppletPort.h"
#include "iop/Marker.h"
#include "scu/SecureArray.h"
#include "scu/Strings.h"

#include <cstdint>
#include <memory>
#include <string>

namespace iop {
class CSmartCard;
class CIOPLock;
}  // namespace iop
namespace pki {
class CDesCipher;
}
namespace cci {
class CSecureChannel;
}

namespace gina {

using Password = scu::SecureArray<unsigned char>;

// "RIZIVOD" and the store applet's 14-byte AID (the maker's provider id first).
extern const scu::Blob kStoreAppletName;
extern const scu::Blob kStoreAppletAid;

class CUserStore {
public:
    virtual ~CUserStore();
    CUserStore(const CUserStore&) = delete;
    CUserStore& operator=(const CUserStore&) = delete;

    virtual void VerifyPin(const Password& pin, std::uint8_t type) = 0;
    virtual void VerifyUserPin(const Password& pin);
    // Drops the card's PIN state and both caches.
    virtual void Logout() = 0;
    virtual void UnblockPin(const Password& unblockPin, const Password& newPin) = 0;
    virtual void ChangePin(const Password& oldPin, const Password& newPin) = 0;
    virtual void VerifyUnblockPin(const Password& pin);
    virtual void ReadUser(scu::stringEx& user, scu::stringEx& domain, Password& password, std::uint8_t index);
    virtual void ReadUserAndPassword(scu::stringEx& user, Password& password, std::uint8_t index);
    virtual void ReadUserRecord(scu::stringEx& user, scu::stringEx& domain, std::uint8_t index);
    virtual void ReadUserAndDomain(scu::stringEx& user, scu::stringEx& domain, std::uint8_t index);
    virtual void ReadUserName(scu::stringEx& user, std::uint8_t index);
    virtual void ReadDomain(scu::stringEx& domain, std::uint8_t index);
    // The 16 password bytes as stored (terminator and filler included).
    virtual void ReadPassword(Password& password, std::uint8_t index);
    virtual void WriteUserNoDomain(const scu::stringEx& user, const Password& password, std::uint8_t index);
    virtual void WriteUser(const scu::stringEx& user, const scu::stringEx& domain, const Password& password,
                           std::uint8_t index);
    virtual void WriteUserRecord(const scu::stringEx& user, const scu::stringEx& domain, std::uint8_t index,
                                 bool allowNew);
    virtual void UpdateUserRecord(const scu::stringEx& user, const scu::stringEx& domain, std::uint8_t index);
    virtual void UpdateUserName(const scu::stringEx& user, std::uint8_t index);
    virtual void AppendUserRecord(const scu::stringEx& user, const scu::stringEx& domain, std::uint8_t index);
    virtual void AppendUserName(const scu::stringEx& user, std::uint8_t index);
    virtual void WritePassword(const Password& password, std::uint8_t index, bool allowNew);
    virtual void UpdatePassword(const Password& password, std::uint8_t index);
    virtual void AppendPassword(const Password& password, std::uint8_t index);
    virtual std::uint8_t AddUserNoDomain(const scu::stringEx& user, const Password& password);
    // Returns the new count.
    virtual std::uint8_t AddUser(const scu::stringEx& user, const scu::stringEx& domain, const Password& password);
    virtual std::uint8_t RemoveUser(std::uint8_t index);
    virtual std::uint8_t GetUserCount();
    virtual void ReadFormat();
    virtual void SelectFile(std::uint16_t fileId) = 0;
    virtual bool PrepareCipher();
    virtual bool ResetCipher();
    virtual bool GetRecordKey(unsigned char* buffer, std::size_t length);
    virtual bool Encipher(unsigned char* buffer, std::size_t length);
    virtual bool Decipher(unsigned char* buffer, std::size_t length);
    virtual scu::SecureBytes ReadBinary(std::uint16_t offset, std::uint16_t length) = 0;
    virtual void UpdateBinary(const unsigned char* bytes, std::uint16_t offset, std::uint16_t length) = 0;
    virtual void LoadUserRecord(std::uint8_t index);
    virtual void LoadPassword(std::uint8_t index);
    virtual void ClearCache();

    std::uint8_t Format() const { return m_format; }
    // The tries the card reported when it last refused a PIN here (63 Cx;
    // 0 for a blocked PIN), -1 when it told none.
    int TriesLeft() const { return m_triesLeft; }

protected:
    explicit CUserStore(iop::CSmartCard* card);
    iop::CIOPLock& Lock() const;
    iop::CMarker ContentMarker() const;
    void RequireCard() const;
    void CheckFormat() const;
    // The count, read again when another write moved the content marker.
    std::uint8_t CurrentCount();

    iop::CSmartCard* m_card;
    std::unique_ptr<pki::CDesCipher> m_cipher;
    scu::SecureArray<unsigned char> m_iv;
    bool m_cipherReady = false;
    iop::CMarker m_marker{iop::mtContent};
    bool m_recordValid = false;
    bool m_passwordValid = false;
    std::uint8_t m_recordIndex = 0;
    std::uint8_t m_passwordIndex = 0;
    scu::stringEx m_user;
    scu::stringEx m_domain;
    Password m_password;
    std::uint8_t m_format = 0;
    std::uint8_t m_count = 255;
    int m_triesLeft = -1;
    // Keeps the tries a refusal's status word tells.
    void NoteRefusal(WORD status);
    iop::CMarker m_countMarker{iop::mtContent};
};

class CFileUserStore : public CUserStore {
public:
    explicit CFileUserStore(iop::CSmartCard* card) : CUserStore(card) {}

    void VerifyPin(const Password& pin, std::uint8_t type) override;
    void Logout() override;
    void UnblockPin(const Password& unblockPin, const Password& newPin) override;
    void ChangePin(const Password& oldPin, const Password& newPin) override;
    void SelectFile(std::uint16_t fileId) override;
    scu::SecureBytes ReadBinary(std::uint16_t offset, std::uint16_t length) override;
    void UpdateBinary(const unsigned char* bytes, std::uint16_t offset, std::uint16_t length) override;
};

class CAppletUserStore : public CUserStore {
public:
    explicit CAppletUserStore(iop::CSmartCard* card);
    ~CAppletUserStore() override;

    void VerifyPin(const Password& pin, std::uint8_t type) override;
    void Logout() override;
    void UnblockPin(const Password& unblockPin, const Password& newPin) override;
    void ChangePin(const Password& oldPin, const Password& newPin) override;
    void SelectFile(std::uint16_t fileId) override;
    scu::SecureBytes ReadBinary(std::uint16_t offset, std::uint16_t length) override;
    void UpdateBinary(const unsigned char* bytes, std::uint16_t offset, std::uint16_t length) override;

    virtual void SelectApplet();
    virtual void SelectCryptoApplet();

    std::uint16_t Version() const { return m_version; }
    bool SecureChannelReady() const { return m_secureChannelReady; }

private:
    // One applet command (class C0); card refusals become the store's causes.
    scu::SecureBytes Command(std::uint8_t ins, std::uint8_t p1, std::uint8_t p2, const unsigned char* data,
                             std::uint8_t lc, std::uint16_t le);

    std::uint16_t m_currentFile = 0;
    bool m_fileSelected = false;
    std::uint16_t m_version = 0;
    std::unique_ptr<cci::CSmartCardPort> m_port;
    std::unique_ptr<cci::CSecureChannel> m_channel;
    bool m_secureChannelReady = false;
    int m_selectionKind = 0;
    iop::CMarker m_selectionMarker{iop::mtSelection};
};

// The first reader with a card, or empty.
std::string FindReaderWithCard();
// "/3f00/3f12/" and the id as four lower-case hexadecimal digits.
std::string StoreFilePath(std::uint16_t fileId);
// Selects the store applet by AID, else by name.
void SelectStoreApplet(iop::CSmartCard& card);
bool IsStoreAppletPresent(iop::CSmartCard& card);
bool HasStoreFiles(iop::CSmartCard& card);

// The process's store connection: its own card connection and the store.
class CStoreConnection {
public:
    // An empty reader: the first reader with a card. Failures leave card or store null.
    explicit CStoreConnection(const std::string& reader);
    virtual ~CStoreConnection();
    CStoreConnection(const CStoreConnection&) = delete;
    CStoreConnection& operator=(const CStoreConnection&) = delete;

    iop::CSmartCard* card = nullptr;
    CUserStore* store = nullptr;

    // Forwarders to the store; without one they do nothing and return 0.
    void VerifyUserPin(const Password& pin);
    // The store's TriesLeft(); -1 without a store.
    int PinTriesLeft() const;
    void Logout();
    void ReadUser(scu::stringEx& user, scu::stringEx& domain, Password& password, std::uint8_t index);
    void ReadUserRecord(scu::stringEx& user, scu::stringEx& domain, std::uint8_t index);
    void WriteUser(const scu::stringEx& user, const scu::stringEx& domain, const Password& password,
                   std::uint8_t index);
    std::uint8_t AddUser(const scu::stringEx& user, const scu::stringEx& domain, const Password& password);
    std::uint8_t RemoveUser(std::uint8_t index);
    std::uint8_t GetUserCount();
};

// The shared connection: created on first use for reader; null when it has
// no card or no store. Each successful call counts one holder.
CStoreConnection* GetSharedConnection(const std::string& reader);
// One holder gives it back; the last one deletes it.
void ReleaseSharedConnection();
// Holders of the shared connection (tests).
unsigned SharedConnectionHolders();

} // namespace gina
