// The older small card's fixed layout (page 1 of the Personalize tab).
#pragma once

#include <QString>

namespace vrlZeph {

// The two PINs the layout writes: HKLM SOFTWARE\Vorlent\Videvov\Zeph
// "DefaultUserPIN" and "DefaultUnblockPIN" (the first PINs of a new profile),
// read by DefaultPinSetting (cRegistry.h): anything but 8 ASCII characters
// gives the built-in default.
struct OldFormatPins {
    QString user, unblock;
};
OldFormatPins ReadOldFormatPins();

// The 23-byte body of the CHV file as spaced hex text: 01 FF FF, the user PIN,
// 0A 0A, the unblock PIN, 0A 0A.
QString OldFormatChvBody(const OldFormatPins& pins);

// The caption of lblLabels(24), naming the two PINs.
QString OldFormatPinNotice(const OldFormatPins& pins);

} // namespace vrlZeph
