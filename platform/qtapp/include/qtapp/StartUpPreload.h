// Loads on a thread of its own what a program's first window needs and the
// toolkit would otherwise load on the way to it, while the program goes on.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

namespace qtapp {

// Made before the application object, it loads the system's font
// configuration (a few milliseconds of parsing) while the toolkit connects to
// the display. ApplicationMade(), called once the application object exists,
// waits for that and lets the thread load the image format plugins, which the
// toolkit asks in turn at its first picture, even a PNG, and then connect to
// the session bus, which the toolkit connects to at its first menu bar, item
// view or shown window. The destructor waits for the thread.
class StartUpPreload {
public:
    StartUpPreload();
    ~StartUpPreload();
    StartUpPreload(const StartUpPreload&) = delete;
    StartUpPreload& operator=(const StartUpPreload&) = delete;

    void ApplicationMade();

private:
    enum class Stage { Fonts, FontsLoaded, ApplicationMade, Abandoned };

    void Run();
    void Advance(Stage to);

    std::mutex m_mutex;
    std::condition_variable m_changed;
    Stage m_stage = Stage::Fonts;
    std::jthread m_thread; // last: it runs on the members above
};

} // namespace qtapp
