/*
 * Stores named entries with two values each in a single card file, as a chain without gaps. An
 * entry is a little-endian size, a padded name, a check word and length for either value, and then
 * the bytes of both. Scan walks the chain for nearly every operation, as nothing about it is kept
 * in memory between calls. A size of 0, or too little room for another header, ends the chain.
 * Changing an entry means reading it, closing the gap it leaves and writing it again at the end.
 */
#include "cci/FileCard.h"

#include "LittleEndian.h"
#include "cci/CardLock.h"
#include "cci/Errors.h"

#include "scu/OsException.h"
#include "win/errors.h"

#include <array>

namespace cci {
namespace {

constexpr std::uint16_t kNameLength = 12; // size and name
constexpr std::uint16_t kTerminator = 2;

std::uint32_t Long(const scu::Blob& bytes, std::size_t at)
{
    // The low word comes first, so 78 56 34 12 gives 0x12345678.
    return static_cast<std::uint32_t>(Word(bytes, at)) | static_cast<std::uint32_t>(Word(bytes, at + 2)) << 16;
}

void PutLittleEndian(scu::Blob& bytes, std::uint32_t value, std::size_t width)
{
    // Lowest byte first: 0x0102 in a width of 2 becomes 02 01.
    for (std::size_t i = 0; i < width; ++i)
        bytes.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

std::string EntryName(const scu::Blob& header)
{
    // Skips the size field. A short name is padded with zeros, while one of full length has no
    // zero and is taken whole.
    scu::Blob name = header.substr(2, CFileCardFile::kMaxName);
    return scu::AsString(name.substr(0, name.find(static_cast<unsigned char>(0))));
}

bool IsValueIndex(int index) { return index == 0 || index == 1; }

} // namespace

struct CFileCardFile::Entry {
    std::uint16_t Offset = 0;
    // Counts the header and both values, so Offset plus Size is where the next entry starts.
    std::uint16_t Size = 0;
    std::array<Value, 2> Values;
};

// The chain as far as it goes: the entry of this name, and the offset at
// which the chain ends.
struct CFileCardFile::Chain {
    std::uint16_t FileSize = 0;
    std::uint32_t End = 0;
    bool Found = false;
    std::uint16_t Offset = 0;
    std::uint16_t Size = 0;
};

CFileCardFile::CFileCardFile(CFileCard& card, std::string name, int mode)
    : m_card(card), m_name(std::move(name))
{
    // The name "USER" selects the store in the key directory; other names share the one directly
    // under the root.
    m_storePath = std::string(m_name == "USER" ? CFileCard::kKeyDirectory : "/3F00") + "/0015";
    switch (mode) {
    case omCreate:
        if (Exists())
            throw Exception(ccDirectoryFull);
        Create();
        break;
    case omCreateMissing:
        if (!Exists())
            Create();
        break;
    case omExisting:
        if (!Exists())
            throw Exception(ccInvalidArgument);
        break;
    // The card is not asked here, so a missing entry shows up only in later calls.
    case omNoCheck:
        break;
    default:
        throw Exception(ccInvalidArgument);
    }
}

void CFileCardFile::SelectStore(iop::CFileInfo* info) { m_card.SmartCard()->SelectFile(m_storePath.c_str(), info); }

std::uint16_t CFileCardFile::Size()
{
    CCardLock lock(&m_card);
    iop::CFileInfo info;
    SelectStore(&info);
    return info.fileSize;
}

CFileCardFile::Chain CFileCardFile::Scan()
{
    Chain chain;
    chain.FileSize = Size();
    iop::CSmartCard& card = *m_card.SmartCard();
    // Wider than the 16-bit offsets on the card, so adding a size near 65535 cannot wrap round to
    // an earlier entry.
    std::uint32_t offset = 0;
    while (offset + kHeaderSize <= chain.FileSize) {
        scu::Blob header(kNameLength, 0);
        card.ReadBinary(static_cast<WORD>(offset), kNameLength, header.data());
        std::uint16_t size = Word(header, 0);
        if (size == 0)
            break;
        // The name is cut as WriteEntry cuts it, or a long one would not be found again. The first
        // match counts, and the walk goes on because End is needed too.
        if (!chain.Found && EntryName(header) == m_name.substr(0, kMaxName)) {
            chain.Found = true;
            chain.Offset = static_cast<std::uint16_t>(offset);
            chain.Size = size;
        }
        offset += size;
    }
    chain.End = offset;
    return chain;
}

bool CFileCardFile::Exists()
{
    CCardLock lock(&m_card);
    // The card's container name counts as existing even if the chain has no entry for it, so
    // ReadValue may still return nothing.
    if (m_card.ContainerName() == m_name)
        return true;
    try {
        return Scan().Found;
    } catch (const iop::CSmartCard::Exception&) {
        // A store the card cannot select or read is taken as one without the entry.
        return false;
    }
}

CFileCardFile::Entry CFileCardFile::ReadEntry(std::uint16_t offset, std::uint16_t size)
{
    iop::CSmartCard& card = *m_card.SmartCard();
    scu::Blob header(kHeaderSize, 0);
    card.ReadBinary(offset, kHeaderSize, header.data());
    Entry entry{offset, size, {}};
    std::uint16_t at = static_cast<std::uint16_t>(offset + kHeaderSize);
    for (std::size_t i = 0; i < entry.Values.size(); ++i) {
        Value& value = entry.Values[i];
        // Each value has six header bytes from offset 12: check words at 12 and 18, lengths at 16
        // and 22.
        value.CheckWord = Long(header, 12 + 6 * i);
        value.Bytes.assign(Word(header, 16 + 6 * i), 0);
        card.ReadBinary(at, static_cast<WORD>(value.Bytes.size()), value.Bytes.data());
        // The values lie back to back, so the second begins where the first ends, right after the
        // header if the first is empty.
        at = static_cast<std::uint16_t>(at + value.Bytes.size());
    }
    return entry;
}

bool CFileCardFile::HasValue(int index)
{
    std::optional<Value> value = ReadValue(index);
    // An entry with a value of length 0 counts as not having it.
    return value && !value->Bytes.empty();
}

std::optional<CFileCardFile::Value> CFileCardFile::ReadValue(int index)
{
    if (!IsValueIndex(index))
        throw Exception(ccBadValue);
    CCardLock lock(&m_card);
    Chain chain = Scan();
    if (!chain.Found)
        return std::nullopt;
    return ReadEntry(chain.Offset, chain.Size).Values[static_cast<std::size_t>(index)];
}

void CFileCardFile::Create()
{
    CCardLock lock(&m_card);
    Chain chain = Scan();
    if (chain.Found)
        throw scu::OsException(NTE_EXISTS);
    if (chain.End + kHeaderSize > chain.FileSize)
        throw Exception(ccCardFull);
    WriteEntry(static_cast<std::uint16_t>(chain.End), Entry{}, chain.FileSize);
}

// Moves the entries behind the found one up over it; the new end of the chain.
std::uint16_t CFileCardFile::Compact(const Chain& chain)
{
    iop::CSmartCard& card = *m_card.SmartCard();
    std::uint32_t to = chain.Offset;
    std::uint32_t from = chain.Offset + chain.Size;
    // Works from front to back and reads an entry whole before writing it, so overlapping moves do
    // no harm. With entries of 40, 60 and 50 bytes and the first one removed, the second moves
    // from 40 to 0, the third from 100 to 60, and the new end is 110.
    while (from + kHeaderSize <= chain.FileSize) {
        scu::Blob size(2, 0);
        card.ReadBinary(static_cast<WORD>(from), 2, size.data());
        std::uint16_t length = Word(size, 0);
        // Stops at the end mark 0, and also at a size too small to hold a header.
        if (length < kHeaderSize)
            break;
        scu::Blob entry(length, 0);
        card.ReadBinary(static_cast<WORD>(from), length, entry.data());
        card.WriteBinary(static_cast<WORD>(to), length, entry.data());
        to += length;
        from += length;
    }
    // Without a new end mark the old bytes behind would be walked as entries. If there is no room
    // for one, no header fits there either and the chain ends anyway.
    if (to + kTerminator <= chain.FileSize) {
        scu::Blob terminator(kTerminator, 0);
        card.WriteBinary(static_cast<WORD>(to), kTerminator, terminator.data());
    }
    return static_cast<std::uint16_t>(to);
}

void CFileCardFile::Delete()
{
    CCardLock lock(&m_card);
    Chain chain = Scan();
    if (!chain.Found)
        throw scu::OsException(NTE_BAD_KEYSET);
    Compact(chain);
}

// The entry with its size field 0 first, then its size: a write that stops
// half way leaves the chain ended at this entry.
void CFileCardFile::WriteEntry(std::uint16_t offset, const Entry& entry, std::uint16_t fileSize)
{
    scu::Blob bytes(2, 0);
    scu::Blob name = scu::AsBlob(m_name.substr(0, kMaxName));
    name.resize(kMaxName, 0);
    bytes += name;
    for (const Value& value : entry.Values) {
        PutLittleEndian(bytes, value.CheckWord, 4);
        PutLittleEndian(bytes, static_cast<std::uint32_t>(value.Bytes.size()), 2);
    }
    for (const Value& value : entry.Values)
        bytes += value.Bytes;
    // Taken before the end mark is added, so that the next entry is written over the mark.
    std::uint16_t size = static_cast<std::uint16_t>(bytes.size());
    if (offset + size + kTerminator <= fileSize)
        bytes.append(kTerminator, 0);
    iop::CSmartCard& card = *m_card.SmartCard();
    card.WriteBinary(offset, static_cast<WORD>(bytes.size()), bytes.data());
    scu::Blob sizeField;
    PutLittleEndian(sizeField, size, 2);
    card.WriteBinary(offset, 2, sizeField.data());
}

void CFileCardFile::WriteValue(int index, const scu::Blob& bytes, std::uint32_t checkWord)
{
    CCardLock lock(&m_card);
    Chain chain = Scan();
    if (!chain.Found)
        throw Exception(ccInvalidArgument);
    // Must come before Compact, which overwrites this entry on the card.
    Entry entry = ReadEntry(chain.Offset, chain.Size);
    // An index other than 0 or 1 asks for the first empty value; with both in use there is none to
    // choose.
    if (!IsValueIndex(index)) {
        if (entry.Values[0].Bytes.empty())
            index = 0;
        else if (entry.Values[1].Bytes.empty())
            index = 1;
        else
            throw Exception(ccBadValue);
    }
    // An entry with others behind it is taken out and goes to the end, so it can grow without
    // running into its neighbour. The last entry is rewritten where it is.
    std::uint16_t offset = chain.Offset + chain.Size < chain.End ? Compact(chain) : chain.Offset;
    const Value& other = entry.Values[static_cast<std::size_t>(1 - index)];
    bool fits = offset + kHeaderSize + other.Bytes.size() + bytes.size() <= chain.FileSize;
    if (fits)
        entry.Values[static_cast<std::size_t>(index)] = Value{bytes, checkWord};
    // Also runs when the new value does not fit: Compact may have removed the entry already, so it
    // is put back with its old values before the error is raised.
    WriteEntry(offset, entry, chain.FileSize);
    if (!fits)
        throw Exception(ccCardFull);
}

} // namespace cci
