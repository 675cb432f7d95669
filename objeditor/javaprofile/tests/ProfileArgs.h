// Profile values for the dialogs' Init: a set that passes OK's checks, and
// all values as texts to compare before and after.
#pragma once

#include "vrlZeph/ProfileDialogs.h"

#include <QStringList>

namespace javaprofiletest {

// Key counts 1 and 2, spaces 1000, lengths 4 to 8 (unblock PIN 6 to 8),
// Alphanumeric and Non-alphanumeric allowed, unblocking without a
// restriction, offline unblocking restricted to 5.
inline vrlZeph::JavaProfileArgs ValidArgs(vrlZeph::Zeph* cv)
{
    vrlZeph::JavaProfileArgs a;
    a.CV = cv;
    const char* texts[5] = {"1", "1000", "1000", "a.cpf", "2"};
    for (int i = 0; i < 5; ++i)
        a.newText[i] = texts[i];
    a.newCheck[0] = a.newCheck[1] = 1;
    a.newMinPIN = "4";
    a.newMaxPIN = "8";
    a.newMaxRepeatChar = a.newMaxRepeatCharUnblock = "1";
    for (int i = 0; i < 8; ++i) {
        const std::int16_t allow = i == 0 || i == 5 ? 1 : 0;
        a.classes[i] = a.classesUnblock[i] = {allow, "0"};
    }
    a.newPINAttempts = "3";
    a.newAllowPINChange = a.newAllowPINChangeUnblock = 1;
    a.newHistoryPIN = "0";
    a.newAllowUnblock = 1;
    a.newRestrictUnblockTimes = "1";
    a.newMinPINUnblock = "6";
    a.newMaxPINUnblock = "8";
    a.newUnblockAttempts = "5";
    a.newHistoryPINUnblock = "2";
    a.newAllowOffline = a.newRestrictOffline = 1;
    a.newRestrictOfflineTimes = "5";
    return a;
}

inline QStringList Fields(const vrlZeph::JavaProfileArgs& a)
{
    QStringList f;
    const auto n = [](std::int16_t v) { return QString::number(v); };
    f << QString::number(reinterpret_cast<quintptr>(a.CV));
    for (const QString& t : a.newText)
        f << t;
    for (std::int16_t c : a.newCheck)
        f << n(c);
    f << a.newMinPIN << a.newMaxPIN << n(a.newMaxRepeat) << a.newMaxRepeatChar << n(a.newAllCharAllow);
    for (const auto& c : a.classes)
        f << n(c.allow) << c.require;
    f << a.newPINAttempts << n(a.newAllowPINChange) << a.newHistoryPIN << n(a.newAllowUnblock)
      << n(a.newRestrictUnblock) << a.newRestrictUnblockTimes << a.newMinPINUnblock << a.newMaxPINUnblock
      << n(a.newMaxRepeatUnblock) << a.newMaxRepeatCharUnblock << n(a.newAllCharAllowUnblock);
    for (const auto& c : a.classesUnblock)
        f << n(c.allow) << c.require;
    f << a.newUnblockAttempts << n(a.newAllowPINChangeUnblock) << a.newHistoryPINUnblock << n(a.newAllowOffline)
      << n(a.newRestrictOffline) << a.newRestrictOfflineTimes;
    return f;
}

} // namespace javaprofiletest
