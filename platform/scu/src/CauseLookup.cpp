/*
 * Finds a cause by walking its facility's table in order, then asks the locale interface for the
 * text under the id found. The narrow and wide lookups share that search, so both pick the same
 * row.
 */
#include "scu/CauseLookup.h"

#include "scu/LocaleInterface.h"

// Id 0 means "no row" to the callers below, so a row that carries textId 0 also yields a null
// text.
unsigned int LookupCauseTextId(unsigned long cause, const CauseDescriptionEntry* table,
                               std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
        if (table[i].cause == cause)
            return table[i].textId;
    return 0;
}

const char* LookupCauseDescriptionA(unsigned long cause, const CauseDescriptionEntry* table,
                                    std::size_t count)
{
    unsigned int id = LookupCauseTextId(cause, table, count);
    return id ? scu::CLocaleInterface::GetLocaleStringA(id) : nullptr;
}

const WCHAR* LookupCauseDescriptionW(unsigned long cause, const CauseDescriptionEntry* table,
                                     std::size_t count)
{
    unsigned int id = LookupCauseTextId(cause, table, count);
    return id ? scu::CLocaleInterface::GetLocaleStringW(id) : nullptr;
}
