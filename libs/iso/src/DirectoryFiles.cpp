/*
 * Reads and writes two card files that hold lists of BER objects, one of application templates and
 * one of tagged path records. Load parses the content into a local list and replaces the member
 * only once everything has parsed, so a failing Load keeps the previous entries. Save resets the
 * range, encodes the member list and fills the remaining file size, one class with empty objects
 * and the other with FF bytes. The fill overwrites what a longer earlier content would leave
 * behind the last record.
 */
#include "iso/ApplicationFiles.h"

#include "SchemaRows.h"
#include "iso/Errors.h"
#include "iso/Tlv.h"

#include "pki/Asn1Types.h"

namespace iso {

using Bytes = CTransparentFile::Bytes;

namespace {

constexpr unsigned char kUnusedFiller = 0xFF;
using schema::kContext;
using schema::kSequence;
using schema::kUniversal;

// The size of the rest of the file after the encoding; the write refuses
// an encoding that does not fit.
std::size_t RestAfter(const CTransparentFile& file, const Bytes& encoding)
{
    std::size_t size = file.FileControlInfo().FileSize();
    // The comparison comes first because the unsigned subtraction would wrap to a huge fill count
    // for an encoding longer than the file.
    return encoding.size() < size ? size - encoding.size() : 0;
}

// Empty objects of tag 0: 00 00 pairs, led by 00 01 00 when the count is odd.
// A single byte cannot hold an object (see LengthenedBy1).
Bytes EmptyObjects(std::size_t count)
{
    Bytes objects;
    // Five bytes become 00 01 00 and 00 00; four become two 00 00 pairs. A count of 1 would yield
    // a lone 00, so Save deals with that case before it calls here.
    if (count % 2 && count >= 3) {
        objects = Bytes{0x00, 0x01, 0x00};
        count -= 3;
    }
    objects.append(count, 0x00);
    return objects;
}

// The object with its length field one byte longer (a length of length
// that BER allows), so that it takes up a lone byte left at the file's end.
Bytes LengthenedBy1(const Bytes& object)
{
    std::size_t position = 0;
    CTlv::DecodeTag(object, position);
    const std::size_t lengthAt = position;
    CTlv::DecodeLength(object, position);
    Bytes lengthened = object.substr(0, lengthAt);
    // A long form 81 90 becomes 82 00 90, where the leading zero leaves the length unchanged. A
    // short form 05 becomes 81 05.
    if (object[lengthAt] & 0x80) {
        lengthened.append(1, static_cast<unsigned char>(object[lengthAt] + 1));
        lengthened.append(1, 0x00);
        lengthened.append(object.substr(lengthAt + 1, position - lengthAt - 1));
    } else {
        lengthened.append(1, 0x81);
        lengthened.append(1, object[lengthAt]);
    }
    lengthened.append(object.substr(position));
    return lengthened;
}

} // namespace

std::vector<Bytes> SplitDirectoryRecords(const Bytes& bytes)
{
    std::vector<Bytes> records;
    for (std::size_t position = 0; position < bytes.size();) {
        // Filler is skipped byte by byte, so it may stand before, between or after records.
        if (bytes[position] == kUnusedFiller) {
            ++position;
            continue;
        }
        Bytes record = pki::CAsn1Value(bytes.substr(position)).Encode();
        // The step is the size of the re-encoded record, so a record has to encode to as many
        // bytes as it takes up in the file.
        position += record.size();
        records.push_back(record);
    }
    return records;
}

CDIRFile::CDIRFile(CCard* card, const CPath& path) : CTransparentFile(card, Bytes(), path) {}

void CDIRFile::Load()
{
    std::vector<CApplicationTemplate> templates;
    for (const CTlv& object : CTlv::ParseListByTag(CApplicationTemplate::kTag, Read()))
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
    std::size_t rest = RestAfter(*this, encoding);
    // One spare byte cannot hold an empty object, so the last template is cut off and appended
    // again with a longer length field.
    if (rest == 1) {
        if (m_templates.empty())
            throw Exception(ccFileTooSmall); // nothing could fill the byte
        const Bytes last = m_templates.back().Encode();
        encoding = encoding.substr(0, encoding.size() - last.size());
        encoding.append(LengthenedBy1(last));
        rest = 0;
    }
    encoding.append(EmptyObjects(rest));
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
        // The context tag number tells which kind of object the record points to, and the first
        // element decides how it is read.
        if (record.TagClass() != kContext || !record.IsConstructed() || record.Elements().empty())
            throw Exception(ccBadData);
        const pki::CAsn1Value& first = *record.Elements().front();
        if (first.TagClass() == kContext && first.TagNumber() == 0)
            continue;  // objects given directly
        if (first.TagClass() != kUniversal || first.TagNumber() != kSequence)
            throw Exception(ccBadData);
        // A record A1 holding a SEQUENCE is stored as choice 1 with that SEQUENCE as its path.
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
    encoding.append(RestAfter(*this, encoding), kUnusedFiller);
    Write(encoding);
}

} // namespace iso
