#include "gscp/GscCard.h"

#include "scu/OsException.h"
#include "win/errors.h"
#include "win/lasterror.h"
#include "win/module.h"

#include <mutex>

namespace gscp {
namespace {

const scu::Blob kEdgeAid = {0xA0, 0x00, 0x00, 0x01, 0x16, 0xDB, 0x00};

// The library's entry point, looked up once; the library stays loaded.
gsc::NewCardFunction NewCard()
{
    static std::mutex mutex;
    static gsc::NewCardFunction function = nullptr;
    std::lock_guard<std::mutex> hold(mutex);
    if (!function) {
        HMODULE module = LoadLibraryA(gsc::kProxyLibrary);
        if (!module)
            throw scu::OsException(static_cast<unsigned long>(GetLastError()));
        function = reinterpret_cast<gsc::NewCardFunction>(GetProcAddress(module, gsc::kNewCardExport));
        if (!function) {
            DWORD error = GetLastError();
            FreeLibrary(module);
            throw scu::OsException(static_cast<unsigned long>(error));
        }
    }
    return function;
}

} // namespace

CGscCard::CGscCard() = default;
CGscCard::~CGscCard() = default;

void CGscCard::Init(iop::CSmartCard* card, bool shared)
{
    m_proxy.reset();
    if (!card)
        throw scu::OsException(static_cast<unsigned long>(ERROR_INVALID_PARAMETER));
    std::unique_ptr<gsc::IProxyCard> proxy(NewCard()());
    if (!proxy)
        throw scu::OsException(static_cast<unsigned long>(ERROR_NOT_ENOUGH_MEMORY));
    proxy->Initialize(*card, shared);
    proxy->Card().SelectApplet(kEdgeAid);
    m_proxy = std::move(proxy);
}

gsc::IProxyCard& CGscCard::Proxy() const
{
    if (!m_proxy)
        throw scu::OsException(static_cast<unsigned long>(ERROR_INVALID_HANDLE));
    return *m_proxy;
}

unsigned long CGscCard::VerifyPin(const scu::SecureBytes& pin)
{
    Proxy().Card().SelectApplet(kEdgeAid);
    Proxy().Card().VerifyPin(pin);
    if (++m_lastSession == 0)
        ++m_lastSession;
    m_session = m_lastSession;
    return m_session;
}

void CGscCard::EndSession(unsigned long session)
{
    if (session != 0 && session == m_session)
        m_session = 0;
}

void CGscCard::Refresh() { Proxy().Card().SelectApplet(kEdgeAid); }

} // namespace gscp
