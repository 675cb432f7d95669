// vrlHGina's exports.
#include "Helper.h"

#include "gina/Records.h"
#include "vrlHGina.h"

#include "gdi/window.h"
#include "iop/CardHandles.h"
#include "iop/Lock.h"
#include "iop/SmartCard.h"
#include "pki/DesCipher.h"
#include "win/errors.h"
#include "win/lasterror.h"
#include "win/text.h"

#include <QApplication>
#include <QComboBox>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>

#define GINA_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// CStore keeps only a pointer to one of these two, so they must stay at namespace scope.
// GetStorage tries this longer one first and kStoreAppletName after it.
const scu::Blob kStoreAppletAid = {0xA0, 0x00, 0x00, 0x01, 0x16, 'R', 'I', 'Z', 'I', 'V', 'O', 'D', 'U', 'S'};
const scu::Blob kStoreAppletName = {'R', 'I', 'Z', 'I', 'V', 'O', 'D'};
constexpr std::size_t kUserCharacters = 33;      // with the NUL
constexpr std::size_t kPasswordCharacters = 17;  // with the NUL

unsigned char RandomByte() { return static_cast<unsigned char>(std::rand() % 256); }

// The store over one card: its two files, on the file system or in the applet.
class CStore {
public:
    // A null appletAid means the store's files are on the card's file system. The card is held by
    // reference and must outlive the store.
    CStore(iop::CSmartCard& card, const scu::Blob* appletAid) : m_card(card), m_applet(appletAid) {}

    // Lets an export hold the card over several reads and writes; Read and Write take the same
    // lock again inside, so a thread must be able to take it twice.
    iop::CIOPLock& Lock() { return m_card.Lock(); }

    scu::SecureBytes Read(std::uint16_t file, std::size_t offset, std::size_t length) {
        // The selected file is state of the card, so selecting it and reading it must stay under
        // one lock.
        iop::CLockWrap hold(m_card.Lock());
        Select(file);
        scu::SecureBytes bytes(length);
        if (!m_applet) {
            m_card.ReadBinary(static_cast<WORD>(offset), static_cast<WORD>(length), bytes.data());
            return bytes;
        }
        DWORD received = static_cast<DWORD>(length);
        WORD status = 0;
        // The offset travels in P1 and P2, 0x0123 as 01 and 23, and the length in a single byte,
        // so one call can ask for at most 255 bytes.
        m_card.SendCardAPDUEx(0xC0, 0xB0, static_cast<BYTE>(offset >> 8), static_cast<BYTE>(offset), 0, nullptr,
                              received, bytes.data(), static_cast<BYTE>(length), status);
        if (received != length)
            throw std::runtime_error("short answer");
        return bytes;
    }

    void Write(std::uint16_t file, std::size_t offset, const unsigned char* data, std::size_t length) {
        iop::CLockWrap hold(m_card.Lock());
        Select(file);
        if (!m_applet) {
            m_card.WriteBinary(static_cast<WORD>(offset), static_cast<WORD>(length), data);
            return;
        }
        m_card.UpdateMarker(iop::mtContent);
        m_card.SendCardAPDU(0xC0, 0xD6, static_cast<BYTE>(offset >> 8), static_cast<BYTE>(offset),
                            static_cast<BYTE>(length), data, 0, nullptr);
    }

    // The format byte, 0 when it is neither 1 nor 2; the count.
    std::uint8_t Format(std::uint8_t& count) {
        // Byte 0 of the user list file is the format and byte 1 the count. count is set even when
        // the format is unknown, so callers must look at the result first.
        scu::SecureBytes head = Read(gina::kUserListFileId, 0, 2);
        count = head[1];
        return gina::IsStoreFormat(head[0]) ? head[0] : 0;
    }

private:
    void Select(std::uint16_t file) {
        if (!m_applet) {
            char path[32];
            std::snprintf(path, sizeof path, "/3f00/3f12/%04x", static_cast<unsigned>(file));
            m_card.SelectFile(path);
            return;
        }
        // The applet is selected anew each time, since nothing holds the card's selection between
        // two calls.
        m_card.VisaOP().SelectAIDEx(m_applet->data(), static_cast<BYTE>(m_applet->size()), 0);
        const BYTE id[2] = {static_cast<BYTE>(file >> 8), static_cast<BYTE>(file)};
        // The file id goes first as two data bytes, 0x2001 as 20 01. If the card answers file not
        // found, the id is sent again in P1 and P2 without data; any other error goes on to the
        // caller.
        try {
            m_card.SendCardAPDU(0xC0, 0xA4, 0x00, 0x00, 2, id, 0, nullptr);
        } catch (const iop::CSmartCard::Exception& error) {
            if (error.Cause() != iop::scFileNotFound)
                throw;
            m_card.SendCardAPDU(0xC0, 0xA4, id[0], id[1], 0, nullptr, 0, nullptr);
        }
    }

