// What several of the key tests share: their fixtures folder, the master keys
// of the diversification, a message as the host's MessageLog gets it, and the
// memory search once a dialog that took keys is gone.
#pragma once

#include "qtapp/testing/MemorySearch.h"

#include <QCoreApplication>
#include <QString>

#include <gtest/gtest.h>

#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

inline QString Fixture(const char* name) { return QString(FIXTURES) + "/" + name; }

inline const QString kMasters[3] = {"0123456789ABCDEFFEDCBA9876543210", "00112233445566778899AABBCCDDEEFF",
                                    "404142434445464748494A4B4C4D4E4F"};

struct Logged {
    QString title, message;
    bool error;
    bool operator==(const Logged&) const = default;
};
inline void PrintTo(const Logged& l, std::ostream* os)
{
    *os << l.title.toStdString() << " | " << l.message.toStdString() << " | " << l.error;
}

// Overwrites the dead stack below the caller: what calls that returned left
// there is no storage a wipe reaches (the heap, where the boxes and their
// copies live, is searched as it is).
[[gnu::noinline]] inline void ScrubDeadStack()
{
    volatile unsigned char dead[256 * 1024];
    for (std::size_t i = 0; i < sizeof dead; ++i)
        dead[i] = 0;
}

// Nothing of the typed secrets is left anywhere in memory, once what was
// deleted later is gone.
inline void ExpectNoneInMemory(std::initializer_list<const qtapp::testing::ShiftedSecret*> secrets)
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    ScrubDeadStack();
    for (const auto* secret : secrets)
        EXPECT_EQ(secret->FindInMemory(), std::vector<std::string>{});
}
