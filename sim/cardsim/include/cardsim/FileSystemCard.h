// The ISO 7816-4 file-system card: an MF/DF/EF tree of transparent files with
// compact access conditions, CHVs with unblocking keys and retry counters, a
// transport key, a serial number, and RSA key files answering the class-80
// role commands of the card I/O layer (see platform/iop/README.md), and
// class-80 file management: 80 A8 00 nn (the FCP of the nn-th child of the
// current DF), 80 E0 (create) and 80 E4 (delete) after the transport key.
#pragma once

#include "cardsim/CardModel.h"

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace cardsim {

struct RsaKey;

// A security condition, as its compact byte (tag 8C) shows it.
enum Access : std::uint8_t {
    acAlways = 0x00,
    acChv1 = 0x11,       // 0x10 | key reference: user authentication with CHV n
    acChv2 = 0x12,
    acTransport = 0x20,  // the transport key has been verified
    acNever = 0xFF,
};

struct FileOptions {
    std::uint8_t sfi = 0;  // 0: none
    Access read = acAlways;
    Access update = acAlways;
    Access use = acChv1;   // key use (RSA operation) of a key file
    bool keyFile = false;
};

class CFileSystemCard : public CCardModel {
public:
    static constexpr const char* kModelName = "iso7816-fs";

    // A card with the master file 3F00 alone, no CHVs, no transport key.
    CFileSystemCard();
    ~CFileSystemCard() override;
    CFileSystemCard(CFileSystemCard&&) noexcept;
    CFileSystemCard& operator=(CFileSystemCard&&) noexcept;

    std::string ModelName() const override { return kModelName; }

    // Builders. Paths are hexadecimal file ids from the MF: "3F00/3F11/0012".
    void AddDf(const std::string& path, const Bytes& name = {});
    void AddEf(const std::string& path, std::size_t size, const FileOptions& options = {});
    void SetContent(const std::string& path, const Bytes& data, std::size_t offset = 0);
    Bytes Content(const std::string& path) const;
    void SetChv(std::uint8_t number, const Bytes& value, std::uint8_t tries);
    void SetUnblockKey(std::uint8_t chv, const Bytes& value, std::uint8_t tries);
    void SetTransportKey(const Bytes& value, std::uint8_t tries);
    // Card key n (1..63) of 80 20 00 n and 80 24 00 n; key 0 is the transport key.
    void SetCardKey(std::uint8_t number, const Bytes& value, std::uint8_t tries);
    static constexpr std::uint8_t kMaxCardKey = 0x3F;
    static constexpr std::uint8_t KeyReference(std::uint8_t number)
    {
        return number ? static_cast<std::uint8_t>(0x40 | number) : kTransportKey;
    }
    // Tries left of a secret: CHV n (reference n), its unblocking key
    // (0x80 | n), the transport key (kTransportKey) or card key n
    // (KeyReference(n)).
    std::uint8_t TriesLeft(std::uint8_t reference) const;
    static constexpr std::uint8_t kTransportKey = 0x20;

    // The object editor's file-card rules for kind 1 (the Morvalis cards) or
    // 2 (the 16K card); kind 0, the default, keeps none. On kind 1 card key 1
    // is the transport key (80 20 00 01, 80 24 00 01). A create takes its
    // cost from its DF's memory (an EF its size + 16, a DF its size + 24;
    // the MF holds `memory`): 6A 84 when it does not fit. A DF that has
    // children is not deleted (69 85). The ACL of a DF created so, and of
    // the blank MF, is enforced (69 82): one byte per principal (0 anyone, 1
    // CHV 1, 4 on kind 1 or 3 on kind 2 the transport key), bits list 01,
    // delete 02, create 20 (80 A8, 80 E4, 80 E0). So are the rights of an EF
    // created so: on kind 2 its ACL (read 01, write 02 for UPDATE and ERASE
    // BINARY; the transport key's byte 3), on kind 1 its access conditions
    // (byte 1 the read and write digits, byte 4 their key numbers; 0 always, 1
    // CHV 1, 4 the key, 8 CHV 1 or the key, F never; the transport key, card
    // key 1, also meets 1 and 8). A created EF 0012 is its DF's key file,
    // whose key writes (80 46, D8, DA) ask for its write right. The MF's FCP
    // gives its free memory as its size (tag 80). Kind 1 takes the older card's raw
    // create F0 E0 FF 00 (16-byte header); kind 2 answers it 6D 00. The
    // blank MF's ACL lets anyone list and the transport key do the rest.
    // While 3F00/0000 holds 23 bytes or more it is the PIN store: CHV 1 at
    // bytes 3-10 (tries and limit at 11, 12), its unblocking key at 13-20
    // (21, 22), read and written by every CHV command of CHV 1; kind 2 keeps
    // each attempt byte 2 above the count. Kept in the image.
    void SetEditorRules(std::uint8_t kind, std::size_t memory);
    // The memory a DF has left for creates (editor rules only).
    std::size_t FreeMemory(const std::string& dfPath) const;

    struct File;
    struct Secret;

protected:
    ResponseApdu Execute(const CommandApdu& command) override;
    void OnReset() override;
    void StoreLines(std::vector<CImageLine>& lines) const override;
    void RestoreLines(const std::vector<CImageLine>& lines) override;
    bool IsChainPart(const CommandApdu& command) const override;

private:
    ResponseApdu Select(const CommandApdu& c);
    ResponseApdu Binary(const CommandApdu& c);
    ResponseApdu Verify(const CommandApdu& c);
    ResponseApdu ChangeReference(const CommandApdu& c);
    ResponseApdu ResetRetryCounter(const CommandApdu& c);
    ResponseApdu GetChallenge(const CommandApdu& c);
    ResponseApdu RoleCommand(const CommandApdu& c);
    ResponseApdu KeyCommand(const CommandApdu& c);
    ResponseApdu ChildFcp(const CommandApdu& c);
    ResponseApdu CreateFile(const CommandApdu& c);
    ResponseApdu DeleteFile(const CommandApdu& c);

    File* Find(const std::string& path) const;
    File& Require(const std::string& path) const;
    File* Child(const File& df, std::uint16_t fid) const;
    File* ChildBySfi(const File& df, std::uint8_t sfi) const;
    File* KeyFile() const;
    bool Allowed(Access condition) const;
    Secret* FindSecret(std::uint8_t reference);
    ResponseApdu Check(Secret& secret, const Bytes& value);
    std::string PathOf(const File& file) const;
    Bytes Fcp(const File& file) const;

    std::unique_ptr<File> m_mf;
    std::map<std::uint8_t, Secret> m_secrets;  // by key reference

    // Volatile state.
    File* m_currentDf = nullptr;
    File* m_currentEf = nullptr;
    std::set<std::uint8_t> m_verified;

    // The editor's rules (SetEditorRules).
    std::uint8_t m_editorKind = 0;
    std::size_t m_memory = 0;
    std::uint8_t SecretOfKey(std::uint8_t number) const;
    std::int64_t Free(const File& df) const;
    ResponseApdu RawCreate(const CommandApdu& c);
    Bytes BlankMfAcl() const;
    static constexpr std::uint8_t kListRight = 0x01, kDeleteRight = 0x02, kCreateRight = 0x20;
    bool DfAllows(const File& df, std::uint8_t right) const;
    bool FileAllows(const File& ef, bool write) const;
    bool m_inPinStore = false;
    bool UsesPinStore(const CommandApdu& c) const;
    File* PinStore() const;
    void LoadPinStore();
    void SavePinStore();
};

} // namespace cardsim
