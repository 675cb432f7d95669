/*
 * Appends each write to the log and, by the size found before that write, copies older content
 * into archives. WriteBytes drives the steps: CopyToArchive reopens the log for reading, and
 * OpenNextArchive names and opens its target. The progress between calls is kept in memory only,
 * and no lock is taken here; LogMessage holds Lock() around its calls.
 */
#include "trace/TTrace.h"

#include "win/fd.h"
#include "win/localtime.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <utility>

namespace {

std::int64_t FileSize(int fd) {
    struct stat st{};
    return ::fstat(fd, &st) == 0 ? static_cast<std::int64_t>(st.st_size) : 0;
}

} // namespace

// An odd cap goes up by one, 5 to 6, so that cap_ / 2 is an exact half.
TTrace::TTrace(std::string path, std::uint32_t cap)
    : CFC_TraceBis(std::move(path)), cap_(cap + (cap & 1u)) {}

int TTrace::OpenNextArchive() {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%04d%02d%02d%02d%02d%02d", now.wYear, now.wMonth, now.wDay,
                  now.wHour, now.wMinute, now.wSecond);
    char counter[24];
    // The counter keeps apart archives made within one second; with equal names, O_TRUNC would
    // empty the earlier one.
    std::snprintf(counter, sizeof counter, "%03u", archiveCounter_++);
    const auto slash = path_.find_last_of('/');
    const std::string logName = slash == std::string::npos ? path_ : path_.substr(slash + 1);
    const std::string name = trace::CurrentFolder() + "/historic/" + stamp + "_" + counter + "_" +
                             logName;
    return trace::OpenOwnFile(name, O_WRONLY | O_CREAT | O_TRUNC);
}

void TTrace::CopyToArchive(std::int64_t from) {
    int log = trace::OpenOwnFile(path_, O_RDONLY);
    int archive = OpenNextArchive();
    if (log >= 0 && archive >= 0 && ::lseek(log, from, SEEK_SET) == from) {
        char block[512];
        for (ssize_t n; (n = ::read(log, block, sizeof block)) > 0;)
            win::WriteAll(archive, std::string_view(block, static_cast<std::size_t>(n)));
    }
    if (archive >= 0)
        ::close(archive);
    if (log >= 0)
        ::close(log);
}

void TTrace::WriteBytes(const char* data, std::size_t length, bool prefix) {
    int fd = trace::OpenOwnFile(path_, O_WRONLY | O_APPEND | O_CREAT);
    if (fd < 0)
        return;
    const std::int64_t half = cap_ / 2;
    const std::int64_t size = FileSize(fd);
    if (!started_) {
        // A log already past half the cap counts as half archived; its
        // archive at the cap then starts at byte 0, so nothing of it is lost.
        started_ = true;
        halfArchived_ = size > half;
        archiveFrom_ = 0;
    }
    if (!halfArchived_ && size > half) {
        ::close(fd);
        CopyToArchive(0);
        halfArchived_ = true;
        archiveFrom_ = size;
        fd = trace::OpenOwnFile(path_, O_WRONLY | O_APPEND | O_CREAT);
    }
    // With a cap of 102400, a log of 51201 bytes is copied whole and archiveFrom_ becomes 51201;
    // once the size exceeds 102400, the copy starts there and the log is emptied. A single write
    // can pass both limits, and then both branches run in one call.
    if (fd >= 0 && halfArchived_ && size > cap_) {
        ::close(fd);
        CopyToArchive(archiveFrom_);
        halfArchived_ = false;
        archiveFrom_ = 0;
        fd = trace::OpenOwnFile(path_, O_WRONLY | O_APPEND | O_CREAT | O_TRUNC);
    }
    if (fd < 0)
        return;
    std::string out = prefix ? DatePrefix() : std::string();
    out.append(data, length);
    win::WriteAll(fd, out);
    ::close(fd);
}
