// The scripted winscard of the tests: readers, card events and answers come
// from the script $VIDEVOV_ROOT/winscard/script, and every call is noted, one
// name a line, in $VIDEVOV_ROOT/winscard/calls. See README.md.
#include "../src/Common.h"

#include "win/root.h"
#include "win/sync.h"
#include "win/text.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

namespace winscard {
namespace {

// One line of the script. The code is used by "establish" and "return", the atr by the verbs that
// can put a card in a reader.
struct Step {
    std::string verb;
    std::string name;
    std::vector<std::uint8_t> atr;
    LONG code = 0;
};

// State shared by the exported calls, which hold the lock while they use it. Names in order give
// the listing its sequence, while readers holds the state and ATR found by name.
struct Script {
    std::mutex lock;
    std::condition_variable wake;
    std::string loaded;  // the name and text of the script read last
    std::deque<LONG> establish;
    std::string started = "signalled";
    std::vector<std::string> order;
    std::map<std::string, Reader> readers;
    // Used up from the front by SCardGetStatusChangeW, so a step is played once.
    std::deque<Step> steps;
    std::map<SCARDCONTEXT, bool> contexts;  // open contexts: cancelled flag
    // Load leaves this and the open contexts alone, so a handle outlives a change of script and
    // its number is not given out again.
    SCARDCONTEXT next = 0x2000;
    // Calls now inside SCardGetStatusChangeW; SCardCancel has no effect on later waits while this
    // is zero.
    int waiting = 0;
    HANDLE startedEvent = nullptr;
};

Script& TheScript()
{
    // Never deleted, so the lock and the condition variable remain usable by calls made while the
    // process exits.
    static Script* script = new Script;
    return *script;
}

std::filesystem::path Folder() { return videvov::RootDir() / "winscard"; }

void Note(const char* call)
{
    std::filesystem::create_directories(Folder());
    std::ofstream(Folder() / "calls", std::ios::app) << call << "\n";
}

// Turns pairs of hex digits into bytes: "3B65" gives 0x3B and 0x65. A "-" stands for no ATR, which
// Apply takes as an empty reader.
std::vector<std::uint8_t> Hex(const std::string& text)
{
    std::vector<std::uint8_t> bytes;
    if (text == "-")
        return bytes;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2)
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
    return bytes;
}

void Apply(Script& script, const Step& step)
{
    auto present = [&](const std::vector<std::uint8_t>& atr) {
        return Reader{atr.empty() ? SCARD_STATE_EMPTY : SCARD_STATE_PRESENT, atr};
    };
    if (step.verb == "reader" || step.verb == "plug") {
        // Plugging in a known name replaces its state but keeps its place in the list, without a
        // duplicate.
        if (!script.readers.count(step.name))
            script.order.push_back(step.name);
        script.readers[step.name] = present(step.atr);
    } else if (step.verb == "insert") {
        script.readers[step.name] = present(step.atr);
    } else if (step.verb == "remove") {
        script.readers[step.name] = Reader{SCARD_STATE_EMPTY, {}};
    } else if (step.verb == "unplug") {
        // Both must go: the missing map entry makes Compare report the reader as unavailable, and
        // the shorter order lowers the count for the pseudo-reader.
        script.readers.erase(step.name);
        std::erase(script.order, step.name);
    }
}

// Reads the script of the current root, once per file.
void Load(Script& script)
{
    auto file = (Folder() / "script").string();
    std::ifstream in(file);
    std::string text(std::istreambuf_iterator<char>(in), {});
    // The path is part of the key, so the same text under another root loads afresh. An unchanged
    // script is left as it is, since loading it again would bring back steps and establish codes
    // already used up.
    if (script.loaded == file + '\n' + text)
        return;
    script.loaded = file + '\n' + text;
    script.establish.clear();
    script.started = "signalled";
    script.order.clear();
    script.readers.clear();
    script.steps.clear();
    script.startedEvent = nullptr;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        Step step;
        words >> step.verb;
        if (step.verb.empty() || step.verb[0] == '#')
            continue;
        std::string argument;
        if (step.verb == "establish" || step.verb == "return") {
            words >> argument;
            // Codes are read as hex: "return 8010000A" gives SCARD_E_TIMEOUT.
            step.code = static_cast<LONG>(std::stoul(argument, nullptr, 16));
            if (step.verb == "establish") {
                script.establish.push_back(step.code);
                continue;
            }
        } else if (step.verb == "started") {
            words >> script.started;
            continue;
        } else {
            if (step.verb == "reader" || step.verb == "plug" || step.verb == "insert") {
                words >> argument;
                step.atr = Hex(argument);
            }
            // Takes the rest of the line, so a name may contain spaces: "insert 3B65 Reader One"
            // yields the name "Reader One".
            std::getline(words >> std::ws, step.name);
        }
        // Readers declared this way are there from the start, wherever their line stands; the
        // other steps wait for a status call.
        if (step.verb == "reader")
            Apply(script, step);
        else
            script.steps.push_back(step);
    }
}

// Copies the reader state for Compare; the caller must hold the lock.
Snapshot Take(const Script& script)
{
    Snapshot snapshot;
    snapshot.names = script.order;
    snapshot.readers = script.readers;
    return snapshot;
}

class NeverSignalled : public win::Waitable {
public:
    bool Signalled() override { return false; }
};

} // namespace
} // namespace winscard

using namespace winscard;

