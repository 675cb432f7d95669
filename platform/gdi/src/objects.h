// The object table behind the GDI handles.
#pragma once

#include "gdi/gdi.h"

#include <variant>

namespace gdi::detail {

struct Bitmap {
    enum class Kind { Colour, Mono, Dib };
    Kind kind = Kind::Colour;
    QImage image; // Colour: RGB32; Mono and Dib: Indexed8 with two colours
};

struct DeviceContext {
    HBITMAP bitmap = 0; // 0 for the screen
    HBRUSH brush = 0;
    HPALETTE palette = 0;
    COLORREF background = RGB(255, 255, 255);
    COLORREF text = RGB(0, 0, 0);
    int backgroundMode = OPAQUE;
    int mapMode = MM_TEXT;
    QFont font;
};

struct Brush {
    COLORREF colour = 0;
};

struct Palette {};

struct Icon {
    QImage image; // ARGB32
};

using Object = std::variant<DeviceContext, Bitmap, Brush, Palette, Icon>;

HGDIOBJ Add(Object object);
Object* Find(HGDIOBJ handle);
bool Remove(HGDIOBJ handle);
bool IsSelected(HGDIOBJ bitmap); // selected into some device context
std::size_t Count();

template <class T>
T* FindAs(HGDIOBJ handle)
{
    Object* object = Find(handle);
    return object ? std::get_if<T>(object) : nullptr;
}

} // namespace gdi::detail
