/*
 * Parses, holds and writes objects made of a tag, a length and a value, and splits a constructed
 * object into a list of nested headers plus its joined primitive values, and back. A CTlv keeps
 * one tag and its raw value bytes in a CTlvImpl; nested objects stay unparsed until Children,
 * AllChildren or GetHeaderList needs them. Parsing and the header-list walks share TagAt and
 * LengthAt, which move a position past what they read, so the tag must be read before the length.
 * Bad data, wrong arguments and calls that do not suit the object throw Exception with different
 * causes.
 */
#include "iso/Tlv.h"

#include "iso/Errors.h"

namespace iso {

using Bytes = CTlv::Bytes;

// An empty object holds nothing at all, unlike one with a zero-length value. The constructed flag
// follows from the tag when the object is built, and no setter changes the tag, so the two stay in
// step.
struct CTlvImpl {
    bool empty = true;
    bool constructed = false;
    int tag = 0;
    Bytes value;
};

namespace {

constexpr std::size_t kMaxTagBytes = 4;
// LengthAt returns an int, so a length above this cannot take another byte: 0x7FFFFF followed by
// FF gives 0x7FFFFFFF, which still fits, while 0x800000 is refused.
constexpr std::uint32_t kLargestLengthBeforeByte = 0x7FFFFF;

// Drops leading zero bytes but keeps at least minimumBytes: 0x012C with a minimum of 1 gives 01
// 2C, 5 with a minimum of 2 gives 00 05. Zero yields a byte only if the minimum is 1 or more,
// which the callers that index EncodeTag's first byte rely on.
Bytes BigEndian(std::uint32_t value, std::size_t minimumBytes)
{
    Bytes bytes;
    for (int shift = 24; shift >= 0; shift -= 8) {
        auto byte = static_cast<unsigned char>(value >> shift);
        if (!bytes.empty() || byte != 0 || static_cast<std::size_t>(shift / 8) < minimumBytes)
            bytes.append(1, byte);
    }
    return bytes;
}

// position must not exceed the size, or the subtraction wraps round. Comparing count with what
// remains avoids a sum that could overflow.
Bytes Slice(const Bytes& bytes, std::size_t position, std::size_t count)
{
    if (count > bytes.size() - position)
        throw Exception(ccBadData);
    return bytes.substr(position, count);
}

// The tag and length of the object at the start of data[0, size), whose value
// must lie within size.
struct Header {
    int tag;
    std::size_t tagBytes;
    std::size_t headerBytes; // tag and length
    std::size_t length;
};

int TagAt(const unsigned char* data, std::size_t size, std::size_t& position);
int LengthAt(const unsigned char* data, std::size_t size, std::size_t& position);
Header HeaderAt(const unsigned char* data, std::size_t size);

// One object's header as a walk reads it: where the header starts, its tag
// and tag bytes, where its value starts and the value's length, and how far a
// primitive object's value moves the walk on.
struct Step {
    std::size_t start;
    int tag;
    std::size_t tagBytes;
    std::size_t valueStart;
    std::size_t length;
    // Equal to length in Split, whose data holds the values, and 0 in Merge, where the next header
    // follows directly.
    std::size_t skip;
};

// Walks a sequence of objects of size bytes without recursion, memory linear
// in the nesting: read(position, end) reads the header at position, which lies
// before end; open is called for a constructed object, close at its value's
// end, primitive for every other object.
template <class Read, class Open, class Primitive, class Close>
void Walk(std::size_t size, Read read, Open open, Primitive primitive, Close close)
{
    std::vector<std::size_t> ends{size};
    for (std::size_t position = 0;;) {
        // Tested before each read, so an empty sequence returns at once and objects that end at
        // the same place are closed one per round, innermost first.
        if (position == ends.back()) {
            if (ends.size() == 1)
                return;
            ends.pop_back();
            close();
            continue;
        }
        const Step step = read(position, ends.back());
        position = step.valueStart;
        if (CTlv::IsConstructedTag(step.tag)) {
            // A nested object must end within its parent, or the ends on the stack would no longer
            // shrink inwards.
            if (step.length > ends.back() - position)
                throw Exception(ccBadData);
            ends.push_back(position + step.length);
            open(step);
            continue;
        }
        primitive(step);
        position += step.skip;
    }
}

// The first walk of Split and Merge: the size of every constructed object's
// value as written (in document order), each primitive object counting
// written(step) bytes.
template <class Read, class Written>
std::vector<std::size_t> ConstructedSizes(std::size_t size, Read read, Written written)
{
    struct Frame {
        std::size_t size;
        std::size_t tagBytes;
        std::size_t index;
    };
    std::vector<std::size_t> sizes;
    std::vector<Frame> frames{{0, 0, 0}};
    Walk(
        size, read,
        [&](const Step& step) {
            // The slot is taken on opening, which gives document order, and filled on closing,
            // because an outer size depends on the inner ones.
            frames.push_back({0, step.tagBytes, sizes.size()});
            sizes.push_back(0);
        },
        [&](const Step& step) { frames.back().size += written(step); },
        [&] {
            const Frame done = frames.back();
            frames.pop_back();
            sizes[done.index] = done.size;
            // The parent counts the finished object whole: a one-byte tag with 200 value bytes
            // adds 1 + 2 + 200 = 203, since 200 needs the length field 81 C8.
            frames.back().size += done.tagBytes + CTlv::EncodeLength(done.size).size() + done.size;
        });
    return sizes;
}

// The split of a sequence of objects into nested headers and primitive values,
// in two walks: the first finds the size of every constructed object's nested
// headers, the second writes them. Work and memory are linear in the data,
// whatever the nesting.
void Split(const Bytes& data, Bytes& headers, Bytes& values)
{
    const unsigned char* bytes = data.data();
    auto read = [&](std::size_t position, std::size_t end) {
        const Header header = HeaderAt(bytes + position, end - position);
        return Step{position, header.tag, header.tagBytes, position + header.headerBytes, header.length,
                    header.length};
    };
    // For 30 03 04 01 AA the primitive object counts its tag and length field, so nestedSizes is
    // {2}; the second walk writes headers 30 02 04 01 and values AA.
    const std::vector<std::size_t> nestedSizes = ConstructedSizes(
        data.size(), read, [](const Step& step) { return step.tagBytes + CTlv::EncodeLength(step.length).size(); });
    std::size_t nextNested = 0;
    Walk(
        data.size(), read,
        [&](const Step& step) {
            headers.append(bytes + step.start, step.tagBytes);
            // Both walks open the objects in the same order, so a running index finds the right
            // size.
            headers.append(CTlv::EncodeLength(nestedSizes[nextNested++]));
        },
        [&](const Step& step) {
            headers.append(bytes + step.start, step.tagBytes);
            headers.append(CTlv::EncodeLength(step.length));
            values.append(bytes + step.valueStart, step.length);
        },
        [] {});
}

// The objects described by headers, filled from values starting at used; in
// two walks like Split: the sizes of the constructed objects first, then the
// bytes.
Bytes Merge(const Bytes& headers, const Bytes& values, std::size_t& used)
{
    const unsigned char* bytes = headers.data();
    auto read = [&](std::size_t position, std::size_t end) {
        Step step{position, 0, 0, position, 0, 0};
        step.tag = TagAt(bytes, end, step.valueStart);
        step.tagBytes = step.valueStart - position;
        // A primitive object's length counts bytes in values, so it is not compared with end here.
        step.length = static_cast<std::size_t>(LengthAt(bytes, end, step.valueStart));
        return step;
    };
    // The first walk counts on a copy of used and checks every primitive length against what is
    // left, so the second can copy without checks. Headers 30 02 04 01 with values AA give
    // mergedSizes {3} and the result 30 03 04 01 AA.
    std::size_t taken = used;
    const std::vector<std::size_t> mergedSizes =
        ConstructedSizes(headers.size(), read, [&](const Step& step) {
            if (step.length > values.size() - taken)
                throw Exception(ccBadData);
            taken += step.length;
            return step.valueStart - step.start + step.length;
        });
    Bytes data;
    std::size_t nextMerged = 0;
    Walk(
        headers.size(), read,
        [&](const Step& step) {
            data.append(CTlv::EncodeTag(step.tag));
            data.append(CTlv::EncodeLength(mergedSizes[nextMerged++]));
        },
        [&](const Step& step) {
            // Copied as it stands, even if the length field is longer than needed; the first walk
            // therefore counts the header's actual size.
            data.append(bytes + step.start, step.valueStart - step.start);
            data.append(values.data() + used, step.length);
            used += step.length;
        },
        [] {});
    return data;
}

// When the low five bits of the first byte are all set, more tag bytes follow: 5F 20 07 gives the
// tag 0x5F20 and leaves position at 2.
int TagAt(const unsigned char* data, std::size_t size, std::size_t& position)
{
    if (position >= size)
        throw Exception(ccInvalidParameter);
    std::size_t end = position + 1;
    if ((data[position] & 0x1F) == 0x1F) {
        // Subsequent bytes follow while bit 8 is set; stop one past the limit.
        do {
            if (end >= size)
                throw Exception(ccBadData);
        } while ((data[end++] & 0x80) && end - position <= kMaxTagBytes);
    }
    // Requiring a byte after the tag means that a LengthAt call that follows does not start at the
    // end of the data.
    if (end - position > kMaxTagBytes || end >= size)
        throw Exception(ccBadData);
    std::uint32_t tag = 0;
    for (; position < end; ++position)
        tag = tag << 8 | data[position];
    // A four-byte tag with its top bit set turns negative here; EncodeTag casts it back to the
    // same four bytes.
    return static_cast<int>(tag);
}

// A first byte below 0x80 is the length itself; otherwise its low seven bits count the big-endian
// bytes that follow, so 82 01 2C gives 300. The indefinite form 80 is refused, but longer forms
// than needed are accepted: 81 05 reads as 5.
int LengthAt(const unsigned char* data, std::size_t size, std::size_t& position)
{
    if (position >= size)
        throw Exception(ccInvalidParameter);
    unsigned char first = data[position++];
    if (!(first & 0x80))
        return first;
    std::size_t count = first & 0x7F;
    if (count == 0)
        throw Exception(ccBadData);
    std::uint32_t length = 0;
    for (; count > 0; --count) {
        if (position >= size || length > kLargestLengthBeforeByte)
            throw Exception(ccBadData);
        length = length << 8 | data[position++];
    }
    return static_cast<int>(length);
}

Header HeaderAt(const unsigned char* data, std::size_t size)
{
    std::size_t position = 0;
    int tag = TagAt(data, size, position);
    std::size_t tagBytes = position;
    auto length = static_cast<std::size_t>(LengthAt(data, size, position));
    if (length > size - position)
        throw Exception(ccBadData);
    return {tag, tagBytes, position, length};
}

} // namespace

CTlv::CTlv() : m_impl(std::make_unique<CTlvImpl>()) {}

CTlv::CTlv(int tag, int length) : CTlv()
{
    if (length < 0)
        throw Exception(ccInvalidParameter);
    m_impl->empty = false;
    m_impl->tag = tag;
    m_impl->constructed = IsConstructedTag(tag);
    m_impl->value = Bytes(static_cast<std::size_t>(length), 0);
}

// Delegating sets the constructed flag from the tag. The value is stored unparsed, so a malformed
// one shows up only when the children are read.
CTlv::CTlv(int tag, const Bytes& value) : CTlv(tag, 0)
{
    m_impl->value = value;
}

CTlv::CTlv(const Bytes& bytes) : CTlv()
{
    // Only the first object is taken; bytes after it are ignored.
    std::size_t position = 0;
    *this = ParseAt(bytes, position);
}

CTlv::CTlv(const CTlv& other) : m_impl(std::make_unique<CTlvImpl>(*other.m_impl)) {}

CTlv& CTlv::operator=(const CTlv& other)
{
    if (this != &other)
        *m_impl = *other.m_impl;
    return *this;
}

CTlv::~CTlv() = default;

const CTlvImpl& CTlv::NonEmpty() const
{
    if (m_impl->empty)
        throw Exception(ccInvalidState);
    return *m_impl;
}

CTlvImpl& CTlv::PrimitiveForChange()
{
    RequirePrimitive();
    return *m_impl;
}

bool CTlv::IsEmpty() const { return m_impl->empty; }

int CTlv::Tag() const { return NonEmpty().tag; }

const Bytes& CTlv::Value() const { return NonEmpty().value; }

int CTlv::TagClass() const { return ClassOfTag(NonEmpty().tag); }

unsigned char CTlv::ByteValue() const
{
    RequirePrimitive();
    if (m_impl->value.size() != 1)
        throw Exception(ccBadData);
    return m_impl->value[0];
}

std::uint16_t CTlv::WordValue() const
{
    RequirePrimitive();
    if (m_impl->value.size() != 2)
        throw Exception(ccBadData);
    return static_cast<std::uint16_t>(m_impl->value[0] << 8 | m_impl->value[1]);
}

std::uint32_t CTlv::IntValue() const
{
    RequirePrimitive();
    const Bytes& value = m_impl->value;
    if (value.empty() || value.size() > 4)
        throw Exception(ccBadData);
    std::uint32_t result = 0;
    for (unsigned char byte : value)
        result = result << 8 | byte;
    return result;
}

// The work is done by the exception; the result merely repeats the constructed flag, false here
// and true in RequireConstructed.
bool CTlv::RequirePrimitive() const
{
    if (NonEmpty().constructed)
        throw Exception(ccInvalidState);
    return false;
}

bool CTlv::RequireConstructed() const
{
    if (!NonEmpty().constructed)
        throw Exception(ccInvalidState);
    return true;
}

// The length is written in its shortest form whatever was parsed, so 04 81 01 AA comes back as 04
// 01 AA.
Bytes CTlv::Encode() const
{
    if (m_impl->empty)
        return Bytes();
    Bytes bytes = EncodeTag(m_impl->tag);
    bytes.append(EncodeLength(m_impl->value.size()));
    bytes.append(m_impl->value);
    return bytes;
}

void CTlv::SetValue(const Bytes& value)
{
    NonEmpty();
    m_impl->value = value;
}

void CTlv::SetByteValue(unsigned char value)
{
    PrimitiveForChange().value = Bytes{value};
}

void CTlv::SetWordValue(std::uint16_t value)
{
    PrimitiveForChange().value = BigEndian(value, 2);
}

// Written unsigned in the fewest bytes: 0 gives 00, 200 gives C8 without a sign byte, and -1 gives
// FF FF FF FF, which IntValue returns as 0xFFFFFFFF.
void CTlv::SetIntValue(int value)
{
    PrimitiveForChange().value = BigEndian(static_cast<std::uint32_t>(value), 1);
}

void CTlv::AppendValue(const Bytes& bytes)
{
    RequireConstructed();
    m_impl->value.append(bytes);
}

std::vector<CTlv> CTlv::Children(int tag) const
{
    RequireConstructed();
    return ParseListByTag(tag, m_impl->value);
}

// A missing child comes back as an empty object, so callers test IsEmpty before asking for its tag
// or value, which would throw. A repeated tag is an error.
CTlv CTlv::Child(int tag) const
{
    std::vector<CTlv> children = Children(tag);
    if (children.size() > 1)
        throw Exception(ccBadData);
    return children.empty() ? CTlv() : children.front();
}

std::vector<CTlv> CTlv::AllChildren() const
{
    RequireConstructed();
    return ParseList(m_impl->value);
}

CTlv CTlv::ParseAt(const Bytes& bytes, std::size_t& position)
{
    int tag = DecodeTag(bytes, position);
    auto length = static_cast<std::size_t>(DecodeLength(bytes, position));
    CTlv object(tag, Slice(bytes, position, length));
    position += length;
    return object;
}

std::vector<CTlv> CTlv::ParseList(const Bytes& bytes)
{
    std::vector<CTlv> objects;
    std::size_t position = 0;
    while (position < bytes.size())
        objects.push_back(ParseAt(bytes, position));
    return objects;
}

// Objects with other tags are parsed too, so a malformed neighbour throws even when the wanted tag
// was already found.
std::vector<CTlv> CTlv::ParseListByTag(int tag, const Bytes& bytes)
{
    std::vector<CTlv> objects;
    std::size_t position = 0;
    while (position < bytes.size()) {
        CTlv object = ParseAt(bytes, position);
        if (object.Tag() == tag)
            objects.push_back(object);
    }
    return objects;
}

void CTlv::GetHeaderList(Bytes& headers, Bytes& values) const
{
    RequireConstructed();
    // Split fills local copies, so malformed data leaves both arguments as they were.
    Bytes splitHeaders;
    Bytes splitValues;
    Split(m_impl->value, splitHeaders, splitValues);
    headers = splitHeaders;
    values = splitValues;
}

void CTlv::SetFromHeaderList(const Bytes& headers, const Bytes& values)
{
    RequireConstructed();
    std::size_t used = 0;
    Bytes data = Merge(headers, values, used);
    // Values that no header claims are refused, and the object's own value is replaced only after
    // this check.
    if (used != values.size())
        throw Exception(ccInvalidParameter);
    m_impl->value = data;
}

Bytes CTlv::EncodeTag(int tag)
{
    return BigEndian(static_cast<std::uint32_t>(tag), 1);
}

// Lengths below 0x80 take one byte; above that, the first byte counts those that follow: 128 gives
// 81 80 and 300 gives 82 01 2C.
Bytes CTlv::EncodeLength(std::size_t length)
{
    if (length < 0x80)
        return Bytes{static_cast<unsigned char>(length)};
    Bytes number = BigEndian(static_cast<std::uint32_t>(length), 1);
    Bytes bytes{static_cast<unsigned char>(0x80 | number.size())};
    bytes.append(number);
    return bytes;
}

int CTlv::DecodeTag(const Bytes& data, std::size_t& position)
{
    return TagAt(data.data(), data.size(), position);
}

int CTlv::DecodeLength(const Bytes& data, std::size_t& position)
{
    return LengthAt(data.data(), data.size(), position);
}

// Encoding the tag first puts its leading byte at index 0 whatever the tag's size, so 0x7F21 is
// tested on 7F.
bool CTlv::IsConstructedTag(int tag) { return EncodeTag(tag)[0] & 0x20; }

int CTlv::ClassOfTag(int tag) { return EncodeTag(tag)[0] >> 6; }

} // namespace iso
