// The runtime error number a call raises, 0 when it returns normally.
#pragma once

#include "ax/Error.h"

#include <functional>

namespace axtest {

inline long ErrorOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const ax::RuntimeError& error) {
        return error.Number();
    }
    return 0;
}

} // namespace axtest
