/*
 * Decides which settings groups can be written, and can do so ahead of time on a thread. That
 * thread runs DecideWriteAccess and appends each key's answer to a list; Take hands the answers
 * out in the same order, so both sides must ask for the keys in the same sequence. One mutex
 * guards the list and the pointer to the current ProbesAhead object.
 */
#include "WriteAccess.h"

#include "Settings.h"

#include <system_error>

namespace config {

WriteAccess DecideWriteAccess(const QString& os, const std::function<bool(const char*)>& canWriteKey,
                              const std::function<bool(const QString&)>& serviceExists)
{
    WriteAccess access;
    access.cam = canWriteKey(settings::kRazKey);
    access.certProp = canWriteKey(settings::kCertPropKey);
    if (access.certProp) {
        if (os == "2K" || os == "XP" || os == "2K3")
            access.certProp = canWriteKey(settings::kNotifyKey);
        else if (os == "VISTA")
            access.certProp = serviceExists(settings::kCertPropService);
    }
    // The second key is probed only if the first is writable, which is part of the sequence of
    // paths that Take matches against.
    access.csp = canWriteKey(settings::kProviderKey) && canWriteKey(settings::kCspKey);
    access.ck = canWriteKey(settings::kCkKey);
    access.gina = canWriteKey(settings::kGinaKey) && canWriteKey(settings::kWinlogonKey);
    return access;
}

namespace {

std::mutex g_mutex;
ProbesAhead* g_current = nullptr; // guarded by g_mutex

} // namespace

ProbesAhead::ProbesAhead()
{
    std::lock_guard lock(g_mutex);
    g_current = this;
    try {
        // The thread starts while g_mutex is held, so it cannot record an answer until the
        // constructor releases it.
        m_thread = std::thread([this] { Probe(); });
    } catch (const std::system_error&) {
        m_done = true; // the window probes itself
    }
}

ProbesAhead::~ProbesAhead()
{
    // Joining comes before locking, because the thread needs g_mutex to finish; the other order
    // would deadlock.
    if (m_thread.joinable())
        m_thread.join();
    std::lock_guard lock(g_mutex);
    g_current = nullptr;
}

void ProbesAhead::Probe()
{
    try {
        DecideWriteAccess(
            OsName(),
            [this](const char* path) {
                const bool writable = ProbeKey(path);
                std::lock_guard lock(g_mutex);
                m_answers.push_back({path, writable});
                m_changed.notify_all();
                return writable;
            },
            ServiceOpens);
    } catch (...) {
        // The window probes what has no answer.
    }
    std::lock_guard lock(g_mutex);
    m_done = true;
    m_changed.notify_all();
}

std::optional<bool> ProbesAhead::Take(const char* path)
{
    std::unique_lock lock(g_mutex);
    ProbesAhead* ahead = g_current;
    if (!ahead)
        return std::nullopt;
    ahead->m_changed.wait(lock, [ahead] { return ahead->m_taken < ahead->m_answers.size() || ahead->m_done; });
    if (ahead->m_taken < ahead->m_answers.size() && ahead->m_answers[ahead->m_taken].path == path)
        return ahead->m_answers[ahead->m_taken++].writable;
    // Not the probe run ahead: once the thread has ended, every probe is the caller's.
    ahead->m_changed.wait(lock, [ahead] { return ahead->m_done; });
    // Counts the remaining answers as taken, so later calls return none without matching.
    ahead->m_taken = ahead->m_answers.size();
    return std::nullopt;
}

} // namespace config
