// For tests of the boxes that take secrets: a secret typed key by key into a
// widget, then searched for in the process's own memory (every readable
// private mapping, heap and stacks included) as Latin-1 and as UTF-16LE.
// The secret is held only shifted (each character plus one), so the test's
// own constant never matches. Under AddressSanitizer a hit in a heap block
// also tells the block's size and where it was allocated and freed.
#pragma once

#include <QApplication>
#include <QKeyEvent>
#include <QString>
#include <QWidget>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QTAPP_MEMORY_SEARCH_ASAN 1
#endif
#elif defined(__SANITIZE_ADDRESS__)
#define QTAPP_MEMORY_SEARCH_ASAN 1
#endif
#ifdef QTAPP_MEMORY_SEARCH_ASAN
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif

namespace qtapp::testing {

class ShiftedSecret {
public:
    // shifted: the secret's characters, each one code higher (ASCII).
    explicit ShiftedSecret(const char* shifted) : m_shifted(shifted) {}

    std::size_t size() const { return m_shifted.size(); }

    // Presses and releases the secret's keys on the widget, one at a time.
    void TypeInto(QWidget* widget) const
    {
        for (char c : m_shifted) {
            const char plain = static_cast<char>(c - 1);
            const QString text(QChar(static_cast<char16_t>(static_cast<unsigned char>(plain))));
            const int key = plain >= 'a' && plain <= 'z' ? plain - 'a' + 'A' : plain;
            QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
            QApplication::sendEvent(widget, &press);
            QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
            QApplication::sendEvent(widget, &release);
        }
    }

    // Calls f with each plain character (to build the secret where a test must).
    template <class F>
    void ForEachCharacter(F&& f) const
    {
        for (char c : m_shifted)
            f(static_cast<char>(c - 1));
    }

    // Where the process's memory holds the secret: "address mapping encoding".
    std::vector<std::string> FindInMemory() const
    {
        std::vector<std::string> found;
        std::vector<unsigned char> latin1, utf16;
        for (char c : m_shifted) {
            latin1.push_back(static_cast<unsigned char>(c));
            utf16.push_back(static_cast<unsigned char>(c));
            utf16.push_back(1); // the high byte 0, shifted
        }
        constexpr std::size_t kChunk = 1 << 20;
        void* mapped = mmap(nullptr, kChunk, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED) {
            found.push_back("no buffer for the search");
            return found;
        }
        auto* buffer = static_cast<unsigned char*>(mapped);
        const auto own = reinterpret_cast<std::uintptr_t>(buffer);
        const int fd = open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
        std::ifstream maps("/proc/self/maps");
        std::string line;
        while (fd >= 0 && std::getline(maps, line)) {
            std::istringstream fields(line);
            std::string range, perms, offset, device, inode, path;
            fields >> range >> perms >> offset >> device >> inode;
            std::getline(fields >> std::ws, path);
            if (perms.size() < 4 || perms[0] != 'r' || perms[3] != 'p' || path == "[vvar]" || path == "[vsyscall]" ||
                path == "[vdso]")
                continue;
            const std::uintptr_t begin = std::stoull(range.substr(0, range.find('-')), nullptr, 16);
            const std::uintptr_t end = std::stoull(range.substr(range.find('-') + 1), nullptr, 16);
            if (end - begin > (std::uintptr_t{1} << 30) || (begin <= own && own < end))
                continue; // a sanitizer's shadow; the search's own buffer
            for (std::uintptr_t at = begin; at < end; at += kChunk - utf16.size()) {
                const std::size_t want = static_cast<std::size_t>(std::min<std::uintptr_t>(kChunk, end - at));
                const ssize_t got = pread(fd, buffer, want, static_cast<off_t>(at));
                if (got <= 0)
                    break;
                Search(buffer, static_cast<std::size_t>(got), latin1, at, path, "Latin-1", found);
                Search(buffer, static_cast<std::size_t>(got), utf16, at, path, "UTF-16LE", found);
                if (static_cast<std::size_t>(got) < want || at + want >= end)
                    break;
            }
        }
        if (fd < 0)
            found.push_back("/proc/self/mem cannot be read");
        else
            close(fd);
        SecureFill(buffer, kChunk);
        munmap(mapped, kChunk);
        return found;
    }

private:
    static void SecureFill(unsigned char* data, std::size_t size)
    {
        volatile unsigned char* p = data;
        for (std::size_t i = 0; i < size; ++i)
            p[i] = 0;
    }

    // Under AddressSanitizer: the heap block holding address, with its stacks.
    static std::string HeapBlock([[maybe_unused]] std::uintptr_t address)
    {
#ifdef QTAPP_MEMORY_SEARCH_ASAN
        void* const at = reinterpret_cast<void*>(address);
        char name[64] = "";
        void* region = nullptr;
        std::size_t regionSize = 0;
        const char* kind = __asan_locate_address(at, name, sizeof name, &region, &regionSize);
        if (!kind || std::strcmp(kind, "heap") != 0)
            return {};
        char head[96];
        std::snprintf(head, sizeof head, " in heap block %p (%zu bytes)", region, regionSize);
        std::string text = head;
        void* trace[24];
        int thread = 0;
        const auto stack = [&](const char* title, std::size_t frames) {
            if (frames == 0)
                return;
            text += std::string("\n    ") + title + ":";
            for (std::size_t f = 0; f < frames; ++f) {
                char frame[512];
                __sanitizer_symbolize_pc(trace[f], "%f %L", frame, sizeof frame);
                text += std::string("\n      ") + frame;
            }
        };
        stack("allocated at", __asan_get_alloc_stack(at, trace, 24, &thread));
        stack("freed at", __asan_get_free_stack(at, trace, 24, &thread));
        return text;
#else
        return {};
#endif
    }

    static void Search(const unsigned char* data, std::size_t size, const std::vector<unsigned char>& shifted,
                       std::uintptr_t base, const std::string& path, const char* encoding,
                       std::vector<std::string>& found)
    {
        if (size < shifted.size())
            return;
        const unsigned char first = static_cast<unsigned char>(shifted[0] - 1);
        for (std::size_t i = 0; i + shifted.size() <= size; ++i) {
            const void* hit = std::memchr(data + i, first, size - shifted.size() + 1 - i);
            if (!hit)
                return;
            i = static_cast<std::size_t>(static_cast<const unsigned char*>(hit) - data);
            std::size_t k = 1;
            while (k < shifted.size() && static_cast<unsigned char>(data[i + k] + 1) == shifted[k])
                ++k;
            if (k == shifted.size()) {
                char where[32];
                std::snprintf(where, sizeof where, "%#lx", static_cast<unsigned long>(base + i));
                found.push_back(std::string(where) + " " + (path.empty() ? "[anonymous]" : path) + " " + encoding +
                                HeapBlock(base + i));
            }
        }
    }

    std::string m_shifted;
};

} // namespace qtapp::testing