    iop::CSmartCard& m_card;
    const scu::Blob* m_applet;
};

struct Stores {
    std::mutex mutex;
    std::map<DWORD, std::shared_ptr<CStore>> open;
    DWORD next = 0x5A470001;
};

// Never deleted, so a call that arrives while static objects are being destroyed still finds the
// table.
Stores& Table() {
    static Stores* stores = new Stores;  // for the process's life
    return *stores;
}

// Returns a shared copy taken under the mutex, so a store that ReleaseStorage erases during a call
// lives until that call is done. The mutex is not held during card work.
std::shared_ptr<CStore> StoreOf(DWORD handle) {
    Stores& stores = Table();
    std::lock_guard<std::mutex> hold(stores.mutex);
    auto found = stores.open.find(handle);
    return found == stores.open.end() ? nullptr : found->second;
}

bool TokenMatches(const WCHAR* token) {
    if (!token)
        return false;
    const std::size_t length = win::WideLength(token);
    if (length != gina::kCallerTokenLength)
        return false;
    std::string narrow = win::ToNarrow(std::u16string_view(token, length));
    const bool match = gina::IsCallerToken(narrow.c_str());
    scu::SecureZero(narrow.data(), narrow.size());
    return match;
}

// The store of a handle when the token is right.
std::shared_ptr<CStore> Checked(DWORD handle, const WCHAR* token) {
    // A wrong token and an unknown handle both give null, so the exports answer both with 0.
    return TokenMatches(token) ? StoreOf(handle) : nullptr;
}

// UTF-16 to UTF-8, cut to size bytes.
scu::SecureBytes Cut(const WCHAR* text, std::size_t size) {
    if (!text)
        return {};
    std::string narrow = win::ToNarrow(std::u16string_view(text, win::WideLength(text)));
    // The limit counts UTF-8 bytes, not characters: a euro sign uses three.
    scu::SecureBytes bytes(reinterpret_cast<const unsigned char*>(narrow.data()), std::min(narrow.size(), size));
    scu::SecureZero(narrow.data(), narrow.size());
    return bytes;
}

// A field's text into a caller's buffer of characters characters.
void Put(WCHAR* buffer, const unsigned char* field, std::size_t fieldSize, std::size_t characters) {
    if (!buffer)
        return;
    std::string text = gina::FieldText(field, fieldSize);
    std::u16string wide = win::ToWide(text);
    // One place is kept for the NUL: with kPasswordCharacters at most 16 characters are copied.
    // characters must not be 0, or the subtraction would wrap.
    const std::size_t length = std::min(wide.size(), characters - 1);
    std::memcpy(buffer, wide.data(), length * sizeof(WCHAR));
    buffer[length] = 0;
    scu::SecureZero(text.data(), text.size());
    scu::SecureZero(wide.data(), wide.size() * sizeof(WCHAR));
}

// The wait cursor while a Qt application runs.
class CWaitCursor {
public:
    // Qt keeps override cursors on a stack, so each set needs one restore. m_shown remembers
    // whether a cursor was set; a plain QCoreApplication fails the cast and gets none.
    CWaitCursor() : m_shown(qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr) {
        if (m_shown)
            QApplication::setOverrideCursor(Qt::WaitCursor);
    }
    ~CWaitCursor() {
        if (m_shown)
            QApplication::restoreOverrideCursor();
    }
    CWaitCursor(const CWaitCursor&) = delete;
    CWaitCursor& operator=(const CWaitCursor&) = delete;

private:
    bool m_shown;
};

} // namespace

GINA_EXPORT WCHAR* BuildTrustListString(const WCHAR* serverName) {
    std::vector<std::u16string> names;
    bool opened = false;
    const bool complete = ginahelper::CollectTrustList(serverName, names, opened);
    const DWORD error = complete ? 0 : GetLastError();
    std::u16string joined;
    for (const std::u16string& name : names) {
        if (!joined.empty())
            joined += u'\\';
        joined += name;
    }
    // A failure part-way still returns the names found so far, with the last error set; only an
    // empty list gives null. Two names A and B give A\B.
    if (joined.empty()) {
        if (error)
            SetLastError(error);
        return nullptr;
    }
    auto* text = static_cast<WCHAR*>(std::malloc((joined.size() + 1) * sizeof(WCHAR)));
    if (!text) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    std::memcpy(text, joined.data(), joined.size() * sizeof(WCHAR));
    text[joined.size()] = 0;
    // The last error is touched only on a failure: a success leaves it as it was.
    if (error)
        SetLastError(error);
    return text;
}

