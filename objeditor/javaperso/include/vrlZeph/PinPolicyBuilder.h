// The PIN policies that a Java-card personalisation writes, built from one
// column of the profile (the user PIN's or the unblock PIN's), and their
// writing through the card object's PIN-policy object.
#pragma once

#include "vrlZeph/ProfileRecord.h"

#include "cardobjects/RUDEdi.h"

#include <QString>

#include <array>
#include <cstdint>
#include <functional>

namespace vrlZeph::javaperso {

// The class bits in the order the classes are examined: Alphanumeric,
// Alphabetic, Lowercase, Uppercase, Number, NonAlpha, NonPrint, NonAscii.
inline constexpr std::array<std::int32_t, 8> kClassBits{0x07, 0x03, 0x01, 0x02, 0x04, 0x08, 0x10, 0x20};
inline constexpr std::int32_t kAllClasses = 0x3F;

// One PIN's column of the profile, as the retry dialog also shows it.
struct PolicyColumn {
    bool userPin = true;
    QString minLength, maxLength;
    std::int16_t maxRepeat = 0;
    QString maxRepeatChar;
    std::int16_t allCharAllow = 0;
    std::array<std::int16_t, 8> allow{};
    std::array<QString, 8> require;
    QString attempts;
    std::int16_t allowChange = 0;
    QString history;
    // The user PIN's unblock rights; 0, 0, "" for the unblock PIN.
    std::int16_t allowUnblock = 0, restrictUnblock = 0;
    QString restrictUnblockTimes;
    std::int16_t allowOffline = 0;
};
PolicyColumn UserColumn(const ProfileRecord& profile);
PolicyColumn UnblockColumn(const ProfileRecord& profile);

// What is written for one PIN. Numbers are the column's texts as signed
// 32-bit integers (error 6 beyond).
struct BuiltPolicy {
    std::int32_t minLength = 0, maxLength = 0, repeatLimit = 0, history = 0;
    std::int32_t mask = 0;
    std::array<std::int32_t, 16> requirements{}; // (class bits, minimum) pairs packed from 0
    bool changeAllowed = false;
    std::int32_t changeFlags = 4;  // 5 with the change right: the second generation writes it
    std::int32_t unblockFlags = 0; // 0x02 unblock, 0x40 offline unblock (user PIN only)
    std::int32_t unblockCount = 0; // user PIN only: 0 none, -1 unlimited, else the restriction
};
BuiltPolicy BuildPolicy(const PolicyColumn& column);

// The flag word the policy ends with, from the card's flag word before it.
std::int32_t FinalFlags(const BuiltPolicy& policy, std::int32_t cardFlags, bool secondGeneration);

// Writes the policy of PIN number (0 user, 2 unblock) in the run's order;
// each card operation goes through step, which answers the card errors the
// run answers in place and goes on.
void WritePolicy(RUDEdi::PinPolicy& target, int number, const BuiltPolicy& policy, bool secondGeneration,
                 const std::function<void(const std::function<void()>&)>& step);

} // namespace vrlZeph::javaperso
