// The system object's reader and card events, raised on the thread that made
// the object, for simulated readers that another process changes.
#include "Processes.h"

#include "cardobjects/IOPLib.h"

#include "iop/SimulatedReaders.h"
#include "iop/testing/SimulatedCard.h"
#include "qttesting/Application.h"
#include "win/module.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

struct Event {
    QString kind;
    QString reader;
    QThread* thread;
};

// Processes events until one of the kind has come for the reader (at most 10 s).
bool WaitFor(const QList<Event>& events, const QString& kind, const QString& reader)
{
    QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        for (const Event& e : events)
            if (e.kind == kind && e.reader == reader)
                return true;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    return false;
}

TEST(SystemEvents, ComeOnTheCreatingThreadForAnotherProcesssChanges)
{
    // The simulated readers only: pcscd's readers are other tests' business.
    setenv("PCSCLITE_CSOCK_NAME", "/nonexistent/pcscd.comm", 1);
    std::filesystem::create_directories(win::LibraryDir());
    std::filesystem::create_symlink(REAL_WINSCARD, win::LibraryFile("winscard.dll"));
    qttesting::Application();
    const std::string reader = iop::testing::kReader;
    const std::string second = "Videvov Simulated Reader 1";
    iop::testing::AddSimulatedCard();
    iop::testing::AddSimulatedCard(iop::testing::StandardFileSystemCard(), second);

    IOPLib::SystemPtr system = IOPLib::CreateRealSystem();
    QList<Event> events;
    QObject::connect(system.get(), &IOPLib::System::CardInserted,
                     [&](const QString& r) { events << Event{"inserted", r, QThread::currentThread()}; });
    QObject::connect(system.get(), &IOPLib::System::CardRemoved,
                     [&](const QString& r) { events << Event{"removed", r, QThread::currentThread()}; });
    QObject::connect(system.get(), &IOPLib::System::ReaderRemoved,
                     [&](const QString& r) { events << Event{"reader removed", r, QThread::currentThread()}; });

    iop::testing::CChild child([&](const std::function<void(const std::string&)>&) {
        iop::CSimulatedReaders::RemoveCard(reader);
        return 0;
    });
    EXPECT_EQ(child.Wait(), 0);
    EXPECT_TRUE(WaitFor(events, "removed", QString::fromStdString(reader)));

    iop::testing::CChild inserter([&](const std::function<void(const std::string&)>&) {
        iop::CSimulatedReaders::InsertCard(reader);
        // The second reader leaves the configuration, replaced whole so that
        // no reader of the file sees half a line.
        const auto config = iop::CSimulatedReaders::ConfigFile();
        const auto next = std::filesystem::path(config.string() + ".next");
        std::ofstream(next) << reader << " = " << iop::CSimulatedReaders::ImageOf(reader)->string() << "\n";
        std::filesystem::rename(next, config);
        return 0;
    });
    EXPECT_EQ(inserter.Wait(), 0);
    EXPECT_TRUE(WaitFor(events, "inserted", QString::fromStdString(reader)));
    EXPECT_TRUE(WaitFor(events, "reader removed", QString::fromStdString(second)));

    for (const Event& e : events)
        EXPECT_EQ(e.thread, QCoreApplication::instance()->thread()) << e.kind.toStdString();
    system.reset(); // unregisters; nothing more arrives
}

} // namespace
