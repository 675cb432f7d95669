// Which groups of settings the utility may change: the write probes of the
// main window, and the same probes run ahead on a thread while the program
// builds that window.
#pragma once

#include <QString>

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace config {

struct WriteAccess {
    bool cam = false;
    bool certProp = false;
    bool csp = false;
    bool ck = false;
    bool gina = false;
};

// The probes in their order for the system named `os`: each group's key, and
// for some groups a second key (or the service) when the first was writable.
WriteAccess DecideWriteAccess(const QString& os, const std::function<bool(const char*)>& canWriteKey,
                              const std::function<bool(const QString&)>& serviceExists);

// What the window's probes do when nothing stands in for them.
QString OsName();
bool ProbeKey(const char* path);       // writes and removes a value, or makes and removes the key
bool ServiceOpens(const QString& service);

// Runs the window's probes (DecideWriteAccess with the calls above) on a
// thread from its construction. While it lives, the window's key probes take
// its answers in their order instead of probing again; a probe of another
// key than the next one run ahead waits for the thread's end and probes
// itself, as does every probe after the last answer. One at a time.
class ProbesAhead {
public:
    ProbesAhead();
    ~ProbesAhead();
    ProbesAhead(const ProbesAhead&) = delete;
    ProbesAhead& operator=(const ProbesAhead&) = delete;

    // The answer run ahead for a probe of `path` (waiting for it), or none.
    static std::optional<bool> Take(const char* path);

private:
    void Probe();

    struct Answer {
        std::string path;
        bool writable;
    };
    std::condition_variable m_changed;
    std::vector<Answer> m_answers; // guarded by the class's mutex, as are the two below
    std::size_t m_taken = 0;
    bool m_done = false;
    std::thread m_thread;
};

} // namespace config
