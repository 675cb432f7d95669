#include "Settings.h"

#include "testing/root.h"
#include "win/errors.h"
#include "win/registry.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include <poll.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

bool KeyExists(const char* path)
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

void CreateKey(const char* path)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

std::string StoreText()
{
    std::ifstream in(videvov::testing::CurrentRoot() / "registry" / "machine.reg");
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The program, started as the machine's administrator on a display of its
// own, and SIGTERM `after` the registry folder has seen `events` events
// (opened and closed files: the store read, the writers' lock, temporary
// files; replacements), or when it has been quiet for a while.
void StartAndKill(const std::filesystem::path& folder, int events, std::chrono::microseconds after)
{
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, folder.c_str(), IN_OPEN | IN_CLOSE | IN_CREATE | IN_MOVED_TO | IN_DELETE), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        execl(VRLCONFIG, VRLCONFIG, static_cast<char*>(nullptr));
        _exit(127);
    }
    for (int seen = 0; seen < events;) {
        pollfd ready{watch, POLLIN, 0};
        if (poll(&ready, 1, 30) <= 0)
            break;
        alignas(inotify_event) char buffer[4096];
        for (ssize_t got; (got = read(watch, buffer, sizeof buffer)) > 0;)
            for (char* at = buffer; at < buffer + got; ++seen)
                at += sizeof(inotify_event) + reinterpret_cast<const inotify_event*>(at)->len;
    }
    std::this_thread::sleep_for(after);
    kill(child, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    close(watch);
}

// A start killed at any moment, its write probes included, leaves the machine
// store as the probes found it: no probe value, no key a probe made for itself
// (the keys above it that its creation made may stay).
TEST(KilledStart, LeavesNoProbeInTheStore)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "the probes write the machine store only as root";
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    std::string runtime = (std::filesystem::temp_directory_path() / "killed-runtime-XXXXXX").string();
    ASSERT_NE(mkdtemp(runtime.data()), nullptr);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    // The notification key is missing (and the keys above it): its probe
    // makes it and removes it again.
    for (const char* key : {settings::kRazKey, settings::kCertPropKey, settings::kProviderKey, settings::kCspKey,
                            settings::kCkKey, settings::kGinaKey})
        CreateKey(key);
    const auto folder = videvov::testing::CurrentRoot() / "registry";

    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(4);
    for (int start = 0; std::chrono::steady_clock::now() < end; ++start) {
        const int events = 1 + start % 24;
        const auto after = std::chrono::microseconds(start / 24 * 100);
        SCOPED_TRACE("killed " + std::to_string(after.count()) + " us after " + std::to_string(events) + " events");
        StartAndKill(folder, events, after);
        const std::string text = StoreText();
        ASSERT_EQ(text.find("qwerty"), std::string::npos) << text;
        ASSERT_FALSE(KeyExists(settings::kNotifyKey)) << text;
    }
}

} // namespace