WINSCARD_EXPORT LONG SCardEstablishContext(DWORD, LPCVOID, LPCVOID, LPSCARDCONTEXT handle)
{
    Note("SCardEstablishContext");
    auto& script = TheScript();
    std::lock_guard guard(script.lock);
    Load(script);
    LONG result = SCARD_S_SUCCESS;
    // Each listed code answers one call, in script order, and once they run out calls succeed.
    // After a single "establish 8010001D" the first call fails with SCARD_E_NO_SERVICE and the
    // second gets a context.
    if (!script.establish.empty()) {
        result = script.establish.front();
        script.establish.pop_front();
    }
    if (result != SCARD_S_SUCCESS)
        return result;
    *handle = script.next++;
    script.contexts[*handle] = false;
    return SCARD_S_SUCCESS;
}

WINSCARD_EXPORT LONG SCardReleaseContext(SCARDCONTEXT handle)
{
    Note("SCardReleaseContext");
    auto& script = TheScript();
    std::lock_guard guard(script.lock);
    // erase returns how many entries it removed, so a second release of the same handle is
    // refused.
    return script.contexts.erase(handle) ? SCARD_S_SUCCESS : SCARD_E_INVALID_HANDLE;
}

WINSCARD_EXPORT LONG SCardIsValidContext(SCARDCONTEXT handle)
{
    auto& script = TheScript();
    std::lock_guard guard(script.lock);
    return script.contexts.count(handle) ? SCARD_S_SUCCESS : SCARD_E_INVALID_HANDLE;
}

WINSCARD_EXPORT LONG SCardCancel(SCARDCONTEXT handle)
{
    Note("SCardCancel");
    auto& script = TheScript();
    std::lock_guard guard(script.lock);
    auto it = script.contexts.find(handle);
    if (it == script.contexts.end())
        return SCARD_E_INVALID_HANDLE;
    if (script.waiting)
        it->second = true;  // a cancel reaches only a wait in progress
    script.wake.notify_all();
    return SCARD_S_SUCCESS;
}

WINSCARD_EXPORT LONG SCardListReadersW(SCARDCONTEXT handle, LPCWSTR, LPWSTR readers, LPDWORD length)
{
    auto& script = TheScript();
    std::lock_guard guard(script.lock);
    if (!script.contexts.count(handle))
        return SCARD_E_INVALID_HANDLE;
    if (script.order.empty())
        return SCARD_E_NO_READERS_AVAILABLE;
    std::vector<std::u16string> names;
    for (const auto& name : script.order)
        names.push_back(win::ToWide(name));
    return PutText(MultiString(names), readers, length);
}

// Plays the script only as far as the caller needs: it compares first, and applies the next step
// only if nothing differs from the states passed in. A caller that hands back the states it
// received thus sees the changes one by one, however fast the script runs.
WINSCARD_EXPORT LONG SCardGetStatusChangeW(SCARDCONTEXT handle, DWORD timeout, LPSCARD_READERSTATEW states,
                                           DWORD count)
{
    Note("SCardGetStatusChangeW");
    auto& script = TheScript();
    std::unique_lock lock(script.lock);
    auto context = script.contexts.find(handle);
    if (context == script.contexts.end())
        return SCARD_E_INVALID_HANDLE;
    ++script.waiting;
    // Lowers the count on every way out. It is declared after the lock and so destroyed before it,
    // which keeps the change under the lock.
    struct Leave {
        Script& script;
        ~Leave() { --script.waiting; }
    } leave{script};
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout == INFINITE ? 0 : timeout);
    for (;;) {
        if (context->second) {
            context->second = false;
            return SCARD_E_CANCELLED;
        }
        if (Compare(Take(script), states, count))
            return SCARD_S_SUCCESS;
        // A zero time-out only polls: it returns before a step is used up.
        if (timeout == 0)
            return SCARD_E_TIMEOUT;
        // Steps follow one another without delay, and the deadline counts only once none are left.
        if (!script.steps.empty()) {
            Step step = script.steps.front();
            script.steps.pop_front();
            if (step.verb == "return")
                return step.code;
            Apply(script, step);
            continue;
        }
        // The script is done: the wait lasts until a cancel or its time-out.
        if (timeout == INFINITE)
            script.wake.wait(lock);
        else if (script.wake.wait_until(lock, deadline) == std::cv_status::timeout)
            return SCARD_E_TIMEOUT;
        // The lock was free during the wait, so the context may have been released and the old
        // iterator may be dangling. A wake-up without a cancel just goes round the loop again.
        context = script.contexts.find(handle);
        if (context == script.contexts.end())
            return SCARD_E_INVALID_HANDLE;
    }
}

WINSCARD_EXPORT LONG SCardFreeMemory(SCARDCONTEXT, LPCVOID memory) { return FreeMemory(memory); }

WINSCARD_EXPORT HANDLE SCardAccessStartedEvent()
{
    Note("SCardAccessStartedEvent");
    auto& script = TheScript();
    std::lock_guard guard(script.lock);
    Load(script);
    if (script.started == "none")
        return nullptr;
    // Made once per loaded script and then shared, so repeated calls return the same handle.
    if (!script.startedEvent)
        script.startedEvent = script.started == "unsignalled" ? win::MakeHandle(new NeverSignalled)
                                                              : CreateEventW(nullptr, TRUE, TRUE, nullptr);
    return script.startedEvent;
}

// Leaves the event open, because other callers share it and later calls return it again.
WINSCARD_EXPORT void SCardReleaseStartedEvent() {}
