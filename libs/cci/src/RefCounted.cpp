/*
 * Counts the references to an object, which deletes itself when Release brings the count to zero;
 * a negative count throws std::overflow_error.
 */
#include "cci/RefCounted.h"

#include <stdexcept>

namespace cci {

std::int32_t CRefCounted::AddRef()
{
    std::int32_t count = ++m_count;
    if (count < 0)
        throw std::overflow_error("KSM: Reference Count overflow");
    return count;
}

std::int32_t CRefCounted::Release()
{
    std::int32_t count = --m_count;
    if (count < 0)
        throw std::overflow_error("KSM: Reference Count underflow");
    if (count == 0)
        delete this;
    // The local copy is returned because m_count is gone once the object has been deleted.
    return count;
}

} // namespace cci
