// A colour of the run time (RGB or a system colour) as Qt draws it.
#pragma once

#include "gdi/window.h"
#include "ole/ole.h"

#include <QColor>

#include <cstdint>

namespace ax {

inline QColor ColourOf(std::uint32_t colour)
{
    gdi::COLORREF rgb = 0;
    ole::OleTranslateColor(colour, 0, &rgb);
    return gdi::ToQColor(rgb);
}

} // namespace ax
