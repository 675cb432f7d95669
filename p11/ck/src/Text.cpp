#include "Text.h"

#include <algorithm>

namespace p11 {

void PadCopy(CK_UTF8CHAR* field, std::size_t size, std::string_view text)
{
    std::size_t length = std::min(size, text.size());
    if (length < text.size()) {
        while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80)
            --length; // text[length] continues a character: cut before that character
    }
    std::fill(std::copy(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(length), field), field + size, ' ');
}

} // namespace p11
