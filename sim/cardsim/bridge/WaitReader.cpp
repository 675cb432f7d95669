// vrlPcscWait: waits, bounded, for a reader of pcscd to reach a state.
//
//   vrlPcscWait READER exists|present|absent SECONDS
//
// Exit status 0 when the state was reached, 1 on time-out, 2 when pcscd
// cannot be reached (pcscd in daemon mode returns once it serves).
#include <winscard.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool Exists(SCARDCONTEXT context, const std::string& reader)
{
    DWORD size = 0;
    if (SCardListReaders(context, nullptr, nullptr, &size) != SCARD_S_SUCCESS)
        return false;
    std::string buffer(size, '\0');
    if (SCardListReaders(context, nullptr, buffer.data(), &size) != SCARD_S_SUCCESS)
        return false;
    for (const char* name = buffer.c_str(); *name; name += std::strlen(name) + 1)
        if (reader == name)
            return true;
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: vrlPcscWait READER exists|present|absent SECONDS\n");
        return 2;
    }
    std::string reader = argv[1], want = argv[2];
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(std::atoi(argv[3]));

    SCARDCONTEXT context = 0;
    auto left = [&] {
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        return ms.count() > 0 ? static_cast<DWORD>(ms.count()) : 0;
    };
    if (SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context) != SCARD_S_SUCCESS)
        return 2;

    int result = 1;
    if (want == "exists") {
        // Waits on the reader list: pcscd reports new readers on the special name.
        SCARD_READERSTATE pnp{};
        pnp.szReader = "\\\\?PnP?\\Notification";
        pnp.dwCurrentState = SCARD_STATE_UNAWARE;
        while (!Exists(context, reader) && left()) {
            SCardGetStatusChange(context, left(), &pnp, 1);
            pnp.dwCurrentState = pnp.dwEventState;
        }
        result = Exists(context, reader) ? 0 : 1;
    } else {
        SCARD_READERSTATE state{};
        state.szReader = reader.c_str();
        state.dwCurrentState = SCARD_STATE_UNAWARE;
        DWORD goal = want == "present" ? SCARD_STATE_PRESENT : SCARD_STATE_EMPTY;
        for (;;) {
            LONG rv = SCardGetStatusChange(context, left(), &state, 1);
            if (rv == SCARD_S_SUCCESS && (state.dwEventState & goal)) {
                result = 0;
                break;
            }
            if ((rv != SCARD_S_SUCCESS && rv != SCARD_E_TIMEOUT) || !left())
                break;
            state.dwCurrentState = state.dwEventState & ~SCARD_STATE_CHANGED;
        }
    }
    SCardReleaseContext(context);
    return result;
}
