// The number boxes of the Java-card profile dialogs: a text box with an
// up-down beside it whose Min and Max are its range, read afresh each time.
#pragma once

#include <cstdint>

namespace ax {
class TextBox;
class UpDown;
} // namespace ax

namespace vrlZeph {

// KeyPress of a number box: digits, Backspace (8) and Tab (9) pass; Enter (13)
// is dropped and a Tab is posted, so the focus moves on after the key; every
// other code is dropped without a sound.
void DigitFilter(std::int16_t& KeyAscii);

// The check when the focus leaves the box: a number above updown's Max (tested
// first) or below its Min puts that bound's digits into the text, sets the
// up-down's Value to it and beeps; a number within the range becomes Value,
// rounded (halves to even), and the text stays as it is.
void RangeCheck(ax::TextBox& box, ax::UpDown& updown);

// The clamp of a key count on every change of its text: above Max the text
// becomes Max's digits, then below Min it becomes Min's. No beep; the
// up-down's Value is not touched.
void ClampToRange(ax::TextBox& box, const ax::UpDown& updown);

} // namespace vrlZeph
