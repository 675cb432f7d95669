// What the outside PKCS#11 clients (pkcs11-dump, PyKCS11) show of a reader's
// slot through the suite's module.
#pragma once

#include "Clients.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace gscinit {

struct ClientView {
    std::string slot;      // its number, empty when pkcs11-dump lists no such reader
    std::string tokenLine; // PyKCS11's token line of that slot
};

inline ClientView ViewOf(const std::string& reader)
{
    ClientView view;
    std::string output;
    EXPECT_EQ(clients::DumpSlotList(output), 0) << output;
    // pkcs11-dump's slot line: the number, a tab, the description padded to 64.
    const std::string description = "\t" + reader + std::string(reader.size() < 64 ? 64 - reader.size() : 0, ' ');
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t tab = line.find('\t');
        if (tab != std::string::npos && tab > 0 && line.substr(tab) == description)
            view.slot = line.substr(0, tab);
    }
    EXPECT_FALSE(view.slot.empty()) << output;
    if (view.slot.empty())
        return view;
    EXPECT_EQ(clients::PyKcs11Slots(output), 0) << output;
    view.tokenLine = clients::LinesStartingWith(output, "token " + view.slot + " ");
    return view;
}

} // namespace gscinit
