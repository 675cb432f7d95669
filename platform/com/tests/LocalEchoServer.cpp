// A local server program for the activation tests.
#include "LocalEcho.h"

#include "win/activation.h"
#include "win/errors.h"

#include <chrono>
#include <cstdlib>
#include <thread>
#include <unistd.h>

namespace {

// Answers CLocalEchoProxy: method 1 gives the caller's uid, any other number the process id. Both
// travel as VT_UI4, which the tests read through ulVal.
class CStub final : public com::IStub {
public:
    HRESULT Invoke(DWORD method, std::vector<VARIANT>&, VARIANT& result) override
    {
        result.vt = VT_UI4;
        if (method == 1) {
            unsigned uid = 0;
            if (!com::CallerUid(uid))
                return E_FAIL;
            result.ulVal = uid;
            return S_OK;
        }
        result.ulVal = static_cast<ULONG>(getpid());
        return S_OK;
    }
};

// The path is that of the running program, so registering records the very binary that was run.
com::LocalServerRegistration Registration()
{
    return {kLocalEchoClass, "Videvov.LocalEcho", com::ThisProgram(), kLocalEchoLibrary, kLocalEchoInterface};
}

} // namespace

int main(int argc, char** argv)
{
    switch (com::ServerSwitchOf(argc, argv)) {
    case com::ServerSwitch::RegServer: return com::RegisterLocalServer(Registration()) ? 0 : 1;
    case com::ServerSwitch::UnregServer: return com::UnregisterLocalServer(Registration()) ? 0 : 1;
    case com::ServerSwitch::Embedding: break;
    // Status 2 keeps a start without a known switch apart from a failed registration, which gives
    // 1.
    case com::ServerSwitch::None: return 2;
    }
    com::CLocalServer server(kLocalEchoClass);
    if (std::getenv("VIDEVOV_ECHO_SLOW_START")) // a server slow to add its interfaces
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    server.AddInterface(kLocalEchoInterface, std::make_shared<CStub>());
    // The interface has to be added before this wait, because the process ends as soon as it
    // returns.
    server.WaitForLastClient();
    return 0;
}
