// A card observer that notes what the monitor tells it, for the monitor's tests.
#pragma once

#include "certprop/CardObserver.h"
#include "win/text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace certprop::testing {

// Turns each callback into one line of text under m_lock, so a test can wait for callbacks from
// another thread. A note is a verb, a space and the reader name, and the filters look for that
// space to find the name.
class CRecordingObserver : public CCardObserver {
public:
    void InitializeState(SCARD_READERSTATEW* reader) override
    {
        // The state is taken from dwCurrentState, which must be set before this call.
        Note("init " + Name(reader) + ((reader->dwCurrentState & SCARD_STATE_PRESENT) ? " present" : " empty"));
    }
    void OnCardInsertion(SCARD_READERSTATEW* reader) override { Note("insert " + Name(reader) + " " + Atr(reader)); }
    void OnCardRemoval(SCARD_READERSTATEW* reader) override { Note("remove " + Name(reader)); }

    void Clear()
    {
        // The notes go under the same lock, so later waits count only what comes after.
        std::lock_guard guard(m_lock);
        m_events.clear();
    }

    // The notes about readers whose name starts with the prefix.
    std::vector<std::string> Events(const std::string& prefix = {}) const
    {
        std::lock_guard guard(m_lock);
        std::vector<std::string> events;
        // The verb has no space before it, so a prefix never matches it. An empty prefix matches
        // each note.
        for (const auto& event : m_events)
            if (event.find(' ' + prefix) != std::string::npos)
                events.push_back(event);
        return events;
    }

    // Waits (at most 10 s) until count notes about such readers are there.
    bool WaitFor(std::size_t count, const std::string& prefix = {}) const
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        std::unique_lock lock(m_lock);
        // The condition is tested before the first wait, so notes already there count. More than
        // count also passes.
        return m_changed.wait_until(lock, deadline, [&] {
            std::size_t n = 0;
            for (const auto& event : m_events)
                n += event.find(' ' + prefix) != std::string::npos;
            return n >= count;
        });
    }

    // Waits (at most 10 s) for a note.
    bool WaitForEvent(const std::string& event) const
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        std::unique_lock lock(m_lock);
        return m_changed.wait_until(lock, deadline, [&] {
            // The whole note must be equal, so for an insertion the ATR digits belong to the text.
            return std::find(m_events.begin(), m_events.end(), event) != m_events.end();
        });
    }

private:
    static std::string Name(SCARD_READERSTATEW* reader) { return win::ToNarrow(reader->szReader); }
    static std::string Atr(SCARD_READERSTATEW* reader)
    {
        std::string hex;
        // Two hex digits and the terminator: the bytes 0x3B, 0x0A become "3B0A".
        char digits[3];
        for (DWORD i = 0; i < reader->cbAtr; ++i) {
            std::snprintf(digits, sizeof digits, "%02X", reader->rgbAtr[i]);
            hex += digits;
        }
        return hex;
    }
    void Note(const std::string& event)
    {
        std::lock_guard guard(m_lock);
        m_events.push_back(event);
        m_changed.notify_all();
    }

    // Mutable, as the const readers must lock it too.
    mutable std::mutex m_lock;
    mutable std::condition_variable m_changed;
    std::vector<std::string> m_events;
};

} // namespace certprop::testing
