// The run-time error number that a call raises (0 when it returns), and its
// description where asked for.
#pragma once

#include "ax/Error.h"

#include <functional>
#include <string>

namespace axtest {

inline long ErrorOf(const std::function<void()>& call, std::string* description = nullptr)
{
    try {
        call();
    } catch (const ax::RuntimeError& error) {
        if (description)
            *description = error.Description();
        return error.Number();
    }
    return 0;
}

} // namespace axtest
