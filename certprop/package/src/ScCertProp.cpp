/*
 * Assembles certificate propagation: a card monitor, the observer that moves certificates, the
 * observer that audits, and the options they work from. Construction creates the parts, copies the
 * settings into the observers and registers them; Start and Stop run the monitor, with optional
 * purges. The observers live in a shared Parts object that the monitor also holds, so that its
 * thread can finish even if this object is destroyed first.
 */
#include "certprop/ScCertProp.h"

#include "certprop/Log.h"
#include "pki/CertStore.h"

using certprop::CLogScope;

// Takes down both observers before dropping the options reference. Destroying the event observer
// can still delete certificates from the store.
CScCertProp::Parts::~Parts()
{
    eventObserver.reset();
    auditObserver.reset();
    options.reset();
}

CScCertProp::CScCertProp()
{
    CLogScope scope(u"CScCertProp::CScCertProp (void)");
    Initialize();
    Configure();
}

CScCertProp::CScCertProp(HANDLE userToken) : m_userToken(userToken)
{
    CLogScope scope(u"CScCertProp::CScCertProp (HANDLE   hUserToken)");
    Initialize();
    Configure();
}

void CScCertProp::Initialize()
{
    CLogScope scope(u"CScCertProp::Initialize");
    m_monitor = std::make_unique<CCardMonitor>(m_userToken);
    m_parts = std::make_shared<Parts>();
    auto options = SharedCertPropOptions();
    m_parts->eventObserver = std::make_unique<CEventObserver>(options);
    m_parts->auditObserver = std::make_unique<CAuditObserver>();
    m_parts->options = std::move(options);
}

// Needs the objects made by Initialize. The settings are copied, so later changes to the options
// don't reach these observer fields.
void CScCertProp::Configure()
{
    const CCertPropOptions& options = *m_parts->options;
    CEventObserver& event = *m_parts->eventObserver;
    // True means that insertions are ignored; either setting is enough.
    event.m_insertions = options.IgnoreInsertions || options.Notify == 1;
    event.m_removals = options.IgnoreRemovals;
    event.m_purgeAtInsertion = options.PurgeAtInsertion;
    CAuditObserver& audit = *m_parts->auditObserver;
    audit.m_insertions = options.AuditInsertions;
    audit.m_removals = options.AuditRemovals;
    audit.m_withLabel = options.AuditInsertCardLabel;
    audit.m_withSerialNumber = options.AuditInsertCardSerialNumber;
    audit.m_withCardType = options.AuditInsertCardType;
    audit.m_withAtr = options.AuditInsertATR;
    // The monitor gets bare observer pointers below; its share in the parts is what keeps them
    // valid.
    m_monitor->SetKeepAlive(m_parts);
    m_monitor->AddObserver(m_parts->eventObserver.get());
    m_monitor->AddObserver(m_parts->auditObserver.get());
}

void CScCertProp::SetUserToken(HANDLE userToken)
{
    CLogScope scope(u"CScCertProp::SetUserToken");
    m_userToken = userToken;
    m_monitor->SetUserToken(userToken);
}

void CScCertProp::Start()
{
    CLogScope scope(u"CScCertProp::Start");
    // Purging before the monitor starts keeps it from deleting certificates the monitor's
    // observers export for cards already inserted.
    if (m_parts->options->PurgeAtLogon) {
        LogTrace(u"Purging certificates on start-up...");
        PurgeSmartCardCertificates(m_parts->options.get());
    }
    m_monitor->Start();
}

void CScCertProp::Stop(bool wait)
{
    CLogScope scope(u"CScCertProp::Stop");
    if (m_parts->options->PurgeAtLogoff) {
        LogTrace(u"Purging certificate at logoff...");
        PurgeSmartCardCertificates(m_parts->options.get());
    }
    m_monitor->Stop(wait);
}

CScCertProp::~CScCertProp()
{
    CLogScope scope(u"CScCertProp::~CScCertProp");
    if (m_monitor->IsThreadRunning()) {
        // The thread holds the parts; they go when it returns, not here.
        m_monitor.reset();
        m_parts.reset();
    } else {
        // No thread is using the observers now. Each is unregistered before it is destroyed, so
        // the monitor never holds a dangling pointer.
        m_monitor->RemoveObserver(m_parts->eventObserver.get());
        m_parts->eventObserver.reset();
        m_monitor->RemoveObserver(m_parts->auditObserver.get());
        m_parts->auditObserver.reset();
        m_monitor.reset();
        m_parts.reset();
    }
    // Other holders, such as parts still kept by a running thread, retain their options; a
    // CScCertProp made later loads new ones.
    ReleaseCertPropOptions();
    pki::ReleaseKeyUsageNames();
}
