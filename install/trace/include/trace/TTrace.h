// The writer classes behind the exports.
#pragma once

#include "trace/OwnFile.h"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

// The time-stamped writer: message lines, session banners and hex dumps.
class CFC_TraceBis {
public:
    explicit CFC_TraceBis(std::string path);
    virtual ~CFC_TraceBis();
    CFC_TraceBis(const CFC_TraceBis&) = delete;
    CFC_TraceBis& operator=(const CFC_TraceBis&) = delete;

    // Formats with printf rules; a message over 2047 characters is cut there,
    // keeping its line end.
    virtual void Message(bool prefix, const char* format, ...)
        __attribute__((format(printf, 3, 4)));
    // Lines of 16 bytes; the length is taken as a 16-bit number.
    virtual void Dump(bool prefix, const unsigned char* data, std::uint32_t length);
    // Appends the bytes, after the local date and time when `prefix` is set.
    virtual void WriteBytes(const char* data, std::size_t length, bool prefix);
    virtual void BeginSession();
    virtual void EndSession();
    // Two upper-case hex digits into out[0..1].
    virtual void HexByte(unsigned char byte, char* out);

    const std::string& Path() const { return path_; }
    bool BannerWritten() const { return bannerWritten_; }

    // The date prefix of the current local time: "MM/DD/YY hh:mm:ss  ".
    static std::string DatePrefix();

protected:
    std::string path_;
    std::string session_ = "Default";
    std::string module_ = "Default";
    bool bannerWritten_ = false;
};

// The capped writer: past half the cap the log is copied into an archive,
// past the cap the rest is, and the log starts empty. Archives go to the
// "historic" folder below the current log folder, which is not created here.
class TTrace : public CFC_TraceBis {
public:
    TTrace(std::string path, std::uint32_t cap);

    void WriteBytes(const char* data, std::size_t length, bool prefix) override;
    // Opens (creates or empties) the next archive file; -1 when it cannot.
    virtual int OpenNextArchive();

    // Orders the message and dump lines of one call against other threads.
    std::mutex& Lock() { return lock_; }
    std::uint32_t Cap() const { return cap_; }

private:
    void CopyToArchive(std::int64_t from);

    std::mutex lock_;
    unsigned archiveCounter_ = 0;
    std::uint32_t cap_;
    bool started_ = false;
    bool halfArchived_ = false;
    std::int64_t archiveFrom_ = 0;
};

namespace trace {

// The log folder of this moment.
std::string CurrentFolder();

} // namespace trace
