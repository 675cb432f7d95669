/*
 * Turns messages, hex dumps and session banners into bytes and sends them through the virtual
 * WriteBytes, so a derived class such as TTrace changes how they are stored without touching the
 * formatting. The version here opens, appends and closes on each call, keeping no descriptor
 * between writes.
 */
#include "trace/TTrace.h"

#include "win/fd.h"
#include "win/localtime.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdarg>
#include <cstdio>
#include <utility>

namespace {

constexpr std::size_t kMessageBuffer = 2048;
constexpr std::size_t kBytesPerLine = 16;
constexpr std::size_t kLinesPerWrite = 6;
constexpr std::size_t kBodyWidth = 65;

} // namespace

CFC_TraceBis::CFC_TraceBis(std::string path) : path_(std::move(path)) {}

CFC_TraceBis::~CFC_TraceBis() = default;

std::string CFC_TraceBis::DatePrefix() {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    char text[64];
    std::snprintf(text, sizeof text, "%.2d/%.2d/%.2d %.2d:%.2d:%.2d  ", now.wMonth, now.wDay,
                  now.wYear % 100, now.wHour, now.wMinute, now.wSecond);
    return text;
}

void CFC_TraceBis::Message(bool prefix, const char* format, ...) {
    std::array<char, kMessageBuffer> buffer;
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(buffer.data(), buffer.size(), format, args);
    va_end(args);
    if (n < 0)
        return;
    std::size_t length = static_cast<std::size_t>(n);
    // vsnprintf returns the full length, not the stored one. For 3000 characters, length becomes
    // 2047 and index 2046 gets the line end in place of the last stored character.
    if (length >= buffer.size()) {
        length = buffer.size() - 1;
        buffer[length - 1] = '\n';
    }
    WriteBytes(buffer.data(), length, prefix);
}

void CFC_TraceBis::HexByte(unsigned char byte, char* out) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    out[0] = kDigits[byte >> 4];
    out[1] = kDigits[byte & 0x0F];
}

void CFC_TraceBis::Dump(bool prefix, const unsigned char* data, std::uint32_t length) {
    // 0x10005 dumps 5 bytes and 0x10000 dumps nothing.
    const std::size_t total = length & 0xFFFFu;
    if (data == nullptr || total == 0)
        return;
    std::string batch;
    std::size_t lines = 0;
    for (std::size_t offset = 0; offset < total; offset += kBytesPerLine) {
        const std::size_t count = std::min(kBytesPerLine, total - offset);
        // Hex pairs start at column 3 * i, so the sixteenth ends at 46; the text runs from 49 to
        // 64, which makes the width 65. Starting from blanks keeps the text aligned on a short
        // last line.
        std::string body(kBodyWidth, ' ');
        for (std::size_t i = 0; i < count; ++i) {
            const unsigned char b = data[offset + i];
            HexByte(b, &body[3 * i]);
            body[49 + i] = b >= 0x20 && b <= 0x7E ? static_cast<char>(b) : '.';
        }
        // Column 23 is the gap between the eighth and ninth bytes.
        if (count > 8)
            body[23] = '-';
        char head[48];
        std::snprintf(head, sizeof head, "\t%04x(%5u)  ", static_cast<unsigned>(offset),
                      static_cast<unsigned>(offset));
        batch += head;
        batch += body;
        batch += '\n';
        // Six lines go out in one write, so with prefix set the date stands before the first of
        // them only. 100 bytes make seven lines: six written here, the last one after the loop.
        if (++lines == kLinesPerWrite) {
            WriteBytes(batch.data(), batch.size(), prefix);
            batch.clear();
            lines = 0;
        }
    }
    if (!batch.empty())
        WriteBytes(batch.data(), batch.size(), prefix);
}

void CFC_TraceBis::WriteBytes(const char* data, std::size_t length, bool prefix) {
    int fd = trace::OpenOwnFile(path_, O_WRONLY | O_APPEND | O_CREAT);
    if (fd < 0)
        return;
    std::string out = prefix ? DatePrefix() : std::string();
    out.append(data, length);
    win::WriteAll(fd, out);
    ::close(fd);
}

void CFC_TraceBis::BeginSession() {
    Message(true, "\n\n----Beginning of the session %s(module %s)----\n\n", session_.c_str(),
            module_.c_str());
    // Set whether or not the write succeeded, so a failed banner is not tried again.
    bannerWritten_ = true;
}

void CFC_TraceBis::EndSession() {
    Message(true, "\n\n----End of the session %s(module %s)----\n\n", session_.c_str(),
            module_.c_str());
}
