/*
 * Tests how registry values become the permission and the time limit of the PIN cache. Each table
 * row starts from a deleted key, writes the values it has and checks a newly built CSettings; a
 * value of the wrong type or size has the same effect as a missing one.
 */
#include "cam/Settings.h"

#include "Support.h"

#include "win/registry.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

struct Case {
    const char* name;
    // An empty optional here or in minutes means that the value is not written at all.
    std::optional<DWORD> allow;
    std::optional<DWORD> minutes;
    // If set, the text "5" is written, whatever number minutes holds.
    bool minutesAsText;
    DWORD expectedAllow;
    DWORD expectedMinutes;
    bool enabled;
};

TEST(SettingsTest, ValuesDefaultsAndLimits)
{
    constexpr DWORD kNone = cam::CSettings::kNoTimeLimit;
    const Case cases[] = {
        {"key missing", std::nullopt, std::nullopt, false, 0, kNone, false},
        {"allowed for 30 minutes", 1, 30, false, 1, 30, true},
        {"allow must be exactly 1", 2, 10, false, 2, 10, false},
        {"zero minutes turn the service off", 1, 0, false, 1, 0, false},
        {"above the limit means none", 1, 0x80000001u, false, 1, kNone, true},
        {"the limit itself", 1, kNone, false, 1, kNone, true},
        {"minutes as text", 1, 5, true, 1, kNone, true},
        {"minutes unread when not allowed", 0, 5, false, 0, kNone, false},
        {"minutes missing", 1, std::nullopt, false, 1, kNone, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this the values of the previous row would remain and be read by a row that
        // leaves them out.
        RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vorlent\\Videvov\\RAZ");
        if (c.allow)
            camtest::SetSetting("Allow", REG_DWORD, &*c.allow, sizeof(DWORD));
        if (c.minutes && c.minutesAsText)
            camtest::SetSetting("Minutes", REG_SZ, "5", 2);
        else if (c.minutes)
            camtest::SetSetting("Minutes", REG_DWORD, &*c.minutes, sizeof(DWORD));
        cam::CSettings settings;
        EXPECT_EQ(settings.Allow(), c.expectedAllow);
        EXPECT_EQ(settings.Minutes(), c.expectedMinutes);
        EXPECT_EQ(settings.IsEnabled(), c.enabled);
    }
}

TEST(SettingsTest, AllowOfTheWrongTypeOrSizeIsOff)
{
    camtest::SetSetting("Allow", REG_SZ, "1", 2);
    EXPECT_EQ(cam::CSettings().Allow(), 0u);
    // Read as a little-endian DWORD, the first four bytes are 1, which would count as permission,
    // so the result 0 shows that type and size are checked.
    const unsigned char wide[8] = {1};
    camtest::SetSetting("Allow", REG_BINARY, wide, sizeof wide);
    EXPECT_EQ(cam::CSettings().Allow(), 0u);
    camtest::SetSetting("Allow", REG_BINARY, wide, 4); // four bytes, but not a DWORD
    EXPECT_EQ(cam::CSettings().Allow(), 0u);
}

} // namespace