GINA_EXPORT BOOL BuildTrustList(const WCHAR* serverName, std::int32_t comboBox) {
    std::vector<std::u16string> names;
    bool opened = false;
    const bool complete = ginahelper::CollectTrustList(serverName, names, opened);
    const DWORD error = complete ? 0 : GetLastError();
    // A handle that is no combo box is passed over, and the result still tells only whether the
    // collection was complete. Names collected before a failure are added too.
    if (auto* combo = qobject_cast<QComboBox*>(gdi::WidgetOf(static_cast<gdi::HWND>(comboBox))))
        for (const std::u16string& name : names)
            combo->addItem(QString::fromUtf16(name.data(), static_cast<qsizetype>(name.size())));
    if (error)
        SetLastError(error);
    return complete ? TRUE : FALSE;
}

GINA_EXPORT DWORD GetStorage(DWORD cardHandle) {
    iop::CSmartCard* card = iop::CardFromHandle(cardHandle);
    if (!card)
        return 0;
    std::shared_ptr<CStore> store;
    try {
        iop::CLockWrap hold(card->Lock());
        // Both files must be selectable; a failure on either leads to the applet.
        try {
            card->SelectFile("/3f00/3f12/2000");
            card->SelectFile("/3f00/3f12/2001");
            store = std::make_shared<CStore>(*card, nullptr);
        } catch (const scu::Exception&) {
            try {
                card->VisaOP().SelectAID(kStoreAppletAid.data(), static_cast<BYTE>(kStoreAppletAid.size()));
                store = std::make_shared<CStore>(*card, &kStoreAppletAid);
            } catch (const iop::CSmartCard::Exception&) {
                card->VisaOP().SelectAID(kStoreAppletName.data(), static_cast<BYTE>(kStoreAppletName.size()));
                store = std::make_shared<CStore>(*card, &kStoreAppletName);
            }
        }
    } catch (...) {
        return 0;
    }
    Stores& stores = Table();
    std::lock_guard<std::mutex> hold(stores.mutex);
    DWORD handle = stores.next++;
    // 0 means failure to the callers, so it is skipped when the counter wraps.
    if (!handle)
        handle = stores.next++;
    stores.open[handle] = store;
    return handle;
}

// Returns 0 for an unknown handle as well. A call still running keeps its own reference to the
// store.
GINA_EXPORT DWORD ReleaseStorage(DWORD store) {
    Stores& stores = Table();
    std::lock_guard<std::mutex> hold(stores.mutex);
    stores.open.erase(store);
    return 0;
}

GINA_EXPORT DWORD vrlGetUserCountW(DWORD handle, const WCHAR* token) {
    std::shared_ptr<CStore> store = Checked(handle, token);
    if (!store)
        return 0;
    try {
        std::uint8_t count = 0;
        return store->Format(count) ? count : 0;
    } catch (...) {
        return 0;
    }
}

GINA_EXPORT DWORD vrlReadUserW(BYTE index, WCHAR* user, WCHAR* password, WCHAR* domain, DWORD handle,
                               const WCHAR* token) {
    std::shared_ptr<CStore> store = Checked(handle, token);
    if (!store)
        return 0;
    try {
        // Held from the format byte to the last read, so that record and password belong to the
        // same state of the card.
        iop::CLockWrap hold(store->Lock());
        std::uint8_t count = 0;
        const std::uint8_t format = store->Format(count);
        if (!format)
            return 0;
        scu::SecureBytes record = store->Read(gina::kUserListFileId, gina::UserRecordOffset(index), gina::kUserRecordSize);
        scu::SecureBytes secret;
        if (password)
            secret = store->Read(gina::kPasswordFileId, gina::PasswordOffset(index), gina::kPasswordSize);
        if (format == gina::kEncipheredFormat) {
            auto cipher = gina::RecordCipher();
            // One iv, empty at the start, serves the record and then the password, the same order
            // as in vrlWriteUserW. With the record first, it can be deciphered alone when the
            // caller passes no password buffer.
            scu::SecureBytes iv;
            if (!gina::ChainStep(*cipher, iv, record.data(), record.size(), false) ||
                (password && !gina::ChainStep(*cipher, iv, secret.data(), secret.size(), false)))
                return 0;
        }
        // The caller's buffers are touched only now, after the card reads and the cipher steps
        // have succeeded.
        Put(user, record.data(), gina::kFieldSize, kUserCharacters);
        Put(domain, record.data() + gina::kFieldSize, gina::kFieldSize, kUserCharacters);
        if (password)
            Put(password, secret.data(), secret.size(), kPasswordCharacters);
        return 1;
    } catch (...) {
        return 0;
    }
}

