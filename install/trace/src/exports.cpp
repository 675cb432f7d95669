/*
 * Routes the exported C calls into LogMessage, which checks the switch file, gets the process-wide
 * logger, builds the line and writes it under the logger's lock. Folder and name live in one
 * Settings object behind its own mutex. The logger is made on the first line that is not silenced
 * and fixes its path then, so TraceSetProperties has to come earlier to move the log file itself.
 */
#include "trace/testing.h"
#include "trace/trace.h"
#include "trace/TTrace.h"
#include "win/fd.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>

namespace {

constexpr std::uint32_t kCap = 102400;

struct Settings {
    std::mutex mutex;
    std::string folder;
    std::string name;
    // Tells a name set to an empty string from one never set, which falls back to "trace".
    bool named = false;
};

std::string DefaultFolder() {
    for (const char* variable : {"TEMP", "TMP"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && *value != '\0')
            return value;
    }
    std::error_code error;
    std::string temp = std::filesystem::temp_directory_path(error).string();
    if (error || temp.empty())
        return "/tmp";
    // Cuts trailing slashes but leaves a lone "/" standing; values from TEMP or TMP are returned
    // unchanged.
    while (temp.size() > 1 && temp.back() == '/')
        temp.pop_back();
    return temp;
}

// Made at library load and never destroyed, so that threads still logging
// while the process exits find them.
Settings& TheSettings() {
    static Settings* settings = [] {
        auto* s = new Settings;
        s->folder = DefaultFolder();
        return s;
    }();
    return *settings;
}

// Initialising this constant runs TheSettings(), so the environment is read at load and not at the
// first logged line.
[[maybe_unused]] const bool kLoaded = (TheSettings(), true);

std::atomic<int (*)()> gThreadIdSource{nullptr};

int ThreadId() {
    int (*source)() = gThreadIdSource.load();
    return source != nullptr ? source() : static_cast<int>(::gettid());
}

std::once_flag gLoggerOnce;
TTrace* gLogger = nullptr;

TTrace& Logger() {
    std::call_once(gLoggerOnce, [] {
        Settings& s = TheSettings();
        std::lock_guard guard(s.mutex);
        gLogger = new TTrace(s.folder + "/" + (s.named ? s.name : std::string("trace")) + ".log",
                             kCap);
    });
    return *gLogger;
}

// Tested anew for each line, so adding or removing the file takes effect at the next call.
bool Silenced() {
    int fd = win::OpenRegularFile(trace::CurrentFolder() + "/notrace", O_RDONLY);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

// The base name of a source file: after its last '/' or '\', without its last extension.
std::string BaseName(const char* file) {
    std::string name(file);
    const auto slash = name.find_last_of("/\\");
    if (slash != std::string::npos)
        name.erase(0, slash + 1);
    // The folder part is gone by now, so a dot in it cannot match: "a.b/setup" gives "setup", and
    // "x/setup.old.cpp" gives "setup.old".
    const auto dot = name.find_last_of('.');
    if (dot != std::string::npos)
        name.erase(dot);
    return name;
}

void LogMessage(const char* file, std::int32_t line, const char* label, const char* separator,
                const char* text, const unsigned char* data, std::uint32_t length) {
    if (Silenced())
        return;
    TTrace& logger = Logger();
    const std::string labelled = std::string(label) + separator + (text != nullptr ? text : "");
    // Held from the banner test to the end of the dump, so that threads do not both write the
    // banner and a dump follows its own message. Archiving takes the settings mutex while this is
    // held; code holding that mutex must therefore not wait for this lock.
    std::lock_guard guard(logger.Lock());
    if (!logger.BannerWritten())
        logger.BeginSession();
    if (file != nullptr)
        logger.Message(true, "Thread:%d, %s:%d, %s\n", ThreadId(), BaseName(file).c_str(),
                       static_cast<int>(line), labelled.c_str());
    else
        logger.Message(true, "Thread:%d, %s\n", ThreadId(), labelled.c_str());
    if ((length & 0xFFFFu) != 0)
        logger.Dump(false, data, length);
}

} // namespace

namespace trace {

std::string CurrentFolder() {
    Settings& s = TheSettings();
    std::lock_guard guard(s.mutex);
    return s.folder;
}

namespace testing {

void SetThreadIdSource(int (*source)()) { gThreadIdSource.store(source); }

} // namespace testing
} // namespace trace

extern "C" {

// Even after the log path is fixed, a new folder moves the archives and the place where "notrace"
// is looked for, since both ask CurrentFolder() each time.
void TraceSetProperties(const char* folder, const char* name) {
    Settings& s = TheSettings();
    std::lock_guard guard(s.mutex);
    if (folder != nullptr)
        s.folder = folder;
    if (name != nullptr) {
        s.name = name;
        s.named = true;
    }
}

void TraceInfo(const char* file, std::int32_t line, const char* text) {
    LogMessage(file, line, "INFO", ", ", text, nullptr, 0);
}
void TraceWarn(const char* file, std::int32_t line, const char* text) {
    LogMessage(file, line, "WARNING", ", ", text, nullptr, 0);
}
void TraceErr(const char* file, std::int32_t line, const char* text) {
    LogMessage(file, line, "ERROR", ", ", text, nullptr, 0);
}
void TraceDump(const char* file, std::int32_t line, const char* text, const unsigned char* data,
               std::uint32_t length) {
    LogMessage(file, line, "INFO", " ", text, data, length);
}

// A null file picks the line form without file name and line number, so the 0 is not printed.
void LogInfo(const char* text) { TraceInfo(nullptr, 0, text); }
void LogWarn(const char* text) { TraceWarn(nullptr, 0, text); }
void LogErr(const char* text) { TraceErr(nullptr, 0, text); }
void LogDump(const char* text, const unsigned char* data, std::uint32_t length) {
    TraceDump(nullptr, 0, text, data, length);
}

} // extern "C"
