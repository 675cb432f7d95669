// The colour an OLE colour (a system colour too) paints with, for the chart tests.
#pragma once

#include "gdi/window.h"
#include "ole/ole.h"

#include <QColor>

inline QColor Resolved(ole::OLE_COLOR colour)
{
    gdi::COLORREF rgb = 0;
    ole::OleTranslateColor(colour, 0, &rgb);
    return gdi::ToQColor(rgb);
}
