// What several of the key tests share: their fixtures folder, the master keys
// of the diversification, and a message as the host's MessageLog gets it.
#pragma once

#include <QString>

#include <ostream>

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
