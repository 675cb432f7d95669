#include "qtapp/StartUpPreload.h"

#include "qtapp/StartBeside.h"

#include <QDBusConnection>
#include <QImageReader>

#include <fontconfig/fontconfig.h>

namespace qtapp {

StartUpPreload::StartUpPreload()
    // Without a thread the toolkit loads all of it itself when it needs it.
    : m_thread(StartBeside([this] { Run(); }))
{
}

StartUpPreload::~StartUpPreload()
{
    Advance(Stage::Abandoned);
    if (m_thread.joinable())
        m_thread.join();
}

void StartUpPreload::ApplicationMade()
{
    std::unique_lock lock(m_mutex);
    if (!m_thread.joinable())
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
