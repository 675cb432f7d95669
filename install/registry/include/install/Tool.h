// What the installer's command-line tools share: the command tail and its
// fields, and a main that turns a raised error into a report and exit code 1.
#pragma once

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "install/cRegistry.h"

namespace install {

// The arguments after the program name, joined by one blank.
inline std::string CommandTail(int argc, char** argv)
{
    std::string tail;
    for (int i = 1; i < argc; ++i) {
        if (i > 1)
            tail += ' ';
        tail += argv[i];
    }
    return tail;
}

// Whether the command line asks for help (--help, -h, /?): the tool then
// says how to call it and changes nothing.
inline bool AsksForHelp(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--help" || argument == "-h" || argument == "/?")
            return true;
    }
    return false;
}

// The tail split at every "|"; an empty tail has no fields.
inline std::vector<std::string> SplitFields(const std::string& tail)
{
    std::vector<std::string> fields;
    if (tail.empty())
        return fields;
    std::string::size_type start = 0;
    for (;;) {
        auto bar = tail.find('|', start);
        fields.push_back(tail.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
        if (bar == std::string::npos)
            return fields;
        start = bar + 1;
    }
}

// 0 when body returns, 1 with the description on standard error when it raises.
template <class Body>
int RunTool(Body body)
{
    try {
        body();
        return 0;
    } catch (const RegistryError& e) {
        std::fprintf(stderr, "%s\n", e.Description().c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
    }
    return 1;
}

} // namespace install
