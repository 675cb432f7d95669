#include "cardobjects/IOPLib.h"

#include "iop/EventMonitor.h"
#include "iop/SimulatedReaders.h"

#include <PCSC/winscard.h>

#include <openssl/evp.h>

namespace IOPLib {
namespace {

constexpr std::int32_t kNoService = static_cast<std::int32_t>(0x8010001DU);

SystemFactory& Factory()
{
    static SystemFactory* factory = new SystemFactory; // lives as long as the process
    return *factory;
}

bool PcscdAnswers()
{
    SCARDCONTEXT context = 0;
    if (SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context) != SCARD_S_SUCCESS)
        return false;
    SCardReleaseContext(context);
    return true;
}

class RealSystem final : public System {
public:
    RealSystem()
    {
        try {
            iop::CEventMonitor::Instance().RegisterEvent(&RealSystem::OnEvent, this);
            m_registered = true;
        } catch (...) {
            // No resource manager yet: Status says so; no events come.
        }
    }

    ~RealSystem() override
    {
        if (m_registered)
            iop::CEventMonitor::Instance().UnregisterEvent(&RealSystem::OnEvent, this);
    }

    StatusPtr GetStatus() override
    {
        bool simulated = false;
        try {
            simulated = !iop::CSimulatedReaders::List().empty();
        } catch (...) {
            // A malformed readers file configures none.
        }
        if (simulated || PcscdAnswers())
            return std::make_shared<IOPLib::Status>(true, 0, "The operation completed successfully.");
        return std::make_shared<IOPLib::Status>(false, kNoService, "The Smart Card Resource Manager is not running.");
    }

private:
    // Runs on the monitor's thread: the event is raised on the object's own.
    static void OnEvent(void* context, int code, unsigned long length, const unsigned char* reader)
    {
        auto* self = static_cast<RealSystem*>(context);
        const QString name = QString::fromUtf8(reinterpret_cast<const char*>(reader), static_cast<qsizetype>(length));
        QMetaObject::invokeMethod(
            self,
            [self, code, name] {
                switch (code) {
                case iop::evCardInserted: emit self->CardInserted(name); break;
                case iop::evCardRemoved: emit self->CardRemoved(name); break;
                case iop::evReaderRemoved: emit self->ReaderRemoved(name); break;
                default: break;
                }
            },
            Qt::QueuedConnection);
    }

    bool m_registered = false;
};

} // namespace

SystemPtr CreateRealSystem() { return std::make_shared<RealSystem>(); }

SystemPtr CreateSystem()
{
    if (Factory())
        return Factory()();
    return CreateRealSystem();
}

void PrepareSystem()
{
    if (Factory())
        return;
    iop::CEventMonitor::Instance().Preload();
    // OpenSSL's one-time set-up (configuration, default provider, digest
    // methods): an embedded reader's card answers the monitor's first state
    // query only after a digest of its image.
    EVP_MD_free(EVP_MD_fetch(nullptr, "SHA256", nullptr));
}

SystemFactory SetSystemFactory(SystemFactory factory)
{
    SystemFactory previous = std::move(Factory());
    Factory() = std::move(factory);
    return previous;
}

} // namespace IOPLib
