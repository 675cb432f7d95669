/*
 * Hands the wipe to explicit_bzero, and does nothing for a null pointer or a zero size.
 */
#include "scu/SecureArray.h"

#include <string.h>

namespace scu {

void SecureZero(void* data, std::size_t size)
{
    if (data && size)
        explicit_bzero(data, size);
}

} // namespace scu
