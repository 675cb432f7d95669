/*
 * Limits number boxes to digits during typing and then brings text and up-down into the range from
 * Min to Max.
 */
#include "vrlZeph/NumberBox.h"

#include "vrlZeph/TextNumber.h"

#include "ax/Convert.h"
#include "ax/Runtime.h"
#include "ax/StdControls.h"
#include "ax/UpDown.h"

namespace vrlZeph {

// Writing 0 back drops the key; backspace (8) and tab (9) pass.
void DigitFilter(std::int16_t& KeyAscii)
{
    if (KeyAscii == 13) {
        KeyAscii = 0;
        ax::SendKeys("{TAB}");
    } else if (KeyAscii != 8 && KeyAscii != 9 && (KeyAscii < '0' || KeyAscii > '9')) {
        KeyAscii = 0;
    }
}

void RangeCheck(ax::TextBox& box, ax::UpDown& updown)
{
    const double v = TextNumber(box.Text());
    const std::int32_t max = updown.Max();
    // With a maximum of 15, a typed 20 becomes 15 in both controls.
    if (v > max) {
        box.SetText(QString::number(max));
        // The saved text and the checked value stay one.
        updown.SetValue(max);
        ax::Beep();
        return;
    }
    const std::int32_t min = updown.Min();
    if (v < min) {
        box.SetText(QString::number(min));
        updown.SetValue(min);
        ax::Beep();
        return;
    }
    updown.SetValue(ax::ToInt32(v));
}

// Corrects the text only, without a beep; the up-down is just read.
void ClampToRange(ax::TextBox& box, const ax::UpDown& updown)
{
    if (TextNumber(box.Text()) > updown.Max())
        box.SetText(QString::number(updown.Max()));
    if (TextNumber(box.Text()) < updown.Min())
        box.SetText(QString::number(updown.Min()));
}

} // namespace vrlZeph
