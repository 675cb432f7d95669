// Helpers of the toolkit's tests.
#pragma once

#include "pki/Errors.h"

#include "scu/SecureArray.h"

#include "testing/root.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

namespace pki::testing {

// The bytes of both, one after the other.
inline scu::SecureArray<unsigned char> operator+(scu::SecureArray<unsigned char> head,
                                                const scu::SecureArray<unsigned char>& tail)
{
    head.append(tail);
    return head;
}

inline void ExpectCause(CauseCode cause, const std::function<void()>& operation)
{
    try {
        operation();
        ADD_FAILURE() << "no exception, expected cause " << cause;
    } catch (const Exception& e) {
        EXPECT_EQ(e.Cause(), cause);
    }
}

// Files in the test case's root folder.
inline std::string RootPath(const std::string& name)
{
    return (videvov::testing::CurrentRoot() / name).string();
}

template <class Bytes>
void WriteFile(const std::string& name, const Bytes& bytes)
{
    std::ofstream(RootPath(name), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

template <class Bytes>
Bytes ReadFile(const std::string& name)
{
    std::ifstream in(RootPath(name), std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Bytes bytes(text.size());
    if (!text.empty())
        std::memcpy(bytes.data(), text.data(), text.size());
    return bytes;
}

// Runs a shell command in the root folder; true when it succeeds.
inline bool Shell(const std::string& command)
{
    std::string line = "cd '" + videvov::testing::CurrentRoot().string() + "' && " + command + " 2>/dev/null";
    return std::system(line.c_str()) == 0;
}

} // namespace pki::testing
