/*
 * Finds a logon store on a card, carries out the card access for its two forms, and shares one
 * connection within the process. The store classes supply file selection, binary reads and writes,
 * and PIN commands, on which the base class builds its record handling. The applet form selects
 * its applet again before its commands and follows the selection marker to know whether its file
 * is still current. A connection looks for the applet first and for the files second, then reads
 * the format byte, which the record operations check.
 */
#include "gina/UserStore.h"

#include "gina/Records.h"

#include "cci/AppletEdge.h"
#include "cci/Errors.h"
#include "cci/SecureChannel.h"
#include "iop/IOP.h"
#include "iop/Lock.h"
#include "iop/SmartCard.h"

#include <cstdio>

namespace gina {

const scu::Blob kStoreAppletName = {'R', 'I', 'Z', 'I', 'V', 'O', 'D'};
const scu::Blob kStoreAppletAid = {0xA0, 0x00, 0x00, 0x01, 0x16, 'R', 'I', 'Z', 'I', 'V', 'O', 'D', 'U', 'S'};

namespace {

constexpr std::uint8_t kClass = 0xC0;
// The one-byte length of a short command holds at most 255, so longer reads and writes are split
// into parts of this size.
constexpr std::uint8_t kMaxPart = 255;
constexpr std::size_t kPinBlock = 8;

} // namespace

// ---- finding the store -------------------------------------------------------

std::string FindReaderWithCard() {
    // An exception while listing or probing ends the search with an empty name, which the
    // connection takes as no card.
    try {
        for (const std::string& reader : iop::CIOP::ListReaders())
            if (iop::CIOP::isCardPresentInReader(reader))
                return reader;
    } catch (...) {
    }
    return {};
}

std::string StoreFilePath(std::uint16_t fileId) {
    // The path needs 16 bytes with its terminator: 0x2000 gives "/3f00/3f12/2000".
    char path[32];
    std::snprintf(path, sizeof path, "/3f00/3f12/%04x", static_cast<unsigned>(fileId));
    return path;
}

void SelectStoreApplet(iop::CSmartCard& card) {
    try {
        // A refused AID leads to a second try by name. What escapes the inner block becomes a
        // store cause, taken from the status word where there is one and ccNoStore otherwise.
        try {
            card.VisaOP().SelectAID(kStoreAppletAid.data(), static_cast<BYTE>(kStoreAppletAid.size()));
        } catch (const scu::Exception&) {
            card.VisaOP().SelectAID(kStoreAppletName.data(), static_cast<BYTE>(kStoreAppletName.size()));
        }
    } catch (const iop::CSmartCard::Exception& error) {
        RaiseFromStatusWord(error.Status());
    } catch (...) {
        throw Exception(ccNoStore);
    }
}

bool IsStoreAppletPresent(iop::CSmartCard& card) {
    try {
        // The lock is released on return, but a successful probe leaves the applet selected.
        iop::CLockWrap hold(card.Lock());
        SelectStoreApplet(card);
        return true;
    } catch (...) {
        return false;
    }
}

bool HasStoreFiles(iop::CSmartCard& card) {
    try {
        iop::CLockWrap hold(card.Lock());
        // Both files must be selectable; a card with just one of them does not count as a store.
        card.SelectFile(StoreFilePath(kUserListFileId).c_str());
        card.SelectFile(StoreFilePath(kPasswordFileId).c_str());
        return true;
    } catch (...) {
        return false;
    }
}

// ---- file-system variant -----------------------------------------------------

void CFileUserStore::SelectFile(std::uint16_t fileId) {
    RequireCard();
    m_card->SelectFile(StoreFilePath(fileId).c_str());
}

scu::SecureBytes CFileUserStore::ReadBinary(std::uint16_t offset, std::uint16_t length) {
    RequireCard();
    // The buffer is sized up front, so the result has the requested length whenever this returns.
    scu::SecureBytes buffer(length);
    m_card->ReadBinary(offset, length, buffer.data());
    return buffer;
}

void CFileUserStore::UpdateBinary(const unsigned char* bytes, std::uint16_t offset, std::uint16_t length) {
    RequireCard();
    m_card->WriteBinary(offset, length, bytes);
}

namespace {

// The PIN padded with FF to the card's 8-byte block; a longer one is a wrong PIN.
scu::SecureBytes PinBlock(const Password& pin) {
    // This check also keeps the subtraction below from wrapping around.
    if (pin.size() > kPinBlock)
        throw Exception(ccWrongPin);
    scu::SecureBytes block(pin.data(), pin.size());
    // The bytes 31 32 33 34 become 31 32 33 34 FF FF FF FF; a PIN of eight bytes gets no filler.
    block.append(kPinBlock - pin.size(), 0xFF);
    return block;
}

} // namespace

void CFileUserStore::VerifyPin(const Password& pin, std::uint8_t type) {
    if (!m_card)
        throw Exception(ccNoCard);
    if (type != 1 && type != 2)
        throw Exception(ccBadArgument);
    // Reset before the PIN is even padded, so a failure that reports no tries does not leave the
    // number of an earlier refusal.
    m_triesLeft = -1;
    const scu::SecureBytes block = PinBlock(pin);
    try {
        m_card->VerifyCHV(type, block.data());
    } catch (const iop::CSmartCard::Exception& error) {
        // The tries must be kept before the cause is reduced to ccWrongPin. A blocked PIN (6983)
        // raises ccWrongPin here too and shows itself by zero tries left.
        NoteRefusal(error.Status());
        throw Exception(ccWrongPin);
    } catch (...) {
        throw Exception(ccWrongPin);
    }
}

void CFileUserStore::Logout() {
    // The caches go first, so they are empty even if the card call raises.
    ClearCache();
    RequireCard();
    m_card->LogoutAll();
}

void CFileUserStore::UnblockPin(const Password& unblockPin, const Password& newPin) {
    RequireCard();
    const scu::SecureBytes key = PinBlock(unblockPin), pin = PinBlock(newPin);
    // PIN number 1 is the one VerifyUserPin checks. Card exceptions from here and from ChangePin
    // pass through untranslated.
    m_card->UnblockCHV(1, key.data(), pin.data());
}

void CFileUserStore::ChangePin(const Password& oldPin, const Password& newPin) {
    RequireCard();
    const scu::SecureBytes old = PinBlock(oldPin), pin = PinBlock(newPin);
    m_card->ChangeCHV(1, old.data(), pin.data());
}

// ---- applet variant -----------------------------------------------------------

CAppletUserStore::CAppletUserStore(iop::CSmartCard* card) : CUserStore(card) {
    RequireCard();
    m_selectionMarker = m_card->Marker(iop::mtSelection);
    iop::CLockWrap hold(m_card->Lock());
    SelectApplet();
    // The reply holds the version with its major byte first: 01 02 becomes 0x0102.
    scu::SecureBytes version = Command(0xE6, 0, 0, nullptr, 0, 2);
    if (version.size() != 2)
        throw Exception(ccNoStore);
    m_version = static_cast<std::uint16_t>(version[0] << 8 | version[1]);
    if (version[0] > 1)
        throw cci::Exception(cci::ccUnrecognizedCard);
    m_port = std::make_unique<cci::CSmartCardPort>(*m_card);
    // The channel works on the port. It is declared after the port in the class and is therefore
    // destroyed before it.
    m_channel = std::make_unique<cci::CSecureChannel>(*m_port);
    // Reading the count also selects the user list file, so a card without a readable list fails
    // construction with ccNoStore.
    m_count = GetUserCount();
    if (m_version > 0x0102) {
        try {
            // The card key is loaded while the key applet is selected. A failure is swallowed and
            // leaves m_secureChannelReady false, which makes VerifyPin refuse later; the rest of
            // the store stays usable.
            SelectCryptoApplet();
            m_secureChannelReady = m_channel->LoadCardKey();
        } catch (...) {
        }
        // Loading the key moved the selection to another applet, so the store applet has to be
        // brought back, whether or not the key was loaded.
        SelectApplet();
    }
}

// Defined here because unique_ptr needs the complete CSecureChannel, which the header only
// declares.
CAppletUserStore::~CAppletUserStore() = default;

void CAppletUserStore::SelectApplet() {
    RequireCard();
    try {
        iop::CLockWrap hold(m_card->Lock());
        // The first call finds out which identifier the card accepts and keeps it: 3 for the AID,
        // 2 for the name. Later calls use that one without trying the other.
        if (m_selectionKind == 0) {
            try {
                m_card->VisaOP().SelectAID(kStoreAppletAid.data(), static_cast<BYTE>(kStoreAppletAid.size()));
                m_selectionKind = 3;
            } catch (const scu::Exception&) {
                m_card->VisaOP().SelectAID(kStoreAppletName.data(), static_cast<BYTE>(kStoreAppletName.size()));
                m_selectionKind = 2;
            }
            return;
        }
        const scu::Blob& aid = m_selectionKind == 3 ? kStoreAppletAid : kStoreAppletName;
        // When SelectAIDEx answers true, the file chosen earlier is selected again. This cannot
        // recurse without end: SelectFile clears m_fileSelected before it calls back into
        // SelectApplet.
        if (m_card->VisaOP().SelectAIDEx(aid.data(), static_cast<BYTE>(aid.size()), 0) && m_fileSelected)
            SelectFile(m_currentFile);
    } catch (const Exception&) {
        // SelectFile may already have raised a store cause, such as a missing file; it must not be
        // turned into ccNoStore below.
        throw;
    } catch (const iop::CSmartCard::Exception& error) {
        RaiseFromStatusWord(error.Status());
    } catch (...) {
        throw Exception(ccNoStore);
    }
}

void CAppletUserStore::SelectCryptoApplet() {
    RequireCard();
    // This bypasses the bookkeeping of SelectApplet, so the caller has to call SelectApplet before
    // using the store again.
    m_card->VisaOP().SelectAID(cci::kKeyAppletAid.data(), static_cast<BYTE>(cci::kKeyAppletAid.size()));
}

scu::SecureBytes CAppletUserStore::Command(std::uint8_t ins, std::uint8_t p1, std::uint8_t p2,
                                           const unsigned char* data, std::uint8_t lc, std::uint16_t le) {
    RequireCard();
    iop::CLockWrap hold(m_card->Lock());
    // Someone else may have selected another applet since the last command. The lock is held from
    // here until the reply, so the selection holds for this command.
    SelectApplet();
    // The reply has le bytes from the start; with le 0 no receive buffer is passed.
    scu::SecureBytes reply(le);
    try {
        m_card->SendCardAPDU(kClass, ins, p1, p2, lc, data, le, le ? reply.data() : nullptr);
    } catch (const iop::CSmartCard::Exception& error) {
        RaiseFromStatusWord(error.Status());
    }
    return reply;
}

void CAppletUserStore::SelectFile(std::uint16_t fileId) {
    RequireCard();
    iop::CLockWrap hold(m_card->Lock());
    // The selection is skipped only if the file is the same and the selection marker has not moved
    // since it was chosen.
    if (m_fileSelected && fileId == m_currentFile && m_card->Marker(iop::mtSelection) == m_selectionMarker)
        return;
    // Cleared first, so a failed selection leaves no file marked as current and SelectApplet does
    // not try to restore the old one.
    m_fileSelected = false;
    SelectApplet();
    const BYTE high = static_cast<BYTE>(fileId >> 8), low = static_cast<BYTE>(fileId);
    const BYTE id[2] = {high, low};
    auto notFound = [](const iop::CSmartCard::Exception& error) { return error.Cause() == iop::scFileNotFound; };
    try {
        try {
            m_card->SendCardAPDU(kClass, 0xA4, 0x00, 0x00, 2, id, 0, nullptr);
        } catch (const iop::CSmartCard::Exception& error) {
            if (!notFound(error))
                throw;
            // If the id in the data field finds no file, it is sent again in the parameter bytes:
            // 0x2000 goes as P1 20 and P2 00. Other errors skip this second try.
            m_card->SendCardAPDU(kClass, 0xA4, high, low, 0, nullptr, 0, nullptr);
        }
    } catch (const iop::CSmartCard::Exception& error) {
        if (notFound(error))
            throw Exception(fileId == kUserListFileId ? ccUserListFileMissing : ccPasswordFileMissing);
        RaiseFromStatusWord(error.Status());
    }
    m_currentFile = fileId;
    m_selectionMarker = m_card->Marker(iop::mtSelection);
    m_fileSelected = true;
}

scu::SecureBytes CAppletUserStore::ReadBinary(std::uint16_t offset, std::uint16_t length) {
    RequireCard();
    iop::CLockWrap hold(m_card->Lock());
    scu::SecureBytes result;
    std::size_t at = offset, remaining = length;
    scu::SecureBytes part(kMaxPart);
    while (remaining) {
        SelectApplet();
        // A read of 600 bytes asks for 255, 255 and 90 if the card answers in full. The offset
        // travels in P1 and P2, high byte first, so 0x0123 goes as 01 and 23.
        const BYTE wanted = static_cast<BYTE>(std::min<std::size_t>(remaining, kMaxPart));
        DWORD received = wanted;
        WORD status = 0;
        try {
            m_card->SendCardAPDUEx(kClass, 0xB0, static_cast<BYTE>(at >> 8), static_cast<BYTE>(at), 0, nullptr,
                                   received, part.data(), wanted, status);
        } catch (const iop::CSmartCard::Exception& error) {
            RaiseFromStatusWord(error.Status());
        }
        // An answer without bytes would never end the read.
        if (received == 0)
            throw Exception(ccUnknown);
        result.append(part.data(), received);
        // The position moves by what arrived, not by what was asked, so a short answer is
        // continued by the next round.
        at += received;
        // The cap keeps the unsigned count from wrapping if more bytes are reported than remain.
        remaining -= std::min<std::size_t>(received, remaining);
    }
    return result;
}

void CAppletUserStore::UpdateBinary(const unsigned char* bytes, std::uint16_t offset, std::uint16_t length) {
    RequireCard();
    if (!length)
        return;
    iop::CLockWrap hold(m_card->Lock());
    // The content marker is moved before the first part goes out, so a write that breaks off
    // midway still makes earlier cached content count as outdated.
    m_card->UpdateMarker(iop::mtContent);
    for (std::size_t done = 0; done < length;) {
        // Writing 300 bytes at offset 34 sends 255 at 34 and 45 at 289.
        const std::uint8_t piece = static_cast<std::uint8_t>(std::min<std::size_t>(length - done, kMaxPart));
        const std::size_t at = offset + done;
        Command(0xD6, static_cast<std::uint8_t>(at >> 8), static_cast<std::uint8_t>(at), bytes + done, piece, 0);
        done += piece;
    }
}

void CAppletUserStore::VerifyPin(const Password& pin, std::uint8_t type) {
    RequireCard();
    if (type != 1 && type != 2)
        throw Exception(ccBadArgument);
    // Above 0x0102 the PIN goes only through the secure channel: without the
    // card key it would go plain, so nothing is sent.
    if (m_version > 0x0102 && !m_secureChannelReady)
        throw Exception(CauseFromCardLibraryCause(cci::ccBadCommand));
    // Too long a PIN is a bad argument here, while the file variant calls it a wrong PIN.
    if (pin.size() > kMaxPart)
        throw Exception(ccBadArgument);
    m_triesLeft = -1;
    iop::CLockWrap hold(m_card->Lock());
    // The PIN goes through the channel and not through Command, so the applet has to be selected
    // here.
    SelectApplet();
    try {
        // P2 carries the type: 1 for the user PIN, 2 for the unblock PIN.
        m_channel->SendApdu(true, 0x20, 0x00, type, scu::SecureBytes(pin.data(), pin.size()), 0);
    } catch (const iop::CSmartCard::Exception& error) {
        // Noted first, since the next call always raises and drops the count: 63C2 leaves 2 tries
        // and raises ccWrongPin, 6983 leaves 0 and raises ccPinBlocked.
        NoteRefusal(error.Status());
        RaiseFromStatusWord(error.Status());
    } catch (const cci::Exception& error) {
        throw Exception(CauseFromCardLibraryCause(error.Cause()));
    }
}

void CAppletUserStore::Logout() {
    ClearCache();
    const unsigned char data = 0x00;
    Command(0xF0, 0x00, 0x01, &data, 1, 0);
}

// This variant raises ccUnknown for both PIN changes, without sending anything to the card.
void CAppletUserStore::UnblockPin(const Password&, const Password&) { throw Exception(ccUnknown); }

void CAppletUserStore::ChangePin(const Password&, const Password&) { throw Exception(ccUnknown); }

// ---- the connection ----------------------------------------------------------------

CStoreConnection::CStoreConnection(const std::string& given) {
    const std::string reader = given.empty() ? FindReaderWithCard() : given;
    if (reader.empty())
        return;
    try {
        // release() hands the card over to the raw pointer; from here on this object has to delete
        // it.
        card = iop::CIOP::Connect(reader, false).release();
    } catch (...) {
        card = nullptr;
        return;
    }
    try {
        // A card that has both forms gets the applet store, since the files are tried only when
        // the applet cannot be selected.
        if (IsStoreAppletPresent(*card))
            store = new CAppletUserStore(card);
        else if (HasStoreFiles(*card))
            store = new CFileUserStore(card);
        else
            throw Exception(ccNoStore);
        // The format starts at 0 and is set nowhere but in ReadFormat, so this must run before
        // records are read or written. A store with an unknown format is given up like one that
        // was not found.
        store->ReadFormat();
    } catch (...) {
        // The store goes before the card because it holds a pointer to it; the destructor keeps
        // the same order.
        delete store;
        store = nullptr;
        delete card;
        card = nullptr;
    }
}

CStoreConnection::~CStoreConnection() {
    delete store;
    delete card;
}

void CStoreConnection::VerifyUserPin(const Password& pin) {
    if (store)
        store->VerifyUserPin(pin);
}

int CStoreConnection::PinTriesLeft() const { return store ? store->TriesLeft() : -1; }

void CStoreConnection::Logout() {
    if (store)
        store->Logout();
}

void CStoreConnection::ReadUser(scu::stringEx& user, scu::stringEx& domain, Password& password, std::uint8_t index) {
    // Without a store the output arguments keep what the caller had in them.
    if (store)
        store->ReadUser(user, domain, password, index);
}

void CStoreConnection::ReadUserRecord(scu::stringEx& user, scu::stringEx& domain, std::uint8_t index) {
    if (store)
        store->ReadUserRecord(user, domain, index);
}

void CStoreConnection::WriteUser(const scu::stringEx& user, const scu::stringEx& domain, const Password& password,
                                 std::uint8_t index) {
    if (store)
        store->WriteUser(user, domain, password, index);
}

std::uint8_t CStoreConnection::AddUser(const scu::stringEx& user, const scu::stringEx& domain,
                                       const Password& password) {
    return store ? store->AddUser(user, domain, password) : 0;
}

std::uint8_t CStoreConnection::RemoveUser(std::uint8_t index) { return store ? store->RemoveUser(index) : 0; }

std::uint8_t CStoreConnection::GetUserCount() { return store ? store->GetUserCount() : 0; }

// ---- the shared connection (GUI thread only) -----------------------------------------

namespace {

CStoreConnection* g_connection = nullptr;
std::uint16_t g_holders = 0;

} // namespace

CStoreConnection* GetSharedConnection(const std::string& reader) {
    // The reader matters only while no connection exists; later callers get the existing one
    // whatever reader they name.
    if (!g_connection) {
        auto* created = new CStoreConnection(reader);
        // A failed attempt is not counted, so the caller owes no release for a null result.
        if (!created->card || !created->store) {
            delete created;
            return nullptr;
        }
        g_connection = created;
    }
    ++g_holders;
    return g_connection;
}

void ReleaseSharedConnection() {
    if (!g_connection || g_holders == 0)
        return;
    // After two successful calls the first release leaves one holder and keeps the connection. The
    // second deletes it and clears the pointer, so the next request connects afresh.
    if (--g_holders == 0) {
        delete g_connection;
        g_connection = nullptr;
    }
}

unsigned SharedConnectionHolders() { return g_holders; }

} // namespace gina
