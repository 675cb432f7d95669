// A PIN policy that records what is written to it, in order, into a shared
// list ("MinLength 4", "Flags 5", "Write", ...); Flags reads back the last
// flag word written (start value `flags`). It refuses what the card objects'
// policy refuses before recording: a PIN other than 0 or 2 (5), flags past a
// byte (380), a class list of an odd count or over 16 numbers (5) or with a
// number outside 0..255 (380).
#pragma once

#include "cardobjects/RUDEdi.h"

#include "ax/Error.h"

#include <QStringList>
#include <QVariantList>

#include <memory>

class RecordingPolicy final : public RUDEdi::PinPolicy {
public:
    explicit RecordingPolicy(std::shared_ptr<QStringList> log, std::int32_t start = 0)
        : m_log(std::move(log)), m_flags(start)
    {
    }
    std::int32_t MinLength() override { return 0; }
    std::int32_t MaxLength() override { return 0; }
    std::int32_t RepeatLimit() override { return 0; }
    std::int32_t HistoryLength() override { return 0; }
    bool ChangeAllowed() override { return false; }
    std::int32_t UnblockCount() override { return 0; }
    std::int32_t AllowedClasses() override { return 0; }
    std::int32_t Flags() override
    {
        *m_log << "read Flags";
        return m_flags;
    }
    QStringList Description() override { return {}; }
    void SetMinLength(std::int32_t v) override { Log("MinLength", v); }
    void SetMaxLength(std::int32_t v) override { Log("MaxLength", v); }
    void SetRepeatLimit(std::int32_t v) override { Log("RepeatLimit", v); }
    void SetHistoryLength(std::int32_t v) override { Log("HistoryLength", v); }
    void SetChangeAllowed(bool v) override { Log("ChangeAllowed", v ? 1 : 0); }
    void SetUnblockCount(std::int32_t v) override { Log("UnblockCount", v); }
    void SetAllowedClasses(std::int32_t v) override { Log("AllowedClasses", v); }
    void SetFlags(std::int32_t v) override
    {
        if (v < 0 || v > 0xFF)
            throw ax::RuntimeError(380, RUDEdi::kSource);
        m_flags = v;
        Log("Flags", v);
    }
    void SelectPin(int number) override
    {
        if (number != 0 && number != 2)
            throw ax::RuntimeError(5, RUDEdi::kSource, "PIN number 0 (user) or 2 (unblock) expected.");
        Log("SelectPin", number);
    }
    std::int32_t RequiredClasses(int, bool) override { return 0; }
    void Write() override { *m_log << "Write"; }
    void SetRequiredClasses(const QVariantList& entries) override
    {
        if (entries.size() % 2 || entries.size() > 16)
            throw ax::RuntimeError(5, RUDEdi::kSource, "Up to 8 pairs of class mask and minimum.");
        QStringList numbers;
        for (const QVariant& v : entries) {
            bool ok = false;
            const int number = v.toInt(&ok);
            if (!ok || number < 0 || number > 0xFF)
                throw ax::RuntimeError(380, RUDEdi::kSource);
            numbers << QString::number(number);
        }
        *m_log << "RequiredClasses " + numbers.join(',');
    }

private:
    void Log(const char* what, std::int32_t value) { *m_log << QString("%1 %2").arg(what).arg(value); }
    std::shared_ptr<QStringList> m_log;
    std::int32_t m_flags;
};
