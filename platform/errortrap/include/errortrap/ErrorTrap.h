// The error-trap kit of the ActiveX controls.
//
// Every instrumented procedure pushes its name on the thread's procedure trace
// when it is entered and pops it when it is left (Scope). An error that no
// procedure handles is reported once: a line in the error log below
// VIDEVOV_ROOT, then the error dialog, which a program or a test replaces.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace errortrap {

// The procedures being run on this thread, outermost first.
std::vector<std::string> Trace();

void Push(std::string procedure);
void Pop();

// Pushes a procedure for the lifetime of the object.
class Scope {
public:
    explicit Scope(std::string procedure) { Push(std::move(procedure)); }
    ~Scope() { Pop(); }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
};

// An unhandled error as the kit records it.
struct Report {
    long number = 0;
    std::string source;
    std::string description;
    std::vector<std::string> trace; // where the error was raised, outermost first
};

// Appends the report to the error log, then calls the dialog hook.
void Error(const Report& report);

// The file that Error appends to: <VIDEVOV_ROOT>/errortrap/errors.log.
std::string LogPath();

using DialogHook = std::function<void(const Report&)>;

// Replaces the error dialog; an empty hook restores the default, which writes
// the report to standard error. Returns the previous hook.
DialogHook SetDialogHook(DialogHook hook);

// One line of text: "Error <number> (<source>): <description> [a > b > c]".
std::string Format(const Report& report);

} // namespace errortrap
