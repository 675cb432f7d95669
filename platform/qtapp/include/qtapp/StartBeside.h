// A thread for start-up work that runs beside its creator.
#pragma once

#include <functional>
#include <thread>

namespace qtapp {

// Runs `work` on a new thread kept off the caller's core (on it only when the
// process has no other): a new thread waits on its creator's core for up to a
// scheduler tick (about 4 ms) before an idle core takes it, which would eat
// what the thread saves. An empty thread when none can be made; the caller
// then does the work itself or goes without.
std::jthread StartBeside(std::function<void()> work);

} // namespace qtapp
