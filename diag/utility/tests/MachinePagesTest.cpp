// The PC/SC drivers and summary pages over the Linux information library on
// this machine. Skips without pcscd's readers.
#include "DataPages.h"
#include "DiagFixture.h"

#include <QListWidget>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace diagtest {
namespace {

TEST_F(DiagTest, DriversAndSummaryOnThisMachine)
{
    // Other checkouts' tests drive the same virtual readers: take turns.
    const int lock = open("/tmp/videvov-vpcd.lock", O_RDWR | O_CREAT, 0666);
    if (lock >= 0)
        flock(lock, LOCK_EX);
    std::filesystem::remove(win::LibraryDir() / "libvrlDiag.so");
    std::filesystem::create_symlink(DIAGINFO_LIBRARY, win::LibraryDir() / "libvrlDiag.so");
    auto& window = Open();
    window.resize(900, 520);
    window.lstDiagMain->setCurrentItem(Node(kReaders));
    window.lstDiagMain->setCurrentItem(Node(kDrivers));
    auto* page = qobject_cast<ImplPCSCDrivers*>(Shown());
    ASSERT_NE(page, nullptr);
    if (page->lbxPCSCDrivers->count() < 1 || page->lbxPCSCDrivers->item(0)->text().isEmpty()) {
        if (lock >= 0)
            close(lock);
        GTEST_SKIP() << "pcscd lists no readers";
    }
    // The first reader's block: its name in the first device row, its driver in the first driver row.
    EXPECT_EQ(page->lstDeviceInfo->topLevelItem(0)->text(0), "Reader Name");
    EXPECT_EQ(page->lstDeviceInfo->topLevelItem(0)->text(1), page->lbxPCSCDrivers->item(0)->text());
    EXPECT_EQ(page->lstDriverInfo->topLevelItem(0)->text(0), "Driver");
    ExpectShownWhole(window, "machine-drivers-device");
    if (page->lbxPCSCDrivers->count() > 1) {
        page->lbxPCSCDrivers->setCurrentRow(1);
        EXPECT_EQ(page->lstDeviceInfo->topLevelItem(0)->text(1), page->lbxPCSCDrivers->item(1)->text());
    }
    page->tabWdgtPCSCDrivers->setCurrentIndex(1);
    ExpectShownWhole(window, "machine-drivers-driver");

    window.lstDiagMain->setCurrentItem(Node(kSummary));
    auto* summary = qobject_cast<ImplSummaryInfo*>(Shown());
    ASSERT_NE(summary, nullptr);
    ASSERT_GE(summary->lstSummaryInfo->topLevelItemCount(), 3);
    EXPECT_EQ(summary->lstSummaryInfo->topLevelItem(0)->text(0), "Operating System");
    EXPECT_EQ(summary->lstSummaryInfo->topLevelItem(2)->text(0), "pcsc-lite");
    ExpectShownWhole(window, "machine-summary");
    if (lock >= 0)
        close(lock);
}

} // namespace
} // namespace diagtest
