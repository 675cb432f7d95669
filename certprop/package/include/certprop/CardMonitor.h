// The card monitor: a thread that watches every reader and tells the
// observers of card arrivals and departures. It follows readers that come and
// go through the plug-and-play pseudo-reader, survives a restart of the
// resource manager, and runs under the identity of the token it was given.
#pragma once

#include "certprop/CardObserver.h"
#include "win/handle.h"

#include <memory>

class CCardMonitor {
public:
    // Loads the PC/SC library when no other monitor has it loaded.
    explicit CCardMonitor(HANDLE userToken);
    // Stop without waiting; a thread that still runs keeps what it uses until it ends.
    ~CCardMonitor();
    CCardMonitor(const CCardMonitor&) = delete;
    CCardMonitor& operator=(const CCardMonitor&) = delete;

    // An observer may be removed while the thread runs: the call returns once
    // no handler of that observer runs any more.
    void AddObserver(CCardObserver* observer);
    void RemoveObserver(CCardObserver* observer);
    // The token of the next thread.
    void SetUserToken(HANDLE userToken);
    // What each thread holds until it returns (the observers and what they use).
    void SetKeepAlive(std::shared_ptr<void> keepAlive);
    // A thread was started and has not returned yet, stopped or not.
    bool IsThreadRunning() const;

    // Starts the thread unless one runs; returns its handle.
    HANDLE Start();
    // Ends the watch. With wait, returns once the thread has ended (the wait's
    // result, WAIT_OBJECT_0); without, at once with 0.
    DWORD Stop(bool wait);

    struct State;

private:
    HANDLE m_thread = nullptr;
    HANDLE m_userToken;
    std::shared_ptr<void> m_keepAlive;
    std::shared_ptr<State> m_state;
};