GINA_EXPORT DWORD vrlWriteUserW(BYTE index, const WCHAR* user, const WCHAR* password, const WCHAR* domain,
                                DWORD handle, const WCHAR* token) {
    std::shared_ptr<CStore> store = Checked(handle, token);
    if (!store)
        return 0;
    CWaitCursor wait;
    try {
        iop::CLockWrap hold(store->Lock());
        std::uint8_t count = 0;
        const std::uint8_t format = store->Format(count);
        if (!format)
            return 0;
        // An entry is written whole: a null user, password or domain does not keep the old value
        // but gives a field built from no bytes.
        const scu::SecureBytes userBytes = Cut(user, gina::kFieldSize), domainBytes = Cut(domain, gina::kFieldSize);
        scu::SecureBytes record = gina::Field(userBytes.data(), userBytes.size(), gina::kFieldSize, RandomByte);
        record.append(gina::Field(domainBytes.data(), domainBytes.size(), gina::kFieldSize, RandomByte));
        scu::SecureBytes secret = gina::PasswordField(Cut(password, gina::kPasswordSize), RandomByte);
        // Enciphered before the first write, so a cipher failure leaves the stored entry
        // unchanged.
        if (format == gina::kEncipheredFormat) {
            auto cipher = gina::RecordCipher();
            scu::SecureBytes iv;
            if (!gina::ChainStep(*cipher, iv, record.data(), record.size(), true) ||
                !gina::ChainStep(*cipher, iv, secret.data(), secret.size(), true))
                return 0;
        }
        store->Write(gina::kUserListFileId, gina::UserRecordOffset(index), record.data(), record.size());
        store->Write(gina::kPasswordFileId, gina::PasswordOffset(index), secret.data(), secret.size());
        // The count is raised last, so a new entry is counted only once its record and password
        // are written. With count 2, index 2 raises it to 3, while index 0 leaves it alone.
        if (count < index + 1) {
            const unsigned char raised = static_cast<unsigned char>(index + 1);
            store->Write(gina::kUserListFileId, 1, &raised, 1);
        }
        return 1;
    } catch (...) {
        return 0;
    }
}

GINA_EXPORT DWORD vrlRemoveUserW(BYTE index, DWORD handle, const WCHAR* token) {
    std::shared_ptr<CStore> store = Checked(handle, token);
    if (!store)
        return 0;
    try {
        iop::CLockWrap hold(store->Lock());
        std::uint8_t count = 0;
        if (!store->Format(count))
            return 0;
        // Nothing to remove counts as success. This also catches a count of 0, so count - 1 below
        // cannot wrap.
        if (index >= count)
            return 1;
        // Also used to clear the password slot, so kPasswordSize must not exceed kUserRecordSize.
        const scu::SecureBytes zeros(gina::kUserRecordSize, 0);
        // Moves the later entries down by one, lowest first, so none is overwritten before it has
        // been copied. With count 3 and index 1, entry 2 goes to 1 and slot 2 is cleared.
        // Enciphered bytes move as they are: each entry starts its own chain from an empty iv, so
        // they do not depend on the index.
        for (unsigned k = index + 1u; k < count; ++k) {
            scu::SecureBytes moved = store->Read(gina::kPasswordFileId, gina::PasswordOffset(k), gina::kPasswordSize);
            store->Write(gina::kPasswordFileId, gina::PasswordOffset(k - 1), moved.data(), moved.size());
        }
        store->Write(gina::kPasswordFileId, gina::PasswordOffset(count - 1u), zeros.data(), gina::kPasswordSize);
        for (unsigned k = index + 1u; k < count; ++k) {
            scu::SecureBytes moved =
                store->Read(gina::kUserListFileId, gina::UserRecordOffset(k), gina::kUserRecordSize);
            store->Write(gina::kUserListFileId, gina::UserRecordOffset(k - 1), moved.data(), moved.size());
        }
        store->Write(gina::kUserListFileId, gina::UserRecordOffset(count - 1u), zeros.data(), gina::kUserRecordSize);
        // Lowered last, after the gap is closed in both files.
        const unsigned char lowered = static_cast<unsigned char>(count - 1);
        store->Write(gina::kUserListFileId, 1, &lowered, 1);
        return 1;
    } catch (...) {
        return 0;
    }
}
