#include "qtapp/StartUpPreload.h"

#include <QDBusConnection>
#include <QImageReader>

#include <fontconfig/fontconfig.h>
#include <sched.h>

namespace qtapp {

StartUpPreload::StartUpPreload()
{
    // A new thread waits on its creator's core for up to a scheduler tick
    // (about 4 ms) before an idle core takes it; started on another core, it
    // runs at once.
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    cpu_set_t others;
    if (const int self = sched_getcpu(); self >= 0 && sched_getaffinity(0, sizeof others, &others) == 0) {
        CPU_CLR(self, &others);
        if (CPU_COUNT(&others) > 0)
            pthread_attr_setaffinity_np(&attributes, sizeof others, &others);
    }
    // Without a thread the toolkit loads all of it itself when it needs it.
    m_running = pthread_create(&m_thread, &attributes, [](void* self) -> void* {
        static_cast<StartUpPreload*>(self)->Run();
        return nullptr;
    }, this) == 0;
    pthread_attr_destroy(&attributes);
}

StartUpPreload::~StartUpPreload()
{
    Advance(Stage::Abandoned);
    if (m_running)
        pthread_join(m_thread, nullptr);
}

void StartUpPreload::ApplicationMade()
{
    std::unique_lock lock(m_mutex);
    if (!m_running)
        return;
    m_changed.wait(lock, [this] { return m_stage != Stage::Fonts; });
    if (m_stage == Stage::FontsLoaded)
        m_stage = Stage::ApplicationMade;
    m_changed.notify_all();
}

void StartUpPreload::Advance(Stage to)
{
    std::lock_guard lock(m_mutex);
    if (m_stage < to)
        m_stage = to;
    m_changed.notify_all();
}

void StartUpPreload::Run()
{
    FcInit();
    Advance(Stage::FontsLoaded);
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return m_stage != Stage::FontsLoaded; });
    if (m_stage != Stage::ApplicationMade)
        return;
    lock.unlock();
    QImageReader::supportedImageFormats();
    // The first menu bar asks the session bus for a global menu, and the first
    // item view (or the first window shown) starts the accessibility bridge on
    // it; both take the connection made here.
    QDBusConnection::sessionBus();
}

} // namespace qtapp
