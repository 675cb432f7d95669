/*
 * Simulates a file-system smart card: a tree of DFs and EFs, secrets with retry counters, RSA keys
 * in key files, and the commands that act on them. Execute dispatches by class and instruction;
 * the handlers share the current DF, the current EF and the set of references verified since the
 * last reset or logout. The builder methods and RestoreLines create the same tree without any
 * rights checks, and StoreLines writes it out. Changes to persistent state call MarkChanged. Under
 * the editor's rules, memory limits, ACLs and a PIN store file also come into play.
 */
#include "cardsim/FileSystemCard.h"

#include "BerTlv.h"
#include "Rsa.h"

#include <openssl/rand.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <sstream>

namespace cardsim {

// One node type serves DFs and EFs. A DF owns its children through unique_ptr, while parent and
// the card's current-file pointers are raw. Code that destroys a node must first make sure that no
// current pointer still refers to it.
struct CFileSystemCard::File {
    std::uint16_t fid = 0;
    bool isDf = false;
    Bytes name;  // DF name (AID)
    FileOptions options;
    Bytes data;  // EF content; its size is the file size
    std::map<std::uint8_t, RsaKey> keys;  // key file: keys by slot
    std::uint8_t status = 0;  // the one-byte field of FCP tag C3
    Bytes acl = Bytes(8, 0);  // FCP tag C4, stored as given
    Bytes conditions = Bytes(7, 0);  // FCP tag C5, stored as given
    // A DF created under the editor's rules: its size, what its children may take.
    std::optional<std::size_t> memory;
    bool ruled = false;  // created under the editor's rules: its ACL (and an EF's conditions) enforced
    File* parent = nullptr;
    std::vector<std::unique_ptr<File>> children;
};

// A CHV, an unblocking key or a card key. tries runs down to 0, which means blocked, and returns
// to maxTries on success; it must not exceed maxTries, which RestoreLines checks.
struct CFileSystemCard::Secret {
    Bytes value;
    std::uint8_t tries = 0;
    std::uint8_t maxTries = 0;
};

namespace {

constexpr std::uint16_t kMf = 0x3F00;
// Set in a reference to name the unblocking key of a CHV: CHV 1 is reference 01 and its unblocking
// key 81.
constexpr std::uint8_t kUnblock = 0x80;

using File = CFileSystemCard::File;

// Splits a path such as 3F00/3F12 into the ids 0x3F00 and 0x3F12. Each part must be two bytes of
// hex and the first must be the MF, so callers may use the first and last entry without testing
// for an empty list.
std::vector<std::uint16_t> ParsePath(const std::string& path)
{
    std::vector<std::uint16_t> fids;
    std::istringstream in(path);
    for (std::string part; std::getline(in, part, '/');) {
        auto bytes = FromHex(part);
        if (!bytes || bytes->size() != 2)
            throw ImageError("bad file path " + path);
        fids.push_back(static_cast<std::uint16_t>((*bytes)[0] << 8 | (*bytes)[1]));
    }
    if (fids.empty() || fids[0] != kMf)
        throw ImageError("file path " + path + " does not start at 3F00");
    return fids;
}

std::uint16_t Word(const Bytes& data, std::size_t at) { return static_cast<std::uint16_t>(data[at] << 8 | data[at + 1]); }

// Reads one to three bytes, high byte first: 01 02 gives 258. An empty or longer value is refused.
std::optional<std::size_t> OffsetValue(const Bytes& value)
{
    if (value.empty() || value.size() > 3)
        return std::nullopt;
    std::size_t offset = 0;
    for (auto b : value)
        offset = offset << 8 | b;
    return offset;
}

const std::map<std::string, Access> kAccessNames = {
    {"always", acAlways}, {"chv1", acChv1}, {"chv2", acChv2}, {"transport", acTransport}, {"never", acNever}};

// A value outside the table is written as never, the strictest condition.
std::string AccessName(Access access)
{
    for (const auto& [name, value] : kAccessNames)
        if (value == access)
            return name;
    return "never";
}

// Relies on line.Fail throwing, because the iterator is at the end when the name is unknown.
Access AccessFrom(const CImageLine& line, const std::string& key)
{
    auto it = kAccessNames.find(line.Attr(key));
    if (it == kAccessNames.end())
        line.Fail(key + " is not an access condition");
    return it->second;
}

// The file fields older images do not have: written only when set.
void StoreFields(CImageLine& line, const File& file)
{
    if (file.status)
        line.SetNumber("status", file.status);
    if (file.acl != Bytes(8, 0))
        line.SetHex("acl", file.acl);
    if (file.conditions != Bytes(7, 0))
        line.SetHex("conditions", file.conditions);
    if (file.memory)
        line.SetNumber("memory", *file.memory);
    if (file.ruled)
        line.SetNumber("ruled", 1);
}

// A missing attribute leaves the default of a new File. The exact lengths matter because the
// access checks index fixed positions in the ACL and the conditions without testing their size.
void RestoreFields(const CImageLine& line, File& file)
{
    if (line.HasAttr("status"))
        file.status = static_cast<std::uint8_t>(line.NumberAttr("status", 255));
    if (line.HasAttr("acl")) {
        file.acl = line.HexAttr("acl");
        if (file.acl.size() != 8)
            line.Fail("acl is not 8 bytes");
    }
    if (line.HasAttr("conditions")) {
        file.conditions = line.HexAttr("conditions");
        if (file.conditions.size() != 7)
            line.Fail("conditions are not 7 bytes");
    }
    if (line.HasAttr("memory"))
        file.memory = static_cast<std::size_t>(line.NumberAttr("memory", 0xFFFF));
    if (line.HasAttr("ruled"))
        file.ruled = line.NumberAttr("ruled", 1) != 0;
}

Bytes UncheckedRandom(std::size_t count)
{
    Bytes bytes(count);
    RAND_bytes(bytes.data(), static_cast<int>(count));
    return bytes;
}

} // namespace

CFileSystemCard::CFileSystemCard() : m_mf(std::make_unique<File>())
{
    m_mf->fid = kMf;
    m_mf->isDf = true;
    SetAtr(MakeAtr("VDV-FS 1.0"));
    // During construction this runs CFileSystemCard's own OnReset, even for a derived card. It
    // takes the address of the MF, so the MF must already exist.
    OnReset();
}

CFileSystemCard::~CFileSystemCard() = default;
// Moving keeps the current-file pointers valid, since the nodes stay where they are on the heap
// and just change owner. The card moved from has no MF left and must not be used until it is
// assigned again.
CFileSystemCard::CFileSystemCard(CFileSystemCard&&) noexcept = default;
CFileSystemCard& CFileSystemCard::operator=(CFileSystemCard&&) noexcept = default;

// ---- building -------------------------------------------------------------

File* CFileSystemCard::Find(const std::string& path) const
{
    auto fids = ParsePath(path);
    File* file = m_mf.get();
    for (std::size_t i = 1; i < fids.size() && file; ++i)
        file = Child(*file, fids[i]);
    return file;
}

File& CFileSystemCard::Require(const std::string& path) const
{
    File* file = Find(path);
    if (!file)
        throw ImageError("no file " + path);
    return *file;
}

// The parent has to exist already, so DFs are added from the top down, which is also the order of
// the image lines. The bare path 3F00 has no slash and is refused: the MF comes from the
// constructor. Two children of one DF cannot share an id.
void CFileSystemCard::AddDf(const std::string& path, const Bytes& name)
{
    auto slash = path.rfind('/');
    if (slash == std::string::npos)
        throw ImageError("bad file path " + path);
    File& parent = Require(path.substr(0, slash));
    auto fids = ParsePath(path);
    if (!parent.isDf || Child(parent, fids.back()))
        throw ImageError("cannot create " + path);
    auto df = std::make_unique<File>();
    df->fid = fids.back();
    df->isDf = true;
    df->name = name;
    df->parent = &parent;
    parent.children.push_back(std::move(df));
    MarkChanged();
}

// The limit is 32768 bytes, the range that the 15-bit offset of the even BINARY commands can
// address. Content starts as zeros, and the size given here stays the file's size.
void CFileSystemCard::AddEf(const std::string& path, std::size_t size, const FileOptions& options)
{
    auto slash = path.rfind('/');
    if (slash == std::string::npos || size > 0x7FFF + 1)
        throw ImageError("bad file " + path);
    File& parent = Require(path.substr(0, slash));
    auto fids = ParsePath(path);
    if (!parent.isDf || Child(parent, fids.back()) || options.sfi > 30)
        throw ImageError("cannot create " + path);
    auto ef = std::make_unique<File>();
    ef->fid = fids.back();
    ef->options = options;
    ef->data.assign(size, 0);
    ef->parent = &parent;
    parent.children.push_back(std::move(ef));
    MarkChanged();
}

// Never grows the file. Data may end exactly at the end of the file; one byte more throws and
// nothing is written.
void CFileSystemCard::SetContent(const std::string& path, const Bytes& data, std::size_t offset)
{
    File& file = Require(path);
    if (file.isDf || offset + data.size() > file.data.size())
        throw ImageError("content does not fit " + path);
    std::copy(data.begin(), data.end(), file.data.begin() + static_cast<long>(offset));
    MarkChanged();
}

Bytes CFileSystemCard::Content(const std::string& path) const { return Require(path).data; }

// Replaces an existing CHV and gives it full tries. A verification already held in the session is
// not withdrawn.
void CFileSystemCard::SetChv(std::uint8_t number, const Bytes& value, std::uint8_t tries)
{
    m_secrets[number] = Secret{value, tries, tries};
    MarkChanged();
}

void CFileSystemCard::SetUnblockKey(std::uint8_t chv, const Bytes& value, std::uint8_t tries)
{
    m_secrets[kUnblock | chv] = Secret{value, tries, tries};
    MarkChanged();
}

void CFileSystemCard::SetTransportKey(const Bytes& value, std::uint8_t tries)
{
    m_secrets[kTransportKey] = Secret{value, tries, tries};
    MarkChanged();
}

void CFileSystemCard::SetCardKey(std::uint8_t number, const Bytes& value, std::uint8_t tries)
{
    if (number < 1 || number > kMaxCardKey)
        throw ImageError("card key numbers run from 1 to 63");
    m_secrets[KeyReference(number)] = Secret{value, tries, tries};
    MarkChanged();
}

// 0 stands both for a blocked secret and for one the card does not have.
std::uint8_t CFileSystemCard::TriesLeft(std::uint8_t reference) const
{
    auto it = m_secrets.find(reference);
    return it == m_secrets.end() ? 0 : it->second.tries;
}

// ---- helpers --------------------------------------------------------------

File* CFileSystemCard::Child(const File& df, std::uint16_t fid) const
{
    for (const auto& child : df.children)
        if (child->fid == fid)
            return child.get();
    return nullptr;
}

// AddEf does not compare SFIs, so if two EFs of a DF carry the same one, the first in creation
// order is found.
File* CFileSystemCard::ChildBySfi(const File& df, std::uint8_t sfi) const
{
    for (const auto& child : df.children)
        if (!child->isDf && child->options.sfi == sfi)
            return child.get();
    return nullptr;
}

// The selected EF wins if it is a key file; otherwise the first key file of the current DF is
// used. This lets key commands work right after selecting the DF.
File* CFileSystemCard::KeyFile() const
{
    if (m_currentEf && m_currentEf->options.keyFile)
        return m_currentEf;
    for (const auto& child : m_currentDf->children)
        if (!child->isDf && child->options.keyFile)
            return child.get();
    return nullptr;
}

// For the two CHV conditions the low digit of the enum value is the reference looked up among the
// verified ones. Anything not listed, including never, is refused.
bool CFileSystemCard::Allowed(Access condition) const
{
    switch (condition) {
    case acAlways:
        return true;
    case acChv1:
    case acChv2:
        return m_verified.count(condition & 0x0F) != 0;
    case acTransport:
        return m_verified.count(kTransportKey) != 0;
    default:
        return false;
    }
}

CFileSystemCard::Secret* CFileSystemCard::FindSecret(std::uint8_t reference)
{
    auto it = m_secrets.find(reference);
    return it == m_secrets.end() ? nullptr : &it->second;
}

// The order counts: a blocked secret refuses even the right value, and a value of the wrong length
// costs no try. With 3 tries, wrong values answer swVerifyFailed | 2, then swVerifyFailed | 1,
// then blocked. A right value restores the limit and marks a change only if tries had been lost.
// The verified set is left to the caller.
ResponseApdu CFileSystemCard::Check(Secret& secret, const Bytes& value)
{
    if (secret.tries == 0)
        return swAuthenticationBlocked;
    if (value.size() != secret.value.size())
        return swWrongLength;
    if (value != secret.value) {
        --secret.tries;
        MarkChanged();
        return secret.tries ? static_cast<std::uint16_t>(swVerifyFailed | secret.tries) : static_cast<std::uint16_t>(swAuthenticationBlocked);
    }
    if (secret.tries != secret.maxTries) {
        secret.tries = secret.maxTries;
        MarkChanged();
    }
    return swOk;
}

// Climbs from the file to the MF, putting each id in front, for instance 3F00/3F12/2000. Image
// lines and RestoreLines identify files by this string.
std::string CFileSystemCard::PathOf(const File& file) const
{
    std::string path;
    for (const File* f = &file; f; f = f->parent) {
        std::string part = ToHex({static_cast<std::uint8_t>(f->fid >> 8), static_cast<std::uint8_t>(f->fid)});
        path = path.empty() ? part : part + "/" + path;
    }
    return path;
}

// Builds the inner objects first, because the outer object 62 needs their total length. Host code
// sees the rights twice: the file options in 8C and the stored ACL and conditions in C4 and C5.
Bytes CFileSystemCard::Fcp(const File& file) const
{
    Bytes body;
    if (!file.isDf) {
        AppendTlv(body, 0x80, {static_cast<std::uint8_t>(file.data.size() >> 8), static_cast<std::uint8_t>(file.data.size())});
    } else if (m_editorKind && &file == m_mf.get()) {
        // The editor's cards give the MF's free memory as its size.
        const std::size_t free = std::min<std::size_t>(FreeMemory("3F00"), 0xFFFF);
        // The field has two bytes, so larger amounts of free memory are reported as FF FF.
        AppendTlv(body, 0x80, {static_cast<std::uint8_t>(free >> 8), static_cast<std::uint8_t>(free)});
    }
    AppendTlv(body, 0x82, {static_cast<std::uint8_t>(file.isDf ? 0x38 : 0x01)});
    AppendTlv(body, 0x83, {static_cast<std::uint8_t>(file.fid >> 8), static_cast<std::uint8_t>(file.fid)});
    if (file.isDf && !file.name.empty())
        AppendTlv(body, 0x84, file.name);
    if (!file.isDf && file.options.sfi)
        AppendTlv(body, 0x88, {file.options.sfi});
    AppendTlv(body, 0x8A, {0x05});
    // For an EF the mode byte 03 is followed by the update condition and then the read condition,
    // in that order.
    if (file.isDf)
        AppendTlv(body, 0x8C, {0x00});
    else
        AppendTlv(body, 0x8C, {0x03, file.options.update, file.options.read});
    if (file.isDf) {
        std::uint8_t dfs = 0, efs = 0;
        for (const auto& child : file.children)
            ++(child->isDf ? dfs : efs);
        AppendTlv(body, 0xC1, {dfs});
        AppendTlv(body, 0xC2, {efs});
    }
    AppendTlv(body, 0xC3, {file.status});
    AppendTlv(body, 0xC4, file.acl);
    AppendTlv(body, 0xC5, file.conditions);
    Bytes fcp;
    AppendTlv(fcp, 0x62, body);
    return fcp;
}

// ---- commands -------------------------------------------------------------

void CFileSystemCard::OnReset()
{
    m_currentDf = m_mf.get();
    m_currentEf = nullptr;
    m_verified.clear();
}

ResponseApdu CFileSystemCard::Execute(const CommandApdu& c)
{
    // Class F0 exists only under the editor's rules. Without them the command falls through to the
    // class check below and gets swClaNotSupported.
    if (m_editorKind && c.cla == 0xF0)
        return RawCreate(c);
    // Wraps the command between loading CHV 1 from the PIN store and writing it back. Execute
    // calls itself for the command proper, and m_inPinStore keeps that inner call from entering
    // this branch again.
    if (m_editorKind && !m_inPinStore && UsesPinStore(c)) {
        // CHV 1 and its unblocking key live in the PIN store while it is there.
        m_inPinStore = true;
        LoadPinStore();
        ResponseApdu result;
        try {
            result = Execute(c);
        } catch (...) {
            m_inPinStore = false;
            throw;
        }
        // Done whatever the status was, so that a try lost to a wrong value is counted in the
        // store file as well. When Execute throws, the store is left alone and only the flag is
        // cleared.
        SavePinStore();
        m_inPinStore = false;
        return result;
    }
    // These class bits announce secure messaging. The test comes before the one for class 80, so
    // class 84 is answered with the secure messaging status and not as an unknown class.
    if (c.cla & 0x0C)
        return swSecureMessagingUnsupported;
    if (c.cla == 0x80)
        return RoleCommand(c);
    if (c.cla != 0x00)
        return swClaNotSupported;
    switch (c.ins) {
    case 0xA4:
        return Select(c);
    case 0xB0: case 0xB1: case 0xD6: case 0xD7: case 0x0E: case 0x0F:
        return Binary(c);
    case 0x20:
        return Verify(c);
    case 0x24:
        return ChangeReference(c);
    case 0x2C:
        return ResetRetryCounter(c);
    case 0x84:
        return GetChallenge(c);
    default:
        return swInsNotSupported;
    }
}

// Works out the target first and moves the current files only when it is found, so a failed SELECT
// leaves the selection unchanged. Verified references survive a change of DF.
ResponseApdu CFileSystemCard::Select(const CommandApdu& c)
{
    if (c.p2 != 0x00 && c.p2 != 0x04 && c.p2 != 0x0C)
        return swWrongParameters;
    const Bytes& d = c.data;
    File* found = nullptr;
    switch (c.p1) {
    case 0x00:  // MF, or a file id near the current DF
        // An id is tried as a child of the current DF, then as that DF itself, then as a sibling,
        // then as the parent. With 3F12 current, id 2000 means 3F12/2000 if it exists and
        // 3F00/2000 otherwise.
        if (d.empty() || (d.size() == 2 && Word(d, 0) == kMf)) {
            found = m_mf.get();
        } else if (d.size() == 2) {
            std::uint16_t fid = Word(d, 0);
            found = Child(*m_currentDf, fid);
            if (!found && m_currentDf->fid == fid)
                found = m_currentDf;
            if (!found && m_currentDf->parent) {
                found = Child(*m_currentDf->parent, fid);
                if (!found && m_currentDf->parent->fid == fid)
                    found = m_currentDf->parent;
            }
        } else {
            return swWrongLength;
        }
        break;
    case 0x04: {  // DF name
        if (d.empty() || d.size() > 16)
            return swWrongLength;
        // Searches the whole tree with an explicit stack, wherever the current DF is. The name
        // must match in full; a shortened AID finds nothing.
        std::vector<File*> todo = {m_mf.get()};
        while (!todo.empty() && !found) {
            File* f = todo.back();
            todo.pop_back();
            if (f->isDf && f->name == d)
                found = f;
            for (auto& child : f->children)
                todo.push_back(child.get());
        }
        break;
    }
    case 0x08:    // path from the MF
    case 0x09: {  // path from the current DF
        if (d.empty() || d.size() % 2)
            return swWrongLength;
        // A path from the MF may include the MF's own id: 3F 00 3F 12 and 3F 12 lead to the same
        // DF. Each step must start from a DF, so a path that continues beyond an EF ends as not
        // found.
        File* dir = c.p1 == 0x08 ? m_mf.get() : m_currentDf;
        std::size_t at = 0;
        if (c.p1 == 0x08 && Word(d, 0) == kMf)
            at = 2;
        found = dir;
        for (; at < d.size() && found; at += 2)
            found = found->isDf ? Child(*found, Word(d, at)) : nullptr;
        break;
    }
    default:
        return swWrongParameters;
    }
    if (!found)
        return swFileNotFound;
    // Selecting an EF also makes its parent the current DF. The rest of the class counts on the
    // current EF being a child of the current DF. An EF has a parent in every case, since the MF
    // is a DF.
    if (found->isDf) {
        m_currentDf = found;
        m_currentEf = nullptr;
    } else {
        m_currentDf = found->parent;
        m_currentEf = found;
    }
    if (c.p2 == 0x0C)
        return swOk;
    return ResponseApdu(Fcp(*found));
}

// READ, UPDATE and ERASE BINARY in their even and odd forms.
ResponseApdu CFileSystemCard::Binary(const CommandApdu& c)
{
    // Bit 0 of the instruction marks the odd form, and clearing it gives the operation: B1 becomes
    // B0, D7 becomes D6, 0F becomes 0E. Both forms are reduced to a file, an offset, a payload and
    // an optional end before the shared code below runs.
    const bool odd = c.ins & 1;
    const std::uint8_t kind = c.ins & 0xFE;  // B0 read, D6 update, 0E erase
    File* file = nullptr;
    std::size_t offset = 0;
    Bytes payload = c.data;
    std::optional<std::size_t> end;

    if (!odd) {
        // With bit 80, P1 carries an SFI and P2 alone is the offset: 85 10 means SFI 5 at offset
        // 16. Without it P1 and P2 form a 15-bit offset into the current EF: 01 00 means 256.
        if (c.p1 & 0x80) {
            if (c.p1 & 0x60)
                return swWrongParameters;
            file = ChildBySfi(*m_currentDf, c.p1 & 0x1F);
            if (!file)
                return swFileNotFound;
            offset = c.p2;
        } else {
            file = m_currentEf;
            offset = static_cast<std::size_t>((c.p1 & 0x7F) << 8 | c.p2);
        }
        // ERASE may carry one object 54 with the offset where erasing stops. Without data it runs
        // to the end of the file.
        if (kind == 0x0E && !c.data.empty()) {
            auto objects = ParseTlvs(c.data);
            if (!objects || objects->size() != 1 || (*objects)[0].first != 0x54 || !(end = OffsetValue((*objects)[0].second)))
                return swWrongData;
        }
    } else {
        // P1 P2 is a file reference here: 0 the current EF, 1 to 30 an SFI, and values above 31 a
        // file id in the current DF.
        std::uint16_t reference = static_cast<std::uint16_t>(c.p1 << 8 | c.p2);
        if (reference == 0)
            file = m_currentEf;
        else if (reference <= 30)
            file = ChildBySfi(*m_currentDf, static_cast<std::uint8_t>(reference));
        else if (reference == 31)
            return swWrongParameters;
        else if ((file = Child(*m_currentDf, reference)) == nullptr)
            return swFileNotFound;
        // Catches an SFI that was not found. Reference 0 without a current EF goes on to the
        // swCommandNotAllowed answer below, as in the even form.
        if (reference && !file)
            return swFileNotFound;
        auto objects = ParseTlvs(c.data);
        if (!objects)
            return swWrongData;
        std::vector<std::size_t> offsets;
        payload.clear();
        // Offsets come in objects 54 and, for UPDATE alone, the data in an object 52. Any other
        // tag makes the whole command fail before a file is touched.
        for (auto& [tag, value] : *objects) {
            if (tag == 0x54) {
                auto value54 = OffsetValue(value);
                if (!value54)
                    return swWrongData;
                offsets.push_back(*value54);
            } else if (tag == 0x52 && kind == 0xD6) {
                payload = value;
            } else {
                return swWrongData;
            }
        }
        // READ and UPDATE need exactly one offset. ERASE takes none for the whole file, one for
        // the start, or two for start and stop.
        bool offsetsOk = kind == 0x0E ? offsets.size() <= 2 : offsets.size() == 1;
        if (!offsetsOk || (kind == 0xD6 && payload.empty()))
            return swWrongData;
        offset = offsets.empty() ? 0 : offsets[0];
        if (offsets.size() == 2)
            end = offsets[1];
    }

    if (!file)
        return swCommandNotAllowed;  // no current EF
    if (file->isDf)
        return swFileIncompatible;
    // A file addressed by SFI or id becomes the current EF here, before the rights check, so it
    // stays selected even if the access is refused.
    m_currentEf = file;
    const std::size_t size = file->data.size();

    if (kind == 0xB0) {
        if (!FileAllows(*file, false))
            return swSecurityNotSatisfied;
        if (c.ne == 0)
            return swWrongLength;
        if (offset > size)
            return swWrongOffset;
        // Reading stops at the end of the file. In a 100-byte file, offset 90 with Ne 20 gives 10
        // bytes and swEndOfFile. Ne 256 asks for whatever is there, so the same 10 bytes come with
        // swOk.
        std::size_t count = std::min(c.ne, size - offset);
        Bytes out(file->data.begin() + static_cast<long>(offset), file->data.begin() + static_cast<long>(offset + count));
        bool shortRead = count < c.ne && c.ne != 256;
        return ResponseApdu(std::move(out), shortRead ? swEndOfFile : swOk);
    }

    if (!FileAllows(*file, true))
        return swSecurityNotSatisfied;
    // All range checks precede the copy, so a refused update changes no byte. UPDATE cannot extend
    // the file: data reaching past the end gets swNotEnoughMemory.
    if (kind == 0xD6) {
        if (payload.empty())
            return swWrongLength;
        if (offset > size)
            return swWrongOffset;
        if (offset + payload.size() > size)
            return swNotEnoughMemory;
        std::copy(payload.begin(), payload.end(), file->data.begin() + static_cast<long>(offset));
    } else {
        // The stop offset is exclusive: start 4 and stop 10 clear bytes 4 to 9. Equal offsets
        // clear nothing and still succeed.
        std::size_t stop = end.value_or(size);
        if (offset > size || stop > size || stop < offset)
            return swWrongOffset;
        std::fill(file->data.begin() + static_cast<long>(offset), file->data.begin() + static_cast<long>(stop), 0);
    }
    MarkChanged();
    return swOk;
}

// The unblocking key can be verified here too, under its reference 81 for CHV 1; ResetRetryCounter
// accepts that later. The transport key is answered as unknown, because it belongs to the class 80
// commands.
ResponseApdu CFileSystemCard::Verify(const CommandApdu& c)
{
    if (c.p1 != 0)
        return swWrongParameters;
    Secret* secret = FindSecret(c.p2);
    if (!secret || c.p2 == kTransportKey)
        return swDataNotFound;
    // Empty data only asks for the state: swOk if already verified, otherwise the tries left. It
    // costs no try and withdraws nothing.
    if (c.data.empty()) {
        if (m_verified.count(c.p2))
            return swOk;
        return secret->tries ? static_cast<std::uint16_t>(swVerifyFailed | secret->tries) : static_cast<std::uint16_t>(swAuthenticationBlocked);
    }
    // Dropped before the check, so that a wrong value also ends an earlier verification.
    m_verified.erase(c.p2);
    ResponseApdu result = Check(*secret, c.data);
    if (result.sw == swOk)
        m_verified.insert(c.p2);
    return result;
}

// The data is the old value followed by a new one of equal length, 16 bytes for an 8-byte CHV, so
// a secret's length never changes here. A wrong old value costs a try as in VERIFY; after success
// the reference counts as verified.
ResponseApdu CFileSystemCard::ChangeReference(const CommandApdu& c)
{
    if (c.p1 != 0)
        return swWrongParameters;
    Secret* secret = FindSecret(c.p2);
    if (!secret || c.p2 == kTransportKey)
        return swDataNotFound;
    std::size_t half = secret->value.size();
    if (c.data.size() != 2 * half)
        return swWrongLength;
    m_verified.erase(c.p2);
    ResponseApdu result = Check(*secret, Bytes(c.data.begin(), c.data.begin() + static_cast<long>(half)));
    if (result.sw != swOk)
        return result;
    secret->value.assign(c.data.begin() + static_cast<long>(half), c.data.end());
    m_verified.insert(c.p2);
    MarkChanged();
    return swOk;
}

// Sets a new value and full tries in one of two ways: P1 00 presents the unblocking key in the
// command, P1 02 relies on a verification made earlier.
ResponseApdu CFileSystemCard::ResetRetryCounter(const CommandApdu& c)
{
    Secret* target = FindSecret(c.p2);
    if (!target || c.p2 == kTransportKey)
        return swDataNotFound;
    const bool isChv = !(c.p2 & kUnblock);
    Bytes value;
    if (c.p1 == 0x00) {  // unblocking key || new value
        // An unblocking key has none of its own, so resetting one with P1 00 gets swDataNotFound.
        Secret* unblock = isChv ? FindSecret(kUnblock | c.p2) : nullptr;
        if (!unblock)
            return swDataNotFound;
        std::size_t half = unblock->value.size();
        // The total length is tested before the key is checked, so a badly sized command does not
        // use up one of the unblocking key's tries.
        if (c.data.size() != half + target->value.size())
            return swWrongLength;
        m_verified.erase(kUnblock | c.p2);
        ResponseApdu result = Check(*unblock, Bytes(c.data.begin(), c.data.begin() + static_cast<long>(half)));
        if (result.sw != swOk)
            return result;
        value.assign(c.data.begin() + static_cast<long>(half), c.data.end());
    } else if (c.p1 == 0x02) {  // new value under an earlier verification
        // The transport key may reset any secret this command accepts. Otherwise the secret itself
        // must have been verified or, for a CHV, its unblocking key.
        bool allowed = m_verified.count(kTransportKey) || m_verified.count(c.p2) ||
                       (isChv && m_verified.count(kUnblock | c.p2));
        if (!allowed)
            return swSecurityNotSatisfied;
        if (c.data.size() != target->value.size())
            return swWrongLength;
        value = c.data;
    } else {
        return swWrongParameters;
    }
    target->value = value;
    target->tries = target->maxTries;
    // Unlike a change of the value, a reset leaves the secret unverified: the host has to send
    // VERIFY with the new value.
    m_verified.erase(c.p2);
    MarkChanged();
    return swOk;
}

// Answers exactly Ne random bytes. They are not kept, so no later command here can refer to them.
ResponseApdu CFileSystemCard::GetChallenge(const CommandApdu& c)
{
    if (c.p1 || c.p2)
        return swWrongParameters;
    if (c.ne == 0)
        return swWrongLength;
    return ResponseApdu(UncheckedRandom(c.ne));
}

// Class 80: the role commands of the card I/O layer.
ResponseApdu CFileSystemCard::RoleCommand(const CommandApdu& c)
{
    switch (c.ins) {
    case 0x20: {  // VERIFY KEY P2 (0: the transport key)
        if (c.p2 > kMaxCardKey)
            return swWrongParameters;
        // Goes through SecretOfKey because key number 1 is the transport key on kind 1 but a card
        // key of its own elsewhere.
        const std::uint8_t reference = SecretOfKey(c.p2);
        Secret* secret = FindSecret(reference);
        if (!secret)
            return swDataNotFound;
        m_verified.erase(reference);
        ResponseApdu result = Check(*secret, c.data);
        if (result.sw == swOk)
            m_verified.insert(reference);
        return result;
    }
    case 0x24: {  // CHANGE KEY P2: the new value, after the key itself
        if (c.p2 > kMaxCardKey)
            return swWrongParameters;
        const std::uint8_t reference = SecretOfKey(c.p2);
        Secret* secret = FindSecret(reference);
        if (!secret)
            return swDataNotFound;
        // The command carries no old value, so the key must have been verified earlier in the
        // session. That verification stays valid after the change.
        if (!m_verified.count(reference))
            return swSecurityNotSatisfied;
        if (c.data.size() != secret->value.size())
            return swWrongLength;
        secret->value = c.data;
        secret->tries = secret->maxTries;
        MarkChanged();
        return swOk;
    }
    // Forgets every verified CHV and key at once; the current DF and EF stay selected.
    case 0xF0:  // LOGOUT
        m_verified.clear();
        return swOk;
    case 0xA8:  // the FCP of the P2-th child of the current DF
        return ChildFcp(c);
    case 0xE0:  // CREATE FILE in the current DF
        return CreateFile(c);
    case 0xE4:  // DELETE FILE of the current DF
        return DeleteFile(c);
    case 0x42: case 0x46: case 0x48: case 0xD8: case 0xDA:
        return KeyCommand(c);
    default:
        return swInsNotSupported;
    }
}

// P2 counts from 1 in creation order. A host lists a DF by raising P2 until it gets
// swFileNotFound.
ResponseApdu CFileSystemCard::ChildFcp(const CommandApdu& c)
{
    if (c.p1 != 0 || c.p2 == 0)
        return swWrongParameters;
    // The list right is asked for only on a DF that has the editor's rules; any other DF can be
    // listed freely.
    if (m_currentDf->ruled && !DfAllows(*m_currentDf, kListRight))
        return swSecurityNotSatisfied;
    if (c.p2 > m_currentDf->children.size())
        return swFileNotFound;
    return ResponseApdu(Fcp(*m_currentDf->children[c.p2 - 1u]));
}

// Data: id (2), size (2), type (00 DF, 01 EF), the one-byte field, ACL (8),
// access conditions (7).
ResponseApdu CFileSystemCard::CreateFile(const CommandApdu& c)
{
    if (c.p1 || c.p2)
        return swWrongParameters;
    const Bytes& d = c.data;
    // 0x15 is 21 bytes: 2 + 2 + 1 + 1 + 8 + 7. The fixed length makes all the indexing below
    // valid.
    if (d.size() != 0x15)
        return swWrongLength;
    if (!DfAllows(*m_currentDf, kCreateRight))
        return swSecurityNotSatisfied;
    const std::uint16_t fid = Word(d, 0);
    const std::size_t size = Word(d, 2);
    if (d[4] > 1 || fid == kMf || fid == 0xFFFF || size > 0x8000)
        return swWrongData;
    if (Child(*m_currentDf, fid))
        return 0x6A89;  // file already exists
    // Each entry costs overhead on top of its size, 24 bytes for a DF and 16 for an EF, so an EF
    // of 100 bytes needs 116 free. The sum is compared as a signed number because Free can be
    // negative.
    if (m_editorKind && static_cast<std::int64_t>(size + (d[4] == 0 ? 24 : 16)) > Free(*m_currentDf))
        return swNotEnoughMemory;
    auto file = std::make_unique<File>();
    file->fid = fid;
    file->isDf = d[4] == 0;
    // These options apply while the file is not ruled. Once ruled is set, FileAllows decides by
    // the ACL or the conditions instead.
    if (!file->isDf) {
        file->data.assign(size, 0);
        file->options.read = acAlways;
        file->options.update = acAlways;
    }
    // The DF's size becomes the limit that Free applies to its own children. Without the editor's
    // rules it is not kept and the DF has no limit.
    if (file->isDf && m_editorKind)
        file->memory = size;
    file->ruled = m_editorKind != 0;
    // On the editor's cards an EF 0012 is its DF's key file.
    if (!file->isDf && m_editorKind && fid == 0x0012)
        file->options.keyFile = true;
    file->status = d[5];
    file->acl.assign(d.begin() + 6, d.begin() + 14);
    file->conditions.assign(d.begin() + 14, d.end());
    file->parent = m_currentDf;
    // The new file goes to the end of the list, so the P2 numbers of existing children do not
    // shift. It is not selected.
    m_currentDf->children.push_back(std::move(file));
    MarkChanged();
    return swOk;
}

ResponseApdu CFileSystemCard::DeleteFile(const CommandApdu& c)
{
    if (c.p1 || c.p2)
        return swWrongParameters;
    if (c.data.size() != 2)
        return swWrongLength;
    if (!DfAllows(*m_currentDf, kDeleteRight))
        return swSecurityNotSatisfied;
    auto& children = m_currentDf->children;
    const std::uint16_t fid = Word(c.data, 0);
    auto it = std::find_if(children.begin(), children.end(), [fid](const auto& f) { return f->fid == fid; });
    if (it == children.end())
        return swFileNotFound;
    // The editor's cards refuse to delete a DF that still has children. On other cards erasing the
    // node frees its whole subtree.
    if (m_editorKind && !(*it)->children.empty())
        return swConditionsNotSatisfied;
    // Must happen before the erase, which destroys the node and would leave m_currentEf dangling.
    // The current DF needs no such care, being the parent of what is deleted.
    if (m_currentEf == it->get())
        m_currentEf = nullptr;
    children.erase(it);
    MarkChanged();
    return swOk;
}

// All key commands work on one slot, numbered by P2, of the file that KeyFile picks. Using a key
// needs the file's use condition, writing or generating one its write right, and reading the
// public part no right.
ResponseApdu CFileSystemCard::KeyCommand(const CommandApdu& c)
{
    File* file = KeyFile();
    if (!file)
        return swFileNotFound;
    const std::uint8_t slot = c.p2;
    auto stored = file->keys.find(slot);
    const Bytes& d = c.data;

    switch (c.ins) {
    case 0x42: {  // RSA OPERATION: P1 mode 3 (| 0x80: public key after the input)
        if ((c.p1 & 0x7F) != 0x03)
            return swWrongParameters;
        if (!Allowed(file->options.use))
            return swSecurityNotSatisfied;
        if (stored == file->keys.end() || !stored->second.HasPrivate())
            return swDataNotFound;
        const RsaKey& key = stored->second;
        std::size_t length = key.ModulusLength();
        Bytes input = d;
        // With bit 80 the data is the input, the modulus and four exponent bytes, 2 * 128 + 4 =
        // 260 bytes for a 1024-bit key. The modulus must match the slot's, which catches a host
        // that addresses the wrong slot.
        if (c.p1 & 0x80) {
            if (d.size() != 2 * length + 4)
                return swWrongLength;
            input.assign(d.begin(), d.begin() + static_cast<long>(length));
            Bytes modulus(d.begin() + static_cast<long>(length), d.begin() + static_cast<long>(2 * length));
            if (Trimmed(modulus) != Trimmed(key.n))
                return swWrongData;
        }
        if (input.size() != length)
            return swWrongLength;
        auto output = RsaPrivate(key, input);
        if (!output)
            return swWrongData;
        return ResponseApdu(*output);
    }
    case 0x46: {  // GENERATE KEY PAIR: P1 modulus length / 8, data exponent
        if (!FileAllows(*file, true))
            return swSecurityNotSatisfied;
        // P1 counts in units of 8 bytes: 0x10 gives 128 bytes, a 1024-bit modulus. The allowed
        // range is 512 to 2048 bits, and the exponent must be odd and at most four bytes long.
        std::size_t length = c.p1 * 8u;
        if (length < 64 || length > 256 || d.empty() || d.size() > 4 || !(Trimmed(d).back() & 1))
            return swWrongData;
        RsaKey key = RsaGenerate(length, Trimmed(d));
        // Replaces whatever key the slot held. The modulus is returned only if the host asked for
        // an answer; it can be read later with instruction 48.
        file->keys[slot] = key;
        MarkChanged();
        if (c.ne == 0)
            return swOk;
        return ResponseApdu(key.n);
    }
    case 0x48: {  // READ PUBLIC KEY: modulus || exponent (4 bytes)
        if (stored == file->keys.end() || stored->second.n.empty())
            return swDataNotFound;
        Bytes out = stored->second.n;
        Bytes e = Trimmed(stored->second.e);
        // Pads the exponent on the left to four bytes, so 01 00 01 goes out as 00 01 00 01 and the
        // host can split the answer from its end.
        out.insert(out.end(), 4 - std::min<std::size_t>(e.size(), 4), 0);
        out.insert(out.end(), e.begin(), e.end());
        return ResponseApdu(out);
    }
    case 0xD8: {  // WRITE PRIVATE KEY: n, e(4), d, p, q, dp, dq, qinv
        if (!FileAllows(*file, true))
            return swSecurityNotSatisfied;
        if (d.size() < 4 || (d.size() - 4) % 9)
            return swWrongLength;
        // n and d take two halves each, and p, q, dp, dq and qinv one each, nine in all besides
        // the four exponent bytes. A 1024-bit key has halves of 64 bytes, so 9 * 64 + 4 = 580
        // bytes.
        std::size_t half = (d.size() - 4) / 9, length = 2 * half;
        if (length < 64 || length > 256)
            return swWrongLength;
        // The lambda keeps its own position between calls, so the calls below must stay in the
        // order of the data.
        auto take = [&, at = std::size_t{0}](std::size_t n) mutable {
            Bytes part(d.begin() + static_cast<long>(at), d.begin() + static_cast<long>(at + n));
            at += n;
            return part;
        };
        RsaKey key;
        key.n = take(length);
        key.e = take(4);
        key.d = take(length);
        key.p = take(half);
        key.q = take(half);
        key.dp = take(half);
        key.dq = take(half);
        key.qinv = take(half);
        // An all-zero d means that the host gave none; it is stored as empty, so the key is
        // described by its other parts.
        if (Trimmed(key.d) == Bytes{0})
            key.d.clear();
        file->keys[slot] = key;
        MarkChanged();
        return swOk;
    }
    case 0xDA: {  // WRITE PUBLIC KEY: n || e(4)
        if (!FileAllows(*file, true))
            return swSecurityNotSatisfied;
        if (d.size() < 64 + 4 || d.size() > 256 + 4)
            return swWrongLength;
        // Creates the slot if it is empty. In a filled slot just n and e are replaced, and private
        // parts written before stay.
        RsaKey& key = file->keys[slot];
        key.n.assign(d.begin(), d.end() - 4);
        key.e.assign(d.end() - 4, d.end());
        MarkChanged();
        return swOk;
    }
    default:
        return swInsNotSupported;
    }
}

// ---- image ----------------------------------------------------------------

void CFileSystemCard::StoreLines(std::vector<CImageLine>& lines) const
{
    std::vector<const File*> todo = {m_mf.get()};
    while (!todo.empty()) {
        const File* f = todo.back();
        todo.pop_back();
        if (f->isDf) {
            CImageLine line("df", {PathOf(*f)});
            line.SetHex("name", f->name);
            StoreFields(line, *f);
            lines.push_back(line);
        } else {
            CImageLine line("ef", {PathOf(*f)});
            line.SetNumber("sfi", f->options.sfi)
                .Set("read", AccessName(f->options.read))
                .Set("update", AccessName(f->options.update))
                .Set("use", AccessName(f->options.use))
                .SetNumber("keyfile", f->options.keyFile)
                .SetHex("data", f->data);
            StoreFields(line, *f);
            lines.push_back(line);
            for (const auto& [slot, key] : f->keys) {
                CImageLine keyLine("key", {PathOf(*f)});
                keyLine.SetNumber("slot", slot).SetHex("n", key.n).SetHex("e", key.e).SetHex("d", key.d)
                    .SetHex("p", key.p).SetHex("q", key.q).SetHex("dp", key.dp).SetHex("dq", key.dq)
                    .SetHex("qinv", key.qinv);
                lines.push_back(keyLine);
            }
        }
        // Pushed in reverse so that they are popped in their original order. Otherwise the child
        // numbers used by ChildFcp would change after a reload.
        for (auto it = f->children.rbegin(); it != f->children.rend(); ++it)
            todo.push_back(it->get());
    }
    if (m_editorKind) {
        CImageLine rules("editor", {});
        rules.SetNumber("kind", m_editorKind).SetNumber("memory", m_memory);
        lines.push_back(rules);
    }
    for (const auto& [reference, secret] : m_secrets) {
        CImageLine line("secret", {ToHex({reference})});
        line.SetHex("value", secret.value).SetNumber("tries", secret.tries).SetNumber("max", secret.maxTries);
        lines.push_back(line);
    }
}

void CFileSystemCard::RestoreLines(const std::vector<CImageLine>& lines)
{
    // Remember the selection by path; the tree is rebuilt.
    std::string df = PathOf(*m_currentDf), ef = m_currentEf ? PathOf(*m_currentEf) : std::string();

    // Everything is built in a separate card first. If a line is bad, the exception leaves this
    // card's tree, secrets and rules as they were.
    CFileSystemCard fresh;
    fresh.m_mf->children.clear();
    bool haveMf = false;
    for (const auto& line : lines) {
        try {
            const std::string& keyword = line.Keyword();
            if (keyword == "df") {
                // The constructor has already made the MF, so its line only fills in the fields;
                // it must still be present, as checked after the loop.
                if (line.Arg(0) == "3F00") {
                    fresh.m_mf->name = line.HexAttr("name");
                    haveMf = true;
                } else {
                    fresh.AddDf(line.Arg(0), line.HexAttr("name"));
                }
                RestoreFields(line, fresh.Require(line.Arg(0)));
            } else if (keyword == "ef") {
                FileOptions options;
                options.sfi = static_cast<std::uint8_t>(line.NumberAttr("sfi", 30));
                options.read = AccessFrom(line, "read");
                options.update = AccessFrom(line, "update");
                options.use = AccessFrom(line, "use");
                options.keyFile = line.NumberAttr("keyfile", 1) != 0;
                Bytes data = line.HexAttr("data");
                fresh.AddEf(line.Arg(0), data.size(), options);
                fresh.SetContent(line.Arg(0), data);
                RestoreFields(line, fresh.Require(line.Arg(0)));
            } else if (keyword == "key") {
                File& file = fresh.Require(line.Arg(0));
                RsaKey key{line.HexAttr("n"), line.HexAttr("e"), line.HexAttr("d"), line.HexAttr("p"),
                           line.HexAttr("q"), line.HexAttr("dp"), line.HexAttr("dq"), line.HexAttr("qinv")};
                file.keys[static_cast<std::uint8_t>(line.NumberAttr("slot", 255))] = key;
            } else if (keyword == "editor") {
                fresh.m_editorKind = static_cast<std::uint8_t>(line.NumberAttr("kind", 2));
                fresh.m_memory = static_cast<std::size_t>(line.NumberAttr("memory", 0x100000));
            } else if (keyword == "secret") {
                auto reference = FromHex(line.Arg(0));
                if (!reference || reference->size() != 1)
                    line.Fail("bad reference");
                auto tries = static_cast<std::uint8_t>(line.NumberAttr("tries", 15));
                auto max = static_cast<std::uint8_t>(line.NumberAttr("max", 15));
                // Keeps tries within the limit, which Check takes for granted when it compares the
                // two.
                if (tries > max)
                    line.Fail("more tries than the maximum");
                fresh.m_secrets[(*reference)[0]] = Secret{line.HexAttr("value"), tries, max};
            } else {
                line.Fail("unknown line");
            }
        } catch (const ImageError& error) {
            // An error that already starts with the image prefix goes on unchanged. Others, such
            // as "no file 3F00/3F12" from Require, pass through line.Fail so that they are tied to
            // the line being read.
            std::string what = error.what();
            if (what.rfind("card image ", 0) == 0)
                throw;
            line.Fail(what);
        }
    }
    if (!haveMf)
        throw ImageError("no master file");

    // This frees the old tree, so the current pointers are invalid until they are looked up again
    // by path just below. The verified references are not touched, so a reload does not log the
    // host out.
    m_mf = std::move(fresh.m_mf);
    m_secrets = std::move(fresh.m_secrets);
    m_editorKind = fresh.m_editorKind;
    m_memory = fresh.m_memory;
    File* currentDf = Find(df);
    m_currentDf = currentDf && currentDf->isDf ? currentDf : m_mf.get();
    m_currentEf = ef.empty() ? nullptr : Find(ef);
    // If the old DF is gone the MF takes its place, and an EF that is no longer a child of the
    // current DF is deselected.
    if (m_currentEf && (m_currentEf->isDf || m_currentEf->parent != m_currentDf))
        m_currentEf = nullptr;
}

// ---- the object editor's rules ---------------------------------------------

void CFileSystemCard::SetEditorRules(std::uint8_t kind, std::size_t memory)
{
    m_editorKind = kind;
    m_memory = memory;
    // Only a blank MF gets the editor's ACL; one that already has files or an ACL keeps its state,
    // and unruled DFs ask for the transport key. The kind must be set before this, since
    // BlankMfAcl reads it. RestoreLines sets the kind directly because the image holds the ACL
    // itself.
    if (m_mf->children.empty() && m_mf->acl == Bytes(8, 0)) {
        m_mf->acl = BlankMfAcl();
        m_mf->ruled = true;
    }
    MarkChanged();
}

// On kind 1, key number 1 is another name for the transport key. Both the key commands and the
// access conditions of EFs resolve numbers here, so the two agree.
std::uint8_t CFileSystemCard::SecretOfKey(std::uint8_t number) const
{
    if (m_editorKind == 1 && number == 1)
        return kTransportKey;
    return KeyReference(number);
}

std::int64_t CFileSystemCard::Free(const File& df) const
{
    // A DF the card was built with (not created by command) has no limit of its own.
    if (&df != m_mf.get() && !df.memory)
        return std::numeric_limits<std::int64_t>::max();
    // A child DF is charged its declared size, not what it contains. With 8192 bytes, a DF of 1000
    // and an EF of 100 leave 8192 - 1024 - 116 = 7052. The result is negative when files added by
    // the builder methods exceed the memory.
    std::int64_t free = static_cast<std::int64_t>(&df == m_mf.get() ? m_memory : *df.memory);
    for (const auto& child : df.children)
        free -= static_cast<std::int64_t>(child->isDf ? child->memory.value_or(0) + 24 : child->data.size() + 16);
    return free;
}

// Turns a negative balance into 0. A DF without a limit reports the largest signed 64-bit value.
std::size_t CFileSystemCard::FreeMemory(const std::string& dfPath) const
{
    const std::int64_t free = Free(Require(dfPath));
    return free > 0 ? static_cast<std::size_t>(free) : 0;
}

// F0 E0 FF 00 with the older card's 16-byte header: reserved (2), size (2),
// id (2), type (01 EF, 38 DF), 00, access conditions 1-3, 01, 03, access
// conditions 4-6. Kind 1 only; a DF gets the blank MF's rights.
ResponseApdu CFileSystemCard::RawCreate(const CommandApdu& c)
{
    if (m_editorKind != 1 || c.ins != 0xE0)
        return swInsNotSupported;
    if (c.p1 != 0xFF || c.p2 != 0x00)
        return swWrongParameters;
    const Bytes& h = c.data;
    if (h.size() != 16 || (h[6] != 0x01 && h[6] != 0x38))
        return swWrongData;
    const bool df = h[6] == 0x38;
    // Rewrites the header as the data of CREATE FILE and passes it on, so that rights, duplicate
    // ids and memory are checked in one place.
    CommandApdu create{0x80, 0xE0, 0, 0, {}, 0};
    create.data = {h[4], h[5], h[2], h[3], static_cast<std::uint8_t>(df ? 0 : 1), 0x01};
    const Bytes acl = df ? BlankMfAcl() : Bytes(8, 0);
    create.data.insert(create.data.end(), acl.begin(), acl.end());
    // Header byte 8 lands at index 1 and byte 13 at index 4, the two places where FileAllows looks
    // for the condition digits and their key numbers. With the ACL this makes the 21 bytes that
    // CreateFile expects.
    const Bytes conditions = {0x00, h[8], h[9], h[10], h[13], h[14], h[15]};
    create.data.insert(create.data.end(), conditions.begin(), conditions.end());
    return CreateFile(create);
}

// F0 has the class bit 10 set, which would otherwise mark the command as a part of a chain to be
// collected.
bool CFileSystemCard::IsChainPart(const CommandApdu& command) const
{
    // The older card's class F0 is its own, not a chained class 00.
    if (m_editorKind && command.cla == 0xF0)
        return false;
    return CCardModel::IsChainPart(command);
}

// A DF's right for the verified principals: the ACL's byte of anyone (0),
// of CHV 1 (1) and of the transport key (4 on kind 1, 3 on kind 2). A DF
// without the editor's rules asks for the transport key.
bool CFileSystemCard::DfAllows(const File& df, std::uint8_t right) const
{
    if (!m_editorKind || !df.ruled)
        return Allowed(acTransport);
    // Rights add up over the principals. On a blank MF anyone holds 01; with the transport key
    // verified this becomes 01 | 67 = 67. One common bit with the right asked for is enough.
    std::uint8_t held = df.acl[0];
    if (m_verified.count(0x01))
        held |= df.acl[1];
    if (m_verified.count(kTransportKey))
        held |= df.acl[m_editorKind == 2 ? 3 : 4];
    return (held & right) != 0;
}

// Read or write (UPDATE and ERASE BINARY) of an EF. An EF created under the
// editor's rules answers to its ACL on kind 2 (read 01, write 02, principals
// as for a DF) and to its access conditions on kind 1; any other EF to its
// file options.
bool CFileSystemCard::FileAllows(const File& ef, bool write) const
{
    if (!m_editorKind || !ef.ruled)
        return Allowed(write ? ef.options.update : ef.options.read);
    const bool chv1 = m_verified.count(0x01) != 0, transport = m_verified.count(kTransportKey) != 0;
    if (m_editorKind == 2) {
        std::uint8_t held = ef.acl[0];
        if (chv1)
            held |= ef.acl[1];
        if (transport)
            held |= ef.acl[3];
        return (held & (write ? 0x02 : 0x01)) != 0;
    }
    // Byte 1 holds the read and write condition digits, byte 4 their key numbers.
    const std::uint8_t condition = write ? ef.conditions[1] & 0x0F : ef.conditions[1] >> 4;
    // If byte 1 is 14 and byte 4 is 03, reading has condition 1 and needs CHV 1 or the transport
    // key, while writing has condition 4 and needs key number 3.
    const std::uint8_t number = write ? ef.conditions[4] & 0x0F : ef.conditions[4] >> 4;
    const bool key = m_verified.count(SecretOfKey(number)) != 0;
    // The transport key also meets the CHV 1 conditions.
    switch (condition) {
    case 0x0:
        return true;
    case 0x1:
        return chv1 || transport;
    case 0x4:
        return key;
    case 0x8:
        return chv1 || transport || key;
    default:  // F (never) and the digits the card does not know
        return false;
    }
}

Bytes CFileSystemCard::BlankMfAcl() const
{
    // Anyone lists; the transport key (principal 4 on kind 1, 3 on kind 2) does all five operations.
    Bytes acl(8, 0);
    acl[0] = 0x01;
    // 67 is 0110 0111 in binary, five bits for the five operations. The index must match the one
    // DfAllows uses for the transport key, or nobody could create files on a blank card.
    acl[m_editorKind == 2 ? 3 : 4] = 0x67;
    return acl;
}

// The PIN store 3F00/0000: CHV 1 at bytes 3-10 with its tries and limit at
// 11 and 12, its unblocking key at 13-20 with 21 and 22. Kind 2 keeps each
// attempt byte 2 above the count.
namespace {
// The last byte used is the unblocking key's limit at index 22, so 23 bytes are the least a store
// can have.
constexpr std::size_t kPinStoreSize = 23;
}

// Picks VERIFY, CHANGE REFERENCE and RESET RETRY COUNTER for CHV 1 or its unblocking key,
// references 01 and 81. Other secrets never come from the store.
bool CFileSystemCard::UsesPinStore(const CommandApdu& c) const
{
    if (c.cla != 0x00 || (c.ins != 0x20 && c.ins != 0x24 && c.ins != 0x2C))
        return false;
    if (c.p2 != 0x01 && c.p2 != (kUnblock | 0x01))
        return false;
    return PinStore() != nullptr;
}

// A missing, too short or wrongly typed file 0000 gives null, and the card then uses its own copy
// of CHV 1. A host can therefore switch the store on by creating the file.
CFileSystemCard::File* CFileSystemCard::PinStore() const
{
    File* file = Child(*m_mf, 0x0000);
    return file && !file->isDf && file->data.size() >= kPinStoreSize ? file : nullptr;
}

// Needs an existing store; Execute calls it only after UsesPinStore has found one. The file takes
// precedence, so values a host wrote there with UPDATE BINARY replace the secrets held in
// m_secrets.
void CFileSystemCard::LoadPinStore()
{
    const Bytes& d = PinStore()->data;
    const int offset = m_editorKind == 2 ? 2 : 0;
    // On kind 2 the byte 05 means 3 tries, and bytes below 2 count as 0, which is blocked. On kind
    // 1 the byte is the count itself.
    auto count = [offset](std::uint8_t byte) {
        return static_cast<std::uint8_t>(byte >= offset ? byte - offset : 0);
    };
    bool changed = false;
    auto load = [&](std::uint8_t reference, std::size_t at) {
        Secret& secret = m_secrets[reference];
        const Secret before = secret;
        secret.value.assign(d.begin() + static_cast<long>(at), d.begin() + static_cast<long>(at + 8));
        secret.maxTries = count(d[at + 9]);
        // Capped at the limit read just before, so a store with more tries than its limit still
        // gives a consistent secret.
        secret.tries = std::min(count(d[at + 8]), secret.maxTries);
        changed = changed || secret.value != before.value || secret.maxTries != before.maxTries ||
                  secret.tries != before.tries;
    };
    load(0x01, 3);
    load(kUnblock | 0x01, 13);
    // The image keeps the secrets taken from the store even when the command changes nothing else.
    if (changed)
        MarkChanged();
}

// Writes back the value and the tries but not the limit, which no command changes. The store is
// looked up again and its absence tolerated.
void CFileSystemCard::SavePinStore()
{
    File* file = PinStore();
    if (!file)
        return;
    Bytes d = file->data;
    const int offset = m_editorKind == 2 ? 2 : 0;
    auto save = [&](std::uint8_t reference, std::size_t at) {
        const Secret& secret = m_secrets[reference];
        // The store has room for exactly eight bytes, so a value of another length is left out and
        // would not overrun the counters behind it.
        if (secret.value.size() != 8)
            return;
        std::copy(secret.value.begin(), secret.value.end(), d.begin() + static_cast<long>(at));
        d[at + 8] = static_cast<std::uint8_t>(secret.tries + offset);
    };
    save(0x01, 3);
    save(kUnblock | 0x01, 13);
    // Works on a copy and compares, so a command that changed nothing does not mark the card as
    // changed.
    if (d != file->data) {
        file->data = std::move(d);
        MarkChanged();
    }
}

} // namespace cardsim
