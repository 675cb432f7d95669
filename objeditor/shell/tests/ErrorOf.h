// The run-time error number that a call raises (0 for none), and its
// description where asked for.
#pragma once

#include "ax/Error.h"

#include <functional>
#include <string>

inline long ErrorOf(const std::function<void()>& call, std::string* text = nullptr)
{
    try {
        call();
    } catch (const ax::RuntimeError& error) {
        if (text)
            *text = error.Description();
        return error.Number();
    }
    return 0;
}
