/*
 * Reads and writes user records and passwords through the file access its derived classes supply,
 * and caches the last record, the last password and the user count. Reads go through the two Load
 * methods, which serve the cache when index and content marker match and otherwise fetch from the
 * card. In the enciphered format a user's record and password form one cipher chain: the record
 * starts it and the password continues and ends it, so the two must be handled in that order.
 * ReadFormat has to succeed before records can be used.
 */
#include "gina/UserStore.h"

#include "gina/Records.h"

#include "iop/Lock.h"
#include "iop/SmartCard.h"
#include "pki/DesCipher.h"

#include <cstdlib>
#include <cstring>

namespace gina {

namespace {

// Unused record bytes come from the standard generator, unseeded.
unsigned char RandomByte() { return static_cast<unsigned char>(std::rand() % 256); }

// Holds the card lock for a scope and releases it on an exception too. The methods nest it, for
// example ReadUser down to LoadUserRecord, so the lock must allow repeated acquiring by its
// holder.
class CHold {
public:
    explicit CHold(iop::CIOPLock& lock) : m_lock(lock) { m_lock.Acquire(); }
    ~CHold() { m_lock.Release(); }
    // A copy would release the lock a second time.
    CHold(const CHold&) = delete;
    CHold& operator=(const CHold&) = delete;

private:
    iop::CIOPLock& m_lock;
};

} // namespace

CUserStore::CUserStore(iop::CSmartCard* card) : m_card(card) {}

// Defined here, where CDesCipher is complete, as unique_ptr requires.
CUserStore::~CUserStore() = default;

void CUserStore::NoteRefusal(WORD status) {
    // 63C2 masked with FFF0 is 63C0, and its low digit gives 2 tries. A status that matches
    // neither form leaves the value as it was, which is -1 after the reset in VerifyPin.
    if ((status & 0xFFF0) == 0x63C0)
        m_triesLeft = status & 0x0F;
    else if (status == 0x6983)
        m_triesLeft = 0;
}

iop::CIOPLock& CUserStore::Lock() const {
    RequireCard();
    return m_card->Lock();
}

// There is no null check here; callers take Lock() first, which raises without a card.
iop::CMarker CUserStore::ContentMarker() const { return m_card->Marker(iop::mtContent); }

void CUserStore::RequireCard() const {
    if (!m_card)
        throw Exception(ccUnknown);
}

void CUserStore::CheckFormat() const {
    if (!IsStoreFormat(m_format))
        throw Exception(ccNoStore);
}

std::uint8_t CUserStore::CurrentCount() {
    // 255 stands for a count not yet read, so it is not served from the cache.
    if (m_count != 255 && m_countMarker == ContentMarker())
        return m_count;
    m_count = 255;
    return GetUserCount();
}

void CUserStore::VerifyUserPin(const Password& pin) { VerifyPin(pin, 1); }

void CUserStore::VerifyUnblockPin(const Password& pin) { VerifyPin(pin, 2); }

void CUserStore::ReadUser(scu::stringEx& user, scu::stringEx& domain, Password& password, std::uint8_t index) {
    CHold hold(Lock());
    ReadUserAndPassword(user, password, index);
    // The load behind ReadUserName filled m_domain together with the user name, so no further read
    // is needed. The outer lock keeps the steps together.
    domain = m_domain;
}

void CUserStore::ReadUserAndPassword(scu::stringEx& user, Password& password, std::uint8_t index) {
    CHold hold(Lock());
    ReadUserName(user, index);
    ReadPassword(password, index);
}

void CUserStore::ReadUserRecord(scu::stringEx& user, scu::stringEx& domain, std::uint8_t index) {
    CHold hold(Lock());
    LoadUserRecord(index);
    user = m_user;
    domain = m_domain;
}

void CUserStore::ReadUserAndDomain(scu::stringEx& user, scu::stringEx& domain, std::uint8_t index) {
    CHold hold(Lock());
    ReadUserName(user, index);
    domain = m_domain;
}

void CUserStore::ReadUserName(scu::stringEx& user, std::uint8_t index) {
    CHold hold(Lock());
    LoadUserRecord(index);
    user = m_user;
}

void CUserStore::ReadDomain(scu::stringEx& domain, std::uint8_t index) {
    CHold hold(Lock());
    LoadUserRecord(index);
    domain = m_domain;
}

void CUserStore::ReadPassword(Password& password, std::uint8_t index) {
    CHold hold(Lock());
    LoadPassword(index);
    password = m_password;
}

void CUserStore::WriteUserNoDomain(const scu::stringEx& user, const Password& password, std::uint8_t index) {
    WriteUser(user, scu::stringEx(), password, index);
}

void CUserStore::WriteUser(const scu::stringEx& user, const scu::stringEx& domain, const Password& password,
                           std::uint8_t index) {
    CHold hold(Lock());
    // The record must come first: it starts the cipher chain that UpdatePassword continues.
    UpdateUserRecord(user, domain, index);
    UpdatePassword(password, index);
}

void CUserStore::WriteUserRecord(const scu::stringEx& user, const scu::stringEx& domain, std::uint8_t index,
                                 bool allowNew) {
    CHold hold(Lock());
    // The count first: reading it again selects the user list file.
    const std::uint8_t count = CurrentCount();
    SelectFile(kUserListFileId);
    CheckFormat();
    // The index is compared with the count only for updates; the append methods pass allowNew to
    // write past the end.
    if (!allowNew && index >= count)
        throw Exception(ccBadArgument);
    const bool enciphered = m_format == kEncipheredFormat;
    // A cipher that cannot be prepared is an error, not a silent skip.
    if (enciphered && !PrepareCipher())
        throw Exception(ccUnknown);
    scu::SecureBytes record = UserRecord(user, domain, RandomByte);
    // Enciphers in place and leaves the cipher and m_iv as they stand, ready for the password of
    // the same user.
    if (enciphered && !Encipher(record.data(), record.size()))
        throw Exception(ccUnknown);
    UpdateBinary(record.data(), static_cast<std::uint16_t>(UserRecordOffset(index)),
                 static_cast<std::uint16_t>(kUserRecordSize));
    scu::SecureBytes countByte = ReadBinary(1, 1);
    // Byte 1 of the list file holds the count. Writing index 4 into a list of 4 raises it to 5,
    // while writing index 2 leaves it alone.
    if (countByte.size() == 1 && countByte[0] < index + 1) {
        const unsigned char raised = static_cast<unsigned char>(index + 1);
        UpdateBinary(&raised, 1, 1);
        m_count = raised;
    }
    m_countMarker = ContentMarker();
    m_user = user.substr(0, kFieldSize);
    m_domain = domain.substr(0, kFieldSize);
    m_recordIndex = index;
    // Taken after the writes, so this store's own write does not make the record just cached look
    // outdated.
    m_marker = ContentMarker();
    m_recordValid = true;
}

void CUserStore::UpdateUserRecord(const scu::stringEx& user, const scu::stringEx& domain, std::uint8_t index) {
    WriteUserRecord(user, domain, index, false);
}

void CUserStore::UpdateUserName(const scu::stringEx& user, std::uint8_t index) {
    // The whole record is rewritten, so a domain stored earlier is replaced by an empty one.
    WriteUserRecord(user, scu::stringEx(), index, false);
}

void CUserStore::AppendUserRecord(const scu::stringEx& user, const scu::stringEx& domain, std::uint8_t index) {
    WriteUserRecord(user, domain, index, true);
}

void CUserStore::AppendUserName(const scu::stringEx& user, std::uint8_t index) {
    WriteUserRecord(user, scu::stringEx(), index, true);
}

void CUserStore::WritePassword(const Password& password, std::uint8_t index, bool allowNew) {
    CHold hold(Lock());
    const std::uint8_t count = CurrentCount();
    SelectFile(kPasswordFileId);
    CheckFormat();
    if (!allowNew && index >= count)
        throw Exception(ccBadArgument);
    const bool enciphered = m_format == kEncipheredFormat;
    // The cipher is not prepared here: the user record must have been processed just before. In
    // the enciphered format a password write without it raises ccUnknown.
    if (enciphered && !m_cipherReady)
        throw Exception(ccUnknown);
    scu::SecureBytes bytes = PasswordField(password, RandomByte);
    // The cached password stays invalid until the card has taken the new one, so a failed write is
    // not served later.
    m_passwordValid = false;
    // The plain bytes are copied before Encipher overwrites them in place.
    m_password = bytes;
    if (enciphered) {
        const bool done = Encipher(bytes.data(), bytes.size());
        // The password ends the chain, whether or not enciphering worked; the next user starts
        // with a fresh cipher.
        ResetCipher();
        if (!done)
            throw Exception(ccUnknown);
    }
    UpdateBinary(bytes.data(), static_cast<std::uint16_t>(PasswordOffset(index)),
                 static_cast<std::uint16_t>(kPasswordSize));
    m_passwordIndex = index;
    m_marker = ContentMarker();
    m_passwordValid = true;
}

void CUserStore::UpdatePassword(const Password& password, std::uint8_t index) { WritePassword(password, index, false); }

void CUserStore::AppendPassword(const Password& password, std::uint8_t index) { WritePassword(password, index, true); }

std::uint8_t CUserStore::AddUserNoDomain(const scu::stringEx& user, const Password& password) {
    return AddUser(user, scu::stringEx(), password);
}

std::uint8_t CUserStore::AddUser(const scu::stringEx& user, const scu::stringEx& domain, const Password& password) {
    CHold hold(Lock());
    const std::uint8_t n = CurrentCount();
    // A count of 255 cannot be raised within one byte and also stands for an unread count, so it
    // is refused before anything is written.
    if (n == 255)
        throw Exception(ccBadArgument);
    // The count is the index of the first free slot: with 3 users the new one gets index 3 and the
    // count becomes 4.
    AppendUserRecord(user, domain, n);
    AppendPassword(password, n);
    // AppendPassword left the password file selected; without this step the count would be written
    // into that file.
    SelectFile(kUserListFileId);
    const unsigned char count = static_cast<unsigned char>(n + 1);
    UpdateBinary(&count, 1, 1);
    m_count = count;
    m_countMarker = ContentMarker();
    return m_count;
}

std::uint8_t CUserStore::RemoveUser(std::uint8_t index) {
    CHold hold(Lock());
    CheckFormat();
    const std::uint8_t count = CurrentCount();
    // This also rules out a count of 0, so the count - 1 below cannot wrap.
    if (index >= count)
        throw Exception(ccBadArgument);
    SelectFile(kPasswordFileId);
    // Later entries move down one slot: removing index 1 of 4 copies 2 to 1 and 3 to 2, then slot
    // 3 is zeroed. The bytes move as stored, without deciphering, and both files shift alike so
    // that each record keeps its password.
    for (unsigned k = index + 1u; k < count; ++k) {
        scu::SecureBytes moved = ReadBinary(static_cast<std::uint16_t>(PasswordOffset(k)), kPasswordSize);
        UpdateBinary(moved.data(), static_cast<std::uint16_t>(PasswordOffset(k - 1)), kPasswordSize);
    }
    // One zero block serves both files; the password write uses just its first kPasswordSize
    // bytes.
    const scu::SecureBytes zeros(kUserRecordSize, 0);
    UpdateBinary(zeros.data(), static_cast<std::uint16_t>(PasswordOffset(count - 1u)), kPasswordSize);
    m_passwordValid = false;
    SelectFile(kUserListFileId);
    for (unsigned k = index + 1u; k < count; ++k) {
        scu::SecureBytes moved = ReadBinary(static_cast<std::uint16_t>(UserRecordOffset(k)), kUserRecordSize);
        UpdateBinary(moved.data(), static_cast<std::uint16_t>(UserRecordOffset(k - 1)), kUserRecordSize);
    }
    UpdateBinary(zeros.data(), static_cast<std::uint16_t>(UserRecordOffset(count - 1u)), kUserRecordSize);
    m_recordValid = false;
    const unsigned char lowered = static_cast<unsigned char>(count - 1);
    // The lowered count is written last, after both files have been shifted.
    UpdateBinary(&lowered, 1, 1);
    m_count = lowered;
    m_countMarker = ContentMarker();
    return m_count;
}

std::uint8_t CUserStore::GetUserCount() {
    CHold hold(Lock());
    if (m_count != 255 && m_countMarker == ContentMarker())
        return m_count;
    try {
        SelectFile(kUserListFileId);
        scu::SecureBytes head = ReadBinary(0, 2);
        if (head.size() != 2)
            throw Exception(ccNoStore);
        // Byte 0 is the format and byte 1 the count. An unknown format counts as no users instead
        // of raising.
        m_count = IsStoreFormat(head[0]) ? head[1] : 0;
        m_countMarker = ContentMarker();
    } catch (...) {
        // Every failure in the block, a missing list file included, leaves here as ccNoStore.
        throw Exception(ccNoStore);
    }
    return m_count;
}

void CUserStore::ReadFormat() {
    CHold hold(Lock());
    SelectFile(kUserListFileId);
    scu::SecureBytes format = ReadBinary(0, 1);
    if (format.size() != 1)
        throw Exception(ccNoStore);
    m_format = format[0];
    if (!IsStoreFormat(m_format)) {
        // An unknown format byte is not kept: m_format goes back to 0 before the exception.
        m_format = 0;
        throw Exception(ccNoStore);
    }
}

bool CUserStore::PrepareCipher() {
    try {
        // Drops the old cipher and m_iv, so each user's chain starts anew and does not continue an
        // earlier one.
        ResetCipher();
        unsigned char key[kRecordKeySize];
        if (!GetRecordKey(key, sizeof key))
            return false;
        auto cipher = std::make_unique<pki::CDesCipher>();
        cipher->SetKey(scu::SecureBytes(key, sizeof key));
        // The local copy of the key is wiped once the cipher has been keyed.
        scu::SecureZero(key, sizeof key);
        // The cipher is put in place only after its key was set, so m_cipherReady does not turn
        // true for one without a key.
        m_cipher = std::move(cipher);
        m_cipherReady = true;
        return true;
    } catch (...) {
        return false;
    }
}

bool CUserStore::ResetCipher() {
    m_cipher.reset();
    m_cipherReady = false;
    m_iv.clear();
    return true;
}

bool CUserStore::GetRecordKey(unsigned char* buffer, std::size_t length) {
    // The copy below has a fixed size, so a buffer of another length is refused.
    if (length != kRecordKeySize)
        return false;
    scu::SecureBytes key = RecordKey();
    std::memcpy(buffer, key.data(), kRecordKeySize);
    return true;
}

bool CUserStore::Encipher(unsigned char* buffer, std::size_t length) {
    // Works in place and gives false without a prepared cipher. m_iv is carried from one call to
    // the next, which is what links the password to the record before it.
    return m_cipher && ChainStep(*m_cipher, m_iv, buffer, length, true);
}

bool CUserStore::Decipher(unsigned char* buffer, std::size_t length) {
    return m_cipher && ChainStep(*m_cipher, m_iv, buffer, length, false);
}

void CUserStore::LoadUserRecord(std::uint8_t index) {
    CHold hold(Lock());
    // A cache hit returns without touching the cipher, which is why LoadPassword clears
    // m_recordValid when it needs the chain started.
    if (m_recordValid && m_recordIndex == index && m_marker == ContentMarker())
        return;
    // Both caches share m_marker. If just the record were dropped, the new marker set below would
    // make an old password look current.
    if (m_marker != ContentMarker()) {
        m_recordValid = false;
        m_passwordValid = false;
    }
    m_recordValid = false;
    const std::uint8_t count = CurrentCount();
    SelectFile(kUserListFileId);
    CheckFormat();
    if (index >= count)
        throw Exception(ccBadArgument);
    const bool enciphered = m_format == kEncipheredFormat;
    // A cipher that cannot be prepared is an error; the old cache stays invalid.
    if (enciphered && !PrepareCipher())
        throw Exception(ccUnknown);
    scu::SecureBytes record = ReadBinary(static_cast<std::uint16_t>(UserRecordOffset(index)), kUserRecordSize);
    // The size is checked first because the code below reads two full fields from the buffer.
    if (record.size() != kUserRecordSize || (enciphered && !Decipher(record.data(), record.size())))
        throw Exception(ccUnknown);
    m_user = FieldText(record.data(), kFieldSize);
    // The domain is the second field and starts right after the kFieldSize bytes of the user name.
    m_domain = FieldText(record.data() + kFieldSize, kFieldSize);
    m_recordIndex = index;
    m_marker = ContentMarker();
    m_recordValid = true;
}

void CUserStore::LoadPassword(std::uint8_t index) {
    CHold hold(Lock());
    if (m_passwordValid && m_passwordIndex == index && m_marker == ContentMarker())
        return;
    if (m_marker != ContentMarker()) {
        m_recordValid = false;
        m_passwordValid = false;
    }
    m_passwordValid = false;
    const bool enciphered = m_format == kEncipheredFormat;
    if (enciphered) {
        // The chain starts with the user record: read it from the card again.
        m_recordValid = false;
        // Besides filling the record cache, this leaves the cipher at the point where the
        // password's bytes continue.
        LoadUserRecord(index);
    }
    // The count comes before the selection: reading it from the card selects the user list file,
    // and the password read would then hit the wrong file.
    const std::uint8_t count = CurrentCount();
    SelectFile(kPasswordFileId);
    CheckFormat();
    if (index >= count)
        throw Exception(ccBadArgument);
    if (enciphered && !m_cipherReady)
        throw Exception(ccUnknown);
    scu::SecureBytes bytes = ReadBinary(static_cast<std::uint16_t>(PasswordOffset(index)), kPasswordSize);
    if (bytes.size() != kPasswordSize)
        throw Exception(ccUnknown);
    if (enciphered) {
        const bool done = Decipher(bytes.data(), bytes.size());
        // The chain ends here on success and failure alike, so its state cannot leak into the next
        // read.
        ResetCipher();
        if (!done)
            throw Exception(ccUnknown);
    }
    m_password = bytes;
    m_passwordIndex = index;
    m_marker = ContentMarker();
    m_passwordValid = true;
}

// Drops the cached record and password along with their flags. The format and the count stay, so
// the store can go on without another ReadFormat.
void CUserStore::ClearCache() {
    m_recordValid = false;
    m_passwordValid = false;
    m_user.clear();
    m_domain.clear();
    m_password.clear();
}

} // namespace gina
