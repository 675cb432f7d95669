/*
 * Looks up a text by its number; an absent one becomes empty.
 */
#include "Texts.h"

#include "scu/LocaleInterface.h"

namespace entrust {

std::string Text(unsigned int id)
{
    const char* text = scu::CLocaleInterface::GetLocaleStringA(id);
    return text ? text : std::string();
}

} // namespace entrust
