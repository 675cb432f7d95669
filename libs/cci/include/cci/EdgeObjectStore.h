// The object store of one storage zone of the native card: a 10-byte zone
// header (default container, first record of each kind) and an object
// directory holding the records and the values they share.
#pragma once

#include "cci/ObjectDirectory.h"

#include "scu/Strings.h"

#include <cstdint>

namespace cci {

class CCardEdge;

// Record kinds of the zone header's chains.
enum RecordKind : int {
    rkContainer = 0,
    rkCertificate = 1,
    rkPublicKey = 2,
    rkPrivateKey = 3,
    rkDataObject = 4,
};

class CEdgeObjectStore {
public:
    static constexpr std::uint16_t kHeaderSize = 10;

    // Zone 1..4 lives in the file 0x30 + zone - 1.
    CEdgeObjectStore(CCardEdge& edge, int zone);

    void LoadHeader();
    // An empty zone header and directory.
    void FormatStore();

    std::uint8_t DefaultContainer();
    void SetDefaultContainer(std::uint8_t record);
    // A kind outside 0..4 raises ccWrongObjectType.
    std::uint8_t FirstRecord(int kind);
    void SetFirstRecord(int kind, std::uint8_t record);

    // Records are unique values: byte 0 links to the next record of the
    // kind, the rest is the payload. An empty record raises ccCorruptValue.
    std::uint8_t NextRecord(unsigned int record);
    void SetNextRecord(unsigned int record, std::uint8_t next);
    // A record of size zero bytes of payload at the end of its kind's chain.
    unsigned int CreateRecord(int kind, std::size_t size);
    // A record not in the kind's chain raises ccCorruptValue.
    void DeleteRecord(int kind, unsigned int record);
    scu::Blob ReadRecord(unsigned int record);
    // An equal payload writes nothing.
    void WriteRecord(unsigned int record, const scu::Blob& payload);

    // Values shared between records.
    unsigned int AddValue(const scu::Blob& bytes) { return m_directory.AddObject(bytes, false); }
    scu::Blob ReadValue(unsigned int number) { return m_directory.ReadObject(number); }
    void DeleteValue(unsigned int number) { m_directory.DeleteObject(number); }

    std::uint32_t TotalSpace() { return m_directory.TotalSpace(); }
    std::uint32_t FreeSpace() { return m_directory.FreeSpace(); }

private:
    const scu::Blob& Header();
    void WriteHeaderByte(std::size_t at, std::uint8_t value);
    static std::size_t KindByte(int kind);
    scu::Blob Record(unsigned int record);

    CCardEdge& m_edge;
    std::uint16_t m_fileId;
    CObjectDirectory m_directory;
    bool m_headerValid = false;
    scu::Blob m_header;
};

} // namespace cci
