// File control information of SELECT answers and compact security attributes.
#include "../Fuzz.h"

#include "iso/FileControlInfo.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Both blocks below decode these same bytes, first as file control information and then as
    // bare security attributes, so an input refused in one form is still tried in the other.
    const scu::SecureBytes bytes(data, size);
    fuzz::Refusable([&] {
        iso::CFileControlInfo info(bytes);
        info.FileKind();
        info.FileSize();
        info.LifeCycleState();
        iso::CSecurityAttributes attributes = info.SecurityAttributes();
        // Asks for bits 0x01 to 0x40; the shift to 0x80 ends the loop.
        for (unsigned char bit = 1; bit < 0x80; bit <<= 1)
            attributes.Condition(bit);
        info.Encode();
    });
    fuzz::Refusable([&] {
        iso::CSecurityAttributes attributes(bytes);
        attributes.Flag();
        for (unsigned char bit = 1; bit < 0x80; bit <<= 1)
            attributes.Condition(bit);
        attributes.Encode();
    });
    return 0;
}
