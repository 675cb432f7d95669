// The openssl command line, run in the test case's root folder, for making test vectors.
#pragma once

#include "testing/root.h"

#include "scu/Strings.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

namespace pki::testing {

// The standard output of "openssl <arguments>"; a failing run fails the test.
inline std::string Openssl(const std::string& arguments)
{
    const std::string command =
        "cd '" + videvov::testing::CurrentRoot().string() + "' && openssl " + arguments + " 2>&1";
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            output.append(buffer, n);
        if (pclose(pipe) != 0)
            ADD_FAILURE() << command << "\n" << output;
    } else {
        ADD_FAILURE() << "cannot run " << command;
    }
    return output;
}

// A file the command line wrote into the root folder.
inline scu::Blob ReadFile(const std::string& name)
{
    std::ifstream file(videvov::testing::CurrentRoot() / name, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    return scu::AsBlob(bytes);
}

inline void WriteFile(const std::string& name, const std::string& text)
{
    std::ofstream(videvov::testing::CurrentRoot() / name, std::ios::binary) << text;
}

} // namespace pki::testing
