// BER-TLV data objects: lists, nested children, the header list form and the
// tag and length codecs.
#include "../Fuzz.h"

#include "iso/Tlv.h"

namespace {

void Walk(const iso::CTlv& tlv)
{
    tlv.Encode();
    fuzz::Refusable([&] { tlv.IntValue(); });
    if (!tlv.IsEmpty() && iso::CTlv::IsConstructedTag(tlv.Tag())) {
        fuzz::Refusable([&] {
            for (const iso::CTlv& child : tlv.AllChildren())
                Walk(child);
        });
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
            Walk(tlv);
    });
    fuzz::Refusable([&] { Walk(iso::CTlv(bytes)); });
    fuzz::Refusable([&] { iso::CTlv::ParseListByTag(0x70, bytes); });
    if (size >= 1) {
        // The first byte splits the rest into headers and values.
        fuzz::Refusable([&] {
            iso::CTlv tlv(0x70, 0);
            std::size_t split = std::min<std::size_t>(data[0], size - 1);
            const iso::CTlv::Bytes headers(data + 1, split), values(data + 1 + split, size - 1 - split);
            tlv.SetFromHeaderList(headers, values);
            Walk(tlv);
        });
    }
    fuzz::Refusable([&] {
        std::size_t position = 0;
        iso::CTlv::DecodeTag(bytes, position);
        iso::CTlv::DecodeLength(bytes, position);
    });
    return 0;
}
