#include "iso/ApplicationFiles.h"

#include "SchemaRows.h"
#include "iso/Errors.h"
#include "iso/Tlv.h"

#include "pki/Asn1Types.h"

namespace iso {

using Bytes = CTransparentFile::Bytes;

namespace {

constexpr unsigned char kFiller = 0xFF;
constexpr int kApplicationTemplate = 0x61;
using schema::kContext;
using schema::kSequence;
using schema::kUniversal;

// The size of the rest of the file after the encoding; the write refuses
// an encoding that does not fit.
std::size_t RestAfter(const CTransparentFile& file, const Bytes& encoding)
{
    std::size_t size = file.FileControlInfo().FileSize();
    return encoding.size() < size ? size - encoding.size() : 0;
}

// Empty objects of tag 0: 00 00 pairs, led by 00 01 00 when the count is odd.
// A single byte cannot hold an object and stays one 00.
Bytes EmptyObjects(std::size_t count)
{
    Bytes objects;
    if (count % 2 && count >= 3) {
        objects = Bytes{0x00, 0x01, 0x00};
        count -= 3;
    }
    objects.append(count, 0x00);
    return objects;
}

} // namespace

std::vector<Bytes> SplitDirectoryRecords(const Bytes& bytes)
{
    std::vector<Bytes> records;
    for (std::size_t position = 0; position < bytes.size();) {
        if (bytes[position] == kFiller) {
            ++position;
            continue;
        }
        Bytes record = pki::CAsn1Value(bytes.substr(position)).Encode();
        position += record.size();
        records.push_back(record);
    }
    return records;
}

CDIRFile::CDIRFile(CCard* card, const CPath& path) : CTransparentFile(card, Bytes(), path) {}

void CDIRFile::Load()
{
    std::vector<CApplicationTemplate> templates;
    for (const CTlv& object : CTlv::ParseListByTag(kApplicationTemplate, Read()))
        templates.emplace_back(object.Encode());
    m_templates = templates;
}

Bytes CDIRFile::Encode() const
{
    Bytes encoding;
    for (const CApplicationTemplate& application : m_templates)
        encoding.append(application.Encode());
    return encoding;
}

void CDIRFile::Save()
{
    ResetRange();
    Bytes encoding = Encode();
    encoding.append(EmptyObjects(RestAfter(*this, encoding)));
    Write(encoding);
}

CODFFile::CODFFile(CCard* card, const Bytes& aid, const CPath& path)
    : CTransparentFile(card, aid, path)
{
}

void CODFFile::Load()
{
    std::vector<ODFEntry> entries;
    for (const Bytes& encoding : SplitDirectoryRecords(Read())) {
        const pki::CAsn1Value record(encoding);
        if (record.TagClass() != kContext || !record.IsConstructed() || record.Elements().empty())
            throw Exception(ccBadData);
        const pki::CAsn1Value& first = *record.Elements().front();
        if (first.TagClass() == kContext && first.TagNumber() == 0)
            continue;  // objects given directly
        if (first.TagClass() != kUniversal || first.TagNumber() != kSequence)
            throw Exception(ccBadData);
        entries.push_back({static_cast<int>(record.TagNumber()), CPath(first.Encode())});
    }
    m_entries = entries;
}

Bytes CODFFile::Encode() const
{
    Bytes encoding;
    for (const ODFEntry& entry : m_entries)
        encoding.append(pki::CAsn1Explicit(kContext, static_cast<std::uint32_t>(entry.choice),
                                           pki::CAsn1Value(entry.path.Encode()))
                            .Encode());
    return encoding;
}

void CODFFile::Save()
{
    ResetRange();
    Bytes encoding = Encode();
    encoding.append(RestAfter(*this, encoding), kFiller);
    Write(encoding);
}

} // namespace iso
