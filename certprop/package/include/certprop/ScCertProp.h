// The package object: owns the card monitor, the two observers and the options.
// There is at most one per process (TheScCertProp).
#pragma once

#include "certprop/CardMonitor.h"
#include "certprop/Observers.h"
#include "certprop/Options.h"

#include <memory>

class CScCertProp {
public:
    CScCertProp();
    explicit CScCertProp(HANDLE userToken);
    // A monitor thread that still runs keeps the observers and the options
    // until it returns, and destroys them then; otherwise they go here.
    ~CScCertProp();
    CScCertProp(const CScCertProp&) = delete;
    CScCertProp& operator=(const CScCertProp&) = delete;

    void SetUserToken(HANDLE userToken);
    // Purges first when PurgeAtLogon is set, then starts the monitor.
    void Start();
    // Purges first when PurgeAtLogoff is set, then stops the monitor.
    void Stop(bool wait);

    // What the monitor thread uses besides the monitor's own state.
    struct Parts {
        ~Parts();
        std::shared_ptr<CCertPropOptions> options;
        std::unique_ptr<CEventObserver> eventObserver;
        std::unique_ptr<CAuditObserver> auditObserver;
    };

private:
    void Initialize();
    void Configure();

    HANDLE m_userToken = nullptr;
    std::unique_ptr<CCardMonitor> m_monitor;
    std::shared_ptr<Parts> m_parts;
};

// The process-wide object; null until the first start.
CScCertProp*& TheScCertProp();
