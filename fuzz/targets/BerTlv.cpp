// BER-TLV data objects: lists, nested children, the header list form and the
// tag and length codecs.
#include "../Fuzz.h"

#include "iso/Tlv.h"

namespace {

// Every object below tlv, each once: its number and its children. Whole-tree
// work (encoding, the header-list round trip) is done once per tree by Check,
// not at every level, so that deep input costs no more than wide input.
void Walk(const iso::CTlv& tlv)
{
    fuzz::Refusable([&] { tlv.IntValue(); });
    if (!tlv.IsEmpty() && iso::CTlv::IsConstructedTag(tlv.Tag())) {
        fuzz::Refusable([&] {
            for (const iso::CTlv& child : tlv.AllChildren())
                Walk(child);
        });
    }
}

// A tree: walked, encoded, and split into the header-list form and merged back.
void Check(const iso::CTlv& tlv)
{
    Walk(tlv);
    tlv.Encode();
    if (!tlv.IsEmpty() && iso::CTlv::IsConstructedTag(tlv.Tag())) {
        fuzz::Refusable([&] {
            iso::CTlv::Bytes headers, values;
            tlv.GetHeaderList(headers, values);
            iso::CTlv copy(tlv.Tag(), 0);
            copy.SetFromHeaderList(headers, values);
            copy.Encode();
        });
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const iso::CTlv::Bytes bytes(data, size);
    fuzz::Refusable([&] {
        for (const iso::CTlv& tlv : iso::CTlv::ParseList(bytes))
            Check(tlv);
    });
    fuzz::Refusable([&] { Check(iso::CTlv(bytes)); });
    fuzz::Refusable([&] { iso::CTlv::ParseListByTag(0x70, bytes); });
    if (size >= 1) {
        // The first byte splits the rest into headers and values.
        fuzz::Refusable([&] {
            iso::CTlv tlv(0x70, 0);
            std::size_t split = std::min<std::size_t>(data[0], size - 1);
            const iso::CTlv::Bytes headers(data + 1, split), values(data + 1 + split, size - 1 - split);
            tlv.SetFromHeaderList(headers, values);
            Check(tlv);
        });
    }
    fuzz::Refusable([&] {
        std::size_t position = 0;
        iso::CTlv::DecodeTag(bytes, position);
        iso::CTlv::DecodeLength(bytes, position);
    });
    return 0;
}
