// A plug-in's texts: the suite's string table, else the plug-in's own
// English table.
#pragma once

#include "scu/LocaleInterface.h"

#include <string>
#include <utility>

namespace diagplugin {

using TextRow = std::pair<unsigned int, const char*>;

template <std::size_t N>
const char* TextA(unsigned int id, const TextRow (&fallback)[N])
{
    if (const char* text = scu::CLocaleInterface::GetLocaleStringA(id))
        return text;
    for (const auto& [rowId, text] : fallback)
        if (rowId == id)
            return text;
    return "";
}

} // namespace diagplugin
