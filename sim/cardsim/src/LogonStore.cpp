/*
 * Keeps a user list and a password file behind a PIN, either as plain files of a file-system card
 * or as an applet within the crypto applet card. In the applet, a select picks the file that later
 * reads and updates work on, and the PINs verified since then or before decide what they may
 * touch. A combined card holds both forms, routes each command by its class and the last SELECT,
 * and merges the two images by prefixing the applet's lines.
 */
#include "cardsim/LogonStore.h"

#include "cardsim/CryptoAppletCard.h"
#include "cardsim/FileSystemCard.h"

#include <stdexcept>

namespace cardsim {

const Bytes kLogonStoreAid = {0xA0, 0x00, 0x00, 0x01, 0x16, 'R', 'I', 'Z', 'I', 'V', 'O', 'D', 'U', 'S'};
const Bytes kLogonStoreName = {'R', 'I', 'Z', 'I', 'V', 'O', 'D'};
const Bytes kLogonStoreChv2 = {'5', '6', '7', '8', 0xFF, 0xFF, 0xFF, 0xFF};

namespace {

// Brings a file to its fixed size by zero padding; content that is too long throws, so nothing is
// cut silently.
Bytes Sized(Bytes content, std::size_t size) {
    if (content.size() > size)
        throw std::invalid_argument("a logon store file holds " + std::to_string(size) + " bytes");
    content.resize(size, 0);
    return content;
}

} // namespace

void AddLogonStoreFiles(CFileSystemCard& card, const Bytes& userList, const Bytes& passwords) {
    card.AddDf("3F00/3F12");
    // The list has acAlways where the password file has acChv1, the same split that StoreBinary
    // makes for the applet.
    card.AddEf("3F00/3F12/2000", kUserListSize, {0, acAlways, acChv1, acChv1, false});
    card.AddEf("3F00/3F12/2001", kPasswordFileSize, {0, acChv1, acChv1, acChv1, false});
    card.SetContent("3F00/3F12/2000", Sized(userList, kUserListSize));
    card.SetContent("3F00/3F12/2001", Sized(passwords, kPasswordFileSize));
    card.SetChv(2, kLogonStoreChv2, 3);
}

void CCryptoAppletCard::AddLogonStore(std::uint16_t version, Bytes userList, Bytes passwords,
                                      std::uint8_t selectForms) {
    if (!version)
        throw std::invalid_argument("a logon store applet has a version");
    m_storeVersion = version;
    m_storeForms = selectForms;
    m_storeFiles[kUserListFile] = Sized(std::move(userList), kUserListSize);
    m_storeFiles[kPasswordFile] = Sized(std::move(passwords), kPasswordFileSize);
}

// Unlike AddLogonStore, takes the file sizes from the caller and starts with zeroed files, apart
// from the format in the list's first byte.
void CCryptoAppletCard::AddInstalledLogonStore(std::uint16_t version, std::size_t userListSize,
                                               std::size_t passwordSize, std::uint8_t format) {
    if (!version)
        throw std::invalid_argument("a logon store applet has a version");
    m_storeVersion = version;
    m_storeForms = kStoreSelectBoth;
    Bytes userList(userListSize, 0);
    // A list of size 0 has no first byte to hold the format.
    if (!userList.empty())
        userList[0] = format;
    m_storeFiles[kUserListFile] = std::move(userList);
    m_storeFiles[kPasswordFile] = Bytes(passwordSize, 0);
}

// ---- the applet's commands -------------------------------------------------

namespace {

constexpr std::uint16_t kStorePin1 = 0x0001;

} // namespace

// A store above version 0x0102 also offers the challenge and the channel, and StoreVerify then
// insists on that channel; an older one refuses both instructions and takes the PIN without it.
ResponseApdu CCryptoAppletCard::StoreCommand(const CommandApdu& command, bool secure) {
    switch (command.ins) {
    case 0xE6:
        return ResponseApdu(Bytes{static_cast<std::uint8_t>(m_storeVersion >> 8), static_cast<std::uint8_t>(m_storeVersion)});
    case 0xA4: return StoreSelectFile(command);
    case 0xB0:
    case 0xD6: return StoreBinary(command);
    case 0xF0:
        if (command.p1 != 0x00 || command.p2 != 0x01)
            return swWrongParameters;
        if (command.data.size() != 1)
            return swWrongLength;
        // Forgets all verifications but leaves the selected file, so the list can still be read
        // afterwards.
        m_storeVerified.clear();
        return swOk;
    case 0x20: return StoreVerify(command, secure);
    case 0x84: return m_storeVersion > 0x0102 ? GetChallenge(command) : ResponseApdu(swInsNotSupported);
    case 0x70: return m_storeVersion > 0x0102 ? OpenChannel(command) : ResponseApdu(swInsNotSupported);
    default: return swInsNotSupported;
    }
}

// Accepts the file ID in the data when P1 and P2 are zero, or else in P1 and P2 with no data, each
// only if m_storeForms allows it. P1 20 and P2 01 without data ask for file 0x2001. A failed
// select keeps the file chosen before.
ResponseApdu CCryptoAppletCard::StoreSelectFile(const CommandApdu& command) {
    std::optional<std::uint16_t> id;
    if (command.p1 == 0 && command.p2 == 0) {
        if (command.data.size() != 2)
            return swWrongLength;
        if (m_storeForms & kStoreSelectIdInData)
            id = static_cast<std::uint16_t>(command.data[0] << 8 | command.data[1]);
    } else if (command.data.empty() && (m_storeForms & kStoreSelectIdInParameters)) {
        id = static_cast<std::uint16_t>(command.p1 << 8 | command.p2);
    }
    if (!id || !m_storeFiles.count(*id))
        return swFileNotFound;
    m_storeFile = *id;
    return swOk;
}

ResponseApdu CCryptoAppletCard::StoreBinary(const CommandApdu& command) {
    if (!m_storeFile)
        return swCommandNotAllowed;
    const bool update = command.ins == 0xD6;
    // Only reading the user list is free; the password file and any update need PIN 1.
    if ((update || *m_storeFile == kPasswordFile) && !m_storeVerified.count(kStorePin1))
        return swSecurityNotSatisfied;
    Bytes& file = m_storeFiles[*m_storeFile];
    const std::size_t offset = static_cast<std::size_t>(command.p1 << 8 | command.p2);
    const std::size_t length = update ? command.data.size() : command.ne;
    if (length == 0 || length > 255)
        return swWrongLength;
    // The range may end exactly at the end of the file but never beyond, so an update cannot grow
    // it: in a file of 128 bytes, offset 100 allows 28 bytes and refuses 29.
    if (offset + length > file.size())
        return swWrongOffset;
    if (!update)
        return ResponseApdu(Bytes(file.begin() + static_cast<long>(offset),
                                  file.begin() + static_cast<long>(offset + length)));
    std::copy(command.data.begin(), command.data.end(), file.begin() + static_cast<long>(offset));
    MarkChanged();
    return swOk;
}

ResponseApdu CCryptoAppletCard::StoreVerify(const CommandApdu& command, bool secure) {
    if (command.p1 != 0x00 || (command.p2 != 0x01 && command.p2 != 0x02))
        return swWrongParameters;
    if (m_storeVersion > 0x0102 && !secure)
        return swSecurityNotSatisfied;
    // Verifications go into the store's own set, the one StoreBinary consults.
    return CheckPin(static_cast<Reference>(command.p2), command.data, m_storeVerified);
}

// ---- a file-system card with the applet too ------------------------------------

CFileSystemStoreCard::CFileSystemStoreCard(CFileSystemCard files, CCryptoAppletCard applet)
    : CFileSystemCard(std::move(files)), m_applet(std::move(applet)) {}

// Applet commands are those of class C0 or A4 to A7, and they reach the applet only while it is
// selected. A SELECT by name with a class of 00 to 0F is looked at first, since it decides who is
// selected.
ResponseApdu CFileSystemStoreCard::Execute(const CommandApdu& command) {
    if (command.ins == 0xA4 && command.p1 == 0x04 && (command.cla & 0xF0) == 0x00) {
        if (command.data == kLogonStoreAid || command.data == kLogonStoreName) {
            ResponseApdu answer = m_applet.Exchange(command);
            // A SELECT that the applet refuses also ends an earlier selection of it.
            m_appletSelected = answer.sw == swOk;
            return answer;
        }
        m_appletSelected = false;
        return CFileSystemCard::Execute(command);
    }
    const bool appletClass = command.cla == 0xC0 || (command.cla & 0xFC) == 0xA4;
    if (m_appletSelected && appletClass) {
        ResponseApdu answer = m_applet.Exchange(command);
        // The applet is a card of its own, so its change mark has to be carried over to this one.
        if (m_applet.TakeChanged())
            MarkChanged();
        return answer;
    }
    // Selecting a file with another class leaves the applet; other file commands do not.
    if (!appletClass && command.ins == 0xA4)
        m_appletSelected = false;
    return CFileSystemCard::Execute(command);
}

void CFileSystemStoreCard::OnReset() {
    CFileSystemCard::OnReset();
    m_applet.Reset();
    m_appletSelected = false;
}

void CFileSystemStoreCard::StoreLines(std::vector<CImageLine>& lines) const {
    CFileSystemCard::StoreLines(lines);
    for (const CImageLine& line : m_applet.Store().lines)
        lines.push_back(CImageLine::Parse("applet." + line.Format(), "the applet"));
}

void CFileSystemStoreCard::RestoreLines(const std::vector<CImageLine>& lines) {
    std::vector<CImageLine> files;
    CCardImage applet;
    applet.model = CCryptoAppletCard::kModelName;
    applet.atr = CCryptoAppletCard::kAtr;
    for (const CImageLine& line : lines) {
        // The 7 characters cut off are the prefix that StoreLines adds, and what remains is a line
        // the applet can parse.
        if (line.Keyword().rfind("applet.", 0) == 0)
            applet.lines.push_back(CImageLine::Parse(line.Format().substr(7), "the applet"));
        else
            files.push_back(line);
    }
    CFileSystemCard::RestoreLines(files);
    m_applet.Restore(applet);
}

} // namespace cardsim
