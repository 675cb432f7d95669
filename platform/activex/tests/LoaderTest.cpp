// Controls created by ProgID from the libraries the folders hold at the call,
// with the scans of unchanged folders kept between calls.
#include "ax/Loader.h"

#include "qttesting/Application.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

namespace {

// The folder's times an hour back, as an installation's are: its scan is kept.
void Age(const QString& folder)
{
    const time_t then = time(nullptr) - 3600;
    const utimbuf times{then, then};
    ASSERT_EQ(utime(QFile::encodeName(folder).constData(), &times), 0);
}

// The file of the library that served the probe, empty for none.
std::string Server(const QStringList& folders)
{
    std::unique_ptr<ax::Control> control(ax::LoadControl("Probe.Control", folders));
    return control ? control->objectName().toStdString() : std::string();
}

TEST(Loader, EachCallFindsTheLibrariesTheFoldersHoldThen)
{
    qttesting::Application();
    QTemporaryDir first, second;
    const QString early = first.filePath("libprobe.so"), late = second.filePath("libprobe.so");
    const std::string fromEarly = early.toStdString(), fromLate = late.toStdString();
    ASSERT_TRUE(QFile::copy(AX_PROBE_LIBRARY, late));
    Age(first.path());
    Age(second.path());
    const QStringList folders{first.path(), second.path()};

    EXPECT_EQ(Server(folders), fromLate);
    EXPECT_EQ(Server(folders), fromLate);
    EXPECT_EQ(ax::LoadControl("No.Such", folders), nullptr);

    // A library put in the first folder serves from then on; once gone, the
    // second folder's serves again, though the first stays loaded.
    ASSERT_TRUE(QFile::copy(AX_PROBE_LIBRARY, early));
    EXPECT_EQ(Server(folders), fromEarly);
    Age(first.path());
    EXPECT_EQ(Server(folders), fromEarly);
    ASSERT_TRUE(QFile::remove(early));
    EXPECT_EQ(Server(folders), fromLate);
    Age(first.path());
    EXPECT_EQ(Server(folders), fromLate);

    // A folder that goes holds nothing; one that comes back under its name is scanned anew.
    ASSERT_TRUE(QDir(second.path()).removeRecursively());
    EXPECT_EQ(Server(folders), "");
    ASSERT_TRUE(QDir().mkpath(second.path()));
    ASSERT_TRUE(QFile::copy(AX_PROBE_LIBRARY, late));
    EXPECT_EQ(Server(folders), fromLate);
}

// The libraries tried are the files "lib*.so" names, its letters in either case.
TEST(Loader, TriesTheFilesNamedAsLibraries)
{
    qttesting::Application();
    const struct {
        const char* name;
        bool tried;
    } cases[] = {{"libprobe.so", true},    {"LIBProbe.SO", true},    {"lib.so", true},       {"probe.so", false},
                 {"libprobe.so.1", false}, {"libprobe.sox", false},  {"alibprobe.so", false}, {"libprobe_so", false}};
    for (const auto& c : cases) {
        QTemporaryDir folder;
        const QString file = folder.filePath(c.name);
        ASSERT_TRUE(QFile::copy(AX_PROBE_LIBRARY, file));
        EXPECT_EQ(Server({folder.path()}), c.tried ? file.toStdString() : std::string()) << c.name;
    }
}

} // namespace
