/*
 * Keeps a per-thread stack of procedure names and reports errors to a log file and a replaceable
 * hook. Push and Pop maintain the stack and Trace copies it. Error does not read the stack: it
 * writes the trace that the caller put into the report.
 */
#include "errortrap/ErrorTrap.h"

#include "win/root.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>

namespace errortrap {
namespace {

thread_local std::vector<std::string> t_trace;

void WriteToStandardError(const Report& report)
{
    std::fprintf(stderr, "%s\n", Format(report).c_str());
}

// Guards g_hook, which all threads share; the trace needs no lock because each thread has its own.
std::mutex g_hookLock;
DialogHook g_hook = WriteToStandardError;

// Returns a copy, so the hook runs after the lock is released and may itself call SetDialogHook
// without deadlock.
DialogHook CurrentHook()
{
    std::lock_guard lock(g_hookLock);
    return g_hook;
}

std::string Timestamp()
{
    std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

} // namespace

std::vector<std::string> Trace() { return t_trace; }

void Push(std::string procedure) { t_trace.push_back(std::move(procedure)); }

void Pop()
{
    if (!t_trace.empty())
        t_trace.pop_back();
}

std::string Format(const Report& report)
{
    std::string line = "Error " + std::to_string(report.number) + " (" + report.source +
                       "): " + report.description + " [";
    // The first name gets no separator: a trace of a and b gives [a > b], an empty one [].
    for (std::size_t i = 0; i < report.trace.size(); ++i)
        line += (i ? " > " : "") + report.trace[i];
    return line + "]";
}

std::string LogPath() { return (videvov::RootDir() / "errortrap" / "errors.log").string(); }

void Error(const Report& report)
{
    std::filesystem::path path = LogPath();
    // Failures to create the folder or open the log are passed over, so the hook is still called
    // when nothing can be logged.
    std::error_code ignored;
    std::filesystem::create_directories(path.parent_path(), ignored);
    std::ofstream(path, std::ios::app) << Timestamp() << ' ' << Format(report) << '\n';
    if (DialogHook hook = CurrentHook())
        hook(report);
}

DialogHook SetDialogHook(DialogHook hook)
{
    std::lock_guard lock(g_hookLock);
    DialogHook previous = std::move(g_hook);
    g_hook = hook ? std::move(hook) : DialogHook(WriteToStandardError);
    return previous;
}

} // namespace errortrap
