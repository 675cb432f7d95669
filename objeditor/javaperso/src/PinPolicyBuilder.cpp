/*
 * Turns a profile's PIN settings, held as text, into numbers and writes them to a card PIN policy.
 * UserColumn and UnblockColumn bring the two sets of profile fields into one PolicyColumn shape,
 * so BuildPolicy can convert either without knowing the profile. WritePolicy then sends the result
 * setter by setter through a callback of the caller, which decides how a card error is handled.
 * FinalFlags works out the resulting flags without a card.
 */
#include "vrlZeph/PinPolicyBuilder.h"

#include "ax/Convert.h"
#include "ax/Runtime.h"

#include <QVariantList>

namespace vrlZeph::javaperso {
namespace {

std::int32_t Int32Of(const QString& text) { return ax::ToInt32(ax::Val(text)); }

} // namespace

PolicyColumn UserColumn(const ProfileRecord& p)
{
    PolicyColumn c;
    c.userPin = true;
    c.minLength = p.m_MinPIN;
    c.maxLength = p.m_MaxPIN;
    c.maxRepeat = p.m_MaxRepeat;
    c.maxRepeatChar = p.m_MaxRepeatChar;
    c.allCharAllow = p.m_AllCharAllow;
    // The order of allow and require must match kClassBits, because BuildPolicy pairs them by
    // index; the retry dialog is also filled by these indexes.
    c.allow = {p.m_AlphanumericAllow, p.m_AlphabeticAllow, p.m_LowercaseAllow, p.m_UppercaseAllow,
               p.m_NumberAllow,       p.m_NonAlphaAllow,   p.m_NonPrintAllow,  p.m_NonAsciiAllow};
    c.require = {p.m_AlphanumericRequire, p.m_AlphabeticRequire, p.m_LowercaseRequire, p.m_UppercaseRequire,
                 p.m_NumberRequire,       p.m_NonAlphaRequire,   p.m_NonPrintRequire,  p.m_NonAsciiRequire};
    c.attempts = p.m_PINAttempts;
    c.allowChange = p.m_AllowPINChange;
    c.history = p.m_HistoryPIN;
    c.allowUnblock = p.m_AllowUnblock;
    c.restrictUnblock = p.m_RestrictUnblock;
    c.restrictUnblockTimes = p.m_RestrictUnblockTimes;
    c.allowOffline = p.m_AllowOffline;
    return c;
}

PolicyColumn UnblockColumn(const ProfileRecord& p)
{
    PolicyColumn c;
    // The unblock and offline fields stay at their defaults here; BuildPolicy reads them only when
    // userPin is true.
    c.userPin = false;
    c.minLength = p.m_MinPINUnblock;
    c.maxLength = p.m_MaxPINUnblock;
    c.maxRepeat = p.m_MaxRepeatUnblock;
    c.maxRepeatChar = p.m_MaxRepeatCharUnblock;
    c.allCharAllow = p.m_AllCharAllowUnblock;
    c.allow = {p.m_AlphanumericAllowUnblock, p.m_AlphabeticAllowUnblock, p.m_LowercaseAllowUnblock,
               p.m_UppercaseAllowUnblock,    p.m_NumberAllowUnblock,     p.m_NonAlphaAllowUnblock,
               p.m_NonPrintAllowUnblock,     p.m_NonAsciiAllowUnblock};
    c.require = {p.m_AlphanumericRequireUnblock, p.m_AlphabeticRequireUnblock, p.m_LowercaseRequireUnblock,
                 p.m_UppercaseRequireUnblock,    p.m_NumberRequireUnblock,     p.m_NonAlphaRequireUnblock,
                 p.m_NonPrintRequireUnblock,     p.m_NonAsciiRequireUnblock};
    c.attempts = p.m_UnblockAttempts;
    c.allowChange = p.m_AllowPINChangeUnblock;
    c.history = p.m_HistoryPINUnblock;
    return c;
}

BuiltPolicy BuildPolicy(const PolicyColumn& c)
{
    BuiltPolicy b;
    b.minLength = Int32Of(c.minLength);
    b.maxLength = Int32Of(c.maxLength);
    b.repeatLimit = IsSet(c.maxRepeat) ? Int32Of(c.maxRepeatChar) : 0;
    b.mask = IsSet(c.allCharAllow) ? kAllClasses : 0;
    // Requirements are packed from the front as pairs of class bit and minimum. An allowed class
    // with minimum 2 adds its bit and then 2; with minimum 0 it only widens the mask. The minimum
    // of a class that is not allowed is ignored.
    std::size_t next = 0;
    for (std::size_t i = 0; i < kClassBits.size(); ++i) {
        if (!IsSet(c.allow[i]))
            continue;
        b.mask |= kClassBits[i];
        const std::int32_t minimum = Int32Of(c.require[i]);
        if (minimum > 0) {
            b.requirements[next++] = kClassBits[i];
            b.requirements[next++] = minimum;
        }
    }
    b.changeAllowed = IsSet(c.allowChange);
    b.changeFlags = b.changeAllowed ? 5 : 4;
    b.history = Int32Of(c.history);
    if (c.userPin) {
        if (IsSet(c.allowUnblock))
            b.unblockFlags |= 0x02;
        if (IsSet(c.allowOffline))
            b.unblockFlags |= 0x40;
        // With neither unblocking nor offline allowed the count is 0. Otherwise a restricted count
        // of "3" gives 3, and an unrestricted one gives -1.
        if (!IsSet(c.allowUnblock) && !IsSet(c.allowOffline))
            b.unblockCount = 0;
        else if (IsSet(c.restrictUnblock))
            b.unblockCount = Int32Of(c.restrictUnblockTimes);
        else
            b.unblockCount = -1;
    }
    return b;
}

std::int32_t FinalFlags(const BuiltPolicy& policy, std::int32_t cardFlags, bool secondGeneration)
{
    // For example, change flags 5 with unblock flags 0x42 give 0x47 in the second generation; the
    // first keeps the card's own flags as the base.
    return (secondGeneration ? policy.changeFlags : cardFlags) | policy.unblockFlags;
}

// The callback must run each operation before it returns, since the operations capture locals by
// reference and a later step uses the flags an earlier one read.
void WritePolicy(RUDEdi::PinPolicy& target, int number, const BuiltPolicy& policy, bool secondGeneration,
                 const std::function<void(const std::function<void()>&)>& step)
{
    step([&] { target.SelectPin(number); });
    step([&] { target.SetMinLength(policy.minLength); });
    step([&] { target.SetMaxLength(policy.maxLength); });
    step([&] { target.SetRepeatLimit(policy.repeatLimit); });
    step([&] { target.SetAllowedClasses(policy.mask); });
    QVariantList entries;
    for (std::int32_t entry : policy.requirements)
        entries << entry;
    step([&] { target.SetRequiredClasses(entries); });
    step([&] { target.SetChangeAllowed(policy.changeAllowed); });
    // This replaces the whole flags value, so it must come before the unblock bits are merged in
    // below.
    if (secondGeneration)
        step([&] { target.SetFlags(policy.changeFlags); });
    step([&] { target.SetHistoryLength(policy.history); });
    if (number == 0) {
        for (std::int32_t bit : {0x02, 0x40}) {
            if (!(policy.unblockFlags & bit))
                continue;
            // Each bit is added to the flags just read back, which keeps those already set.
            std::int32_t flags = 0;
            step([&] { flags = target.Flags(); });
            step([&] { target.SetFlags(flags | bit); });
        }
        step([&] { target.SetUnblockCount(policy.unblockCount); });
    }
    step([&] { target.Write(); });
}

} // namespace vrlZeph::javaperso
