// Data shaped like the values cards store: certificates of card holders
// (repeated structure and names, random keys and signatures).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace pki::testing {

// Appends whole records, each with the next serial number, until the data is at least size bytes
// long. The generator starts from a fixed state on every call, so equal sizes give equal bytes and
// a shorter result is a prefix of a longer one.
inline std::vector<unsigned char> CardLikeData(std::size_t size)
{
    std::vector<unsigned char> data;
    // Shifts and exclusive-ors turn zero into zero again, so the start value has to be nonzero.
    std::uint32_t state = 0x2545F491;
    auto random = [&state] {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return static_cast<unsigned char>(state);
    };
    auto text = [&data](const std::string& s) { data.insert(data.end(), s.begin(), s.end()); };
    for (unsigned serial = 1; data.size() < size; ++serial) {
        // The serial number goes in as two bytes, high byte first: 258 is stored as 01 02.
        const unsigned char head[] = {0x30, 0x82, 0x03, 0x1A, 0x30, 0x82, 0x02, 0x02, 0xA0, 0x03, 0x02, 0x01, 0x02,
                                      0x02, 0x04, 0x00, 0x00, static_cast<unsigned char>(serial >> 8),
                                      static_cast<unsigned char>(serial), 0x30, 0x0D, 0x06, 0x09, 0x2A, 0x86,
                                      0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x05, 0x05, 0x00};
        data.insert(data.end(), std::begin(head), std::end(head));
        char name[96];
        std::snprintf(name, sizeof name, "CN=Card Holder %05u,OU=Smart Cards,O=Vorlent,C=US", serial);
        text("1\x0b0\t\x06\x03U\x04\x06\x13\x02US1\x10\x30\x0e\x06\x03U\x04\n\x13\x07Vorlent");
        text(name);
        // The two years follow the serial number and repeat after 30 records: serial 31 gives 01
        // and 04.
        std::snprintf(name, sizeof name, "0\x1e\x17\r%02u0101000000Z\x17\r%02u1231235959Z", serial % 30, serial % 30 + 3);
        text(name);
        for (int i = 0; i < 128; ++i) // public key
            data.push_back(random());
        text("\x02\x03\x01\x00\x01\xa3\x31\x30\x2f\x30\x0e\x06\x03U\x1d\x0f\x01\x01\xff\x04\x04\x03\x02\x05\xa0");
        for (int i = 0; i < 128; ++i) // signature
            data.push_back(random());
    }
    // The last record usually overshoots and is cut here; for size 0 the loop never runs and the
    // result is empty.
    data.resize(size);
    return data;
}

} // namespace pki::testing
