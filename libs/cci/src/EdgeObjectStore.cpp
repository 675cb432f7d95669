/*
 * Keeps the records of one zone in a single card file as linked lists, one list per kind. The
 * file's header holds the default container in byte 0 and the first record of each list in the
 * bytes after it. A record's own first byte is the number of the next record, with 0 ending the
 * list, and the payload follows it. The header is cached after its first read, while records are
 * fetched from the directory on each access.
 */
#include "cci/EdgeObjectStore.h"

#include "cci/CardEdge.h"
#include "cci/Errors.h"

namespace cci {

// Zone 1 maps to file 0x30, zone 2 to 0x31, and so on.
CEdgeObjectStore::CEdgeObjectStore(CCardEdge& edge, int zone)
    : m_edge(edge), m_fileId(static_cast<std::uint16_t>(0x30 + zone - 1)), m_directory(edge, m_fileId, kHeaderSize) {}

void CEdgeObjectStore::LoadHeader() {
    m_edge.SelectFile(m_fileId);
    m_header = m_edge.ReadBinary(0, kHeaderSize);
    m_headerValid = true;
}

const scu::Blob& CEdgeObjectStore::Header() {
    if (!m_headerValid)
        LoadHeader();
    return m_header;
}

void CEdgeObjectStore::WriteHeaderByte(std::size_t at, std::uint8_t value) {
    // Fills the cache first, so that the patch below lands in a complete header. The cached byte
    // changes only after the card write has returned, so a failed write leaves the old value in
    // place.
    Header();
    m_edge.SelectFile(m_fileId);
    m_edge.WriteBinary(static_cast<std::uint16_t>(at), scu::Blob(1, value));
    m_header[at] = value;
}

void CEdgeObjectStore::FormatStore() {
    m_edge.SelectFile(m_fileId);
    m_edge.WriteBinary(0, scu::Blob(kHeaderSize, 0));
    // The card now holds a zeroed header, so the cached one must be dropped and read again on next
    // use.
    m_headerValid = false;
    m_directory.Format();
}

std::uint8_t CEdgeObjectStore::DefaultContainer() { return Header()[0]; }

void CEdgeObjectStore::SetDefaultContainer(std::uint8_t record) { WriteHeaderByte(0, record); }

std::size_t CEdgeObjectStore::KindByte(int kind) {
    if (kind < rkContainer || kind > rkDataObject)
        throw Exception(ccWrongObjectType);
    return static_cast<std::size_t>(1 + kind);
}

std::uint8_t CEdgeObjectStore::FirstRecord(int kind) { return Header()[KindByte(kind)]; }

void CEdgeObjectStore::SetFirstRecord(int kind, std::uint8_t record) { WriteHeaderByte(KindByte(kind), record); }

scu::Blob CEdgeObjectStore::Record(unsigned int record) {
    scu::Blob bytes = m_directory.ReadObject(record);
    // Even a record without payload has its link byte, so an empty object cannot be a record.
    if (bytes.empty())
        throw Exception(ccCorruptValue);
    return bytes;
}

std::uint8_t CEdgeObjectStore::NextRecord(unsigned int record) { return Record(record)[0]; }

void CEdgeObjectStore::SetNextRecord(unsigned int record, std::uint8_t next) {
    scu::Blob bytes = Record(record);
    bytes[0] = next;
    m_directory.WriteObject(record, bytes);
}

unsigned int CEdgeObjectStore::CreateRecord(int kind, std::size_t size) {
    std::uint8_t first = FirstRecord(kind);
    // The extra byte is the link. Being zero, it makes the new record a valid end of list before
    // anything points to it.
    unsigned int record = m_directory.AddObject(scu::Blob(size + 1, 0), true);
    if (first == 0) {
        SetFirstRecord(kind, static_cast<std::uint8_t>(record));
        return record;
    }
    unsigned int tail = first;
    // The step limit ends the walk with an error if damaged links form a loop.
    for (unsigned int steps = 0; NextRecord(tail) != 0; ++steps) {
        if (steps > CObjectDirectory::kMaxSlots)
            throw Exception(ccCorruptValue);
        tail = NextRecord(tail);
    }
    SetNextRecord(tail, static_cast<std::uint8_t>(record));
    return record;
}

// Unlinks the record before its object is deleted, so no link is left pointing to it. In a list 3,
// 5, 7, deleting 5 writes 7 into the link of record 3, and deleting 3 makes 5 the first record.
void CEdgeObjectStore::DeleteRecord(int kind, unsigned int record) {
    std::uint8_t next = NextRecord(record);
    unsigned int current = FirstRecord(kind);
    if (current == record) {
        SetFirstRecord(kind, next);
    } else {
        for (unsigned int steps = 0;; ++steps) {
            if (current == 0 || steps > CObjectDirectory::kMaxSlots)
                throw Exception(ccCorruptValue);
            std::uint8_t following = NextRecord(current);
            if (following == record)
                break;
            current = following;
        }
        SetNextRecord(current, next);
    }
    m_directory.DeleteObject(record);
}

scu::Blob CEdgeObjectStore::ReadRecord(unsigned int record) { return Record(record).substr(1); }

void CEdgeObjectStore::WriteRecord(unsigned int record, const scu::Blob& payload) {
    scu::Blob bytes = Record(record);
    // Compares from byte 1 because the link is not part of the payload; an equal payload costs no
    // card write.
    if (bytes.compare(1, scu::Blob::npos, payload) == 0)
        return;
    m_directory.WriteObject(record, bytes.substr(0, 1) + payload);
}

} // namespace cci
