// PIN-cache replies: the sealed message's Open and the request record inside.
// The first byte picks the form: the record alone, a sealed message as it
// came, or a message sealed here around the rest of the input (so that the
// check field and the record behind it see hostile bytes).
#include "../Fuzz.h"

#include "cam/CipherKey.h"
#include "cam/TlvRecord.h"

namespace {

void ReadRecord(const scu::SecureBytes& bytes)
{
    cam::CTlvRecord record(bytes);
    for (unsigned tag = 0; tag < 8; ++tag) {
        auto t = static_cast<BYTE>(tag);
        if (!record.Contains(t))
            continue;
        record.GetString(t);
        record.GetBytes(t);
        fuzz::Refusable([&] { record.GetByte(t); });
    }
    record.Serialize();
}

cam::CCipherKey& Key()
{
    static cam::CCipherKey key(cam::CLogonId(0x3E7, 0));
    return key;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::UsePrivateRoot();
    Key();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const scu::SecureBytes rest = fuzz::AsSecure(data + 1, size - 1);
    fuzz::Refusable([&] {
        cam::CMessageStamp stamp;
        switch (data[0] % 3) {
        case 0:
            ReadRecord(rest);
            break;
        case 1:
            ReadRecord(Key().Open(rest, stamp));
            break;
        default:
            ReadRecord(Key().Open(Key().Encrypt(rest), stamp));
            break;
        }
    });
    return 0;
}
