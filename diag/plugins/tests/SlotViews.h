// The token slots of a PKCS#11 plug-in report, and the same slots as
// PyKCS11 and pkcs11-dump read them from a module in their own process. The
// test program defines VRL_SLOTS_SCRIPT and VRL_SANITIZER_RUNTIME.
#pragma once

#include "Processes.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iterator>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace diagtest {

// Runs an outside program (not built with the sanitizers) that loads a
// module: a sanitized module needs the sanitizer's runtime loaded first.
inline int RunOutside(const std::vector<std::string>& argv, std::string& output)
{
    // The variables are set in the test's own environment for the child to inherit, so they must
    // be in place before Run.
    if (*VRL_SANITIZER_RUNTIME) {
        setenv("LD_PRELOAD", VRL_SANITIZER_RUNTIME, 1);
        // A leak found at exit would change the child's exit status, and the callers expect 0.
        setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    }
    const int status = iop::testing::Run(argv, &output);
    // Programs started later must not inherit the preloaded runtime.
    unsetenv("LD_PRELOAD");
    return status;
}

// A slot with a token, as the report shows it or as PyKCS11 reads it; flags
// only as far as the report names them.
struct SlotView {
    // Keyed by the report's wording. The map makes the order of field lines irrelevant to a
    // comparison, while the two flag vectors must also agree in order.
    std::map<std::string, std::string> fields;
    std::vector<std::string> slotFlags;
    std::vector<std::string> tokenFlags;
    bool operator==(const SlotView&) const = default;
};

// GoogleTest prints a SlotView through this operator when a comparison fails. Slot flags stand in
// braces and token flags in angle brackets, as in "Label=[x] {Removable device}<Login required>".
inline std::ostream& operator<<(std::ostream& out, const SlotView& view)
{
    for (const auto& [name, value] : view.fields)
        out << name << "=[" << value << "] ";
    for (const auto& flag : view.slotFlags)
        out << "{" << flag << "}";
    for (const auto& flag : view.tokenFlags)
        out << "<" << flag << ">";
    return out;
}

// PyKcs11Slots adds the texts in table order and SlotView compares them in order, so wording and
// sequence here must match the report's.
inline const std::pair<unsigned long, const char*> kSlotFlags[] = {
    {0x1, "Token present in slot"}, {0x2, "Removable device"}, {0x4, "Hardware slot"}};
// A bit without an entry, such as 0x400, adds no text and so plays no part in the comparison.
inline const std::pair<unsigned long, const char*> kTokenFlags[] = {
    {0x1, "Random number generation"},    {0x2, "Write protected"},
    {0x4, "Login required"},              {0x8, "User PIN Initialized"},
    {0x20, "Restore key not needed"},     {0x40, "Clock on token"},
    {0x100, "Protected authentication path"}, {0x200, "Dual crypto operations"}};

// The slot blocks of a report, in order.
inline std::vector<SlotView> ReportedSlots(const std::string& report)
{
    std::vector<SlotView> slots;
    std::istringstream in(report);
    // Tells which half of a slot block is being read. It decides where a flag goes and whose
    // manufacturer a line names, so a new slot must reset it.
    bool token = false;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("Slot # :", 0) == 0) {
            slots.emplace_back();
            token = false;
            continue;
        }
        // Lines ahead of the first slot heading belong to no block, and back() needs a non-empty
        // vector.
        if (slots.empty())
            continue;
        SlotView& slot = slots.back();
        if (line == "Token Information: ") {
            token = true;
            continue;
        }
        if (line == "   Slot Flags:" || line == "   Token flags: ")
            continue;
        // Flags are indented by six spaces and fields by three. A flag line would pass the
        // three-space test below as well, so it has to be taken first.
        if (line.rfind("      ", 0) == 0) {
            (token ? slot.tokenFlags : slot.slotFlags).push_back(line.substr(6));
            continue;
        }
        // The first ": " splits the line, so a value may contain another. In "   Label: demo" the
        // colon is at 8: the name is the 5 characters from 3, the value starts at 10.
        const auto colon = line.find(": ");
        if (line.rfind("   ", 0) != 0 || colon == std::string::npos)
            continue;
        std::string name = line.substr(3, colon - 3);
        // Slot and token both have a Manufacturer line. Without the new name the token's value
        // would overwrite the slot's in the map.
        if (name == "Manufacturer" && token)
            name = "Token manufacturer";
        slot.fields[name] = line.substr(colon + 2);
    }
    return slots;
}

// The slots with a token that PyKCS11 reads from the module.
inline std::vector<SlotView> PyKcs11Slots(const std::string& module)
{
    std::string output;
    EXPECT_EQ(RunOutside({"/usr/bin/python3", VRL_SLOTS_SCRIPT, module}, output), 0) << output;
    // From the script's names to the report's labels, so that both parsers fill the same keys. A
    // name that is missing here and is not a flag line is dropped.
    const std::map<std::string, std::string> names = {{"description", "Description"},
                                                      {"manufacturer", "Manufacturer"},
                                                      {"label", "Label"},
                                                      {"tokenmanufacturer", "Token manufacturer"},
                                                      {"model", "Model"},
                                                      {"serial", "Serial Number"}};
    std::vector<SlotView> slots;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) {
        if (line == "slot") {
            slots.emplace_back();
            continue;
        }
        const auto equals = line.find('=');
        if (slots.empty() || equals == std::string::npos)
            continue;
        // Split at the first equals sign, so a value may contain more of them.
        const std::string name = line.substr(0, equals);
        const std::string value = line.substr(equals + 1);
        if (name == "slotflags" || name == "tokenflags") {
            // Read as a decimal number; stoul throws if there is none. A slotflags value of 5 has
            // bits 0x1 and 0x4 and gives "Token present in slot" and "Hardware slot".
            const unsigned long flags = std::stoul(value);
            const bool isSlot = name == "slotflags";
            // The two tables are arrays of different lengths and so of different types; copying
            // them into vectors gives the conditional one common type.
            for (const auto& [flag, text] : isSlot ? std::vector(std::begin(kSlotFlags), std::end(kSlotFlags))
                                                   : std::vector(std::begin(kTokenFlags), std::end(kTokenFlags)))
                if (flags & flag)
                    (isSlot ? slots.back().slotFlags : slots.back().tokenFlags).push_back(text);
        } else if (names.count(name)) {
            slots.back().fields[names.at(name)] = value;
        }
    }
    return slots;
}

// pkcs11-dump's slot descriptions, in its order.
inline std::vector<std::string> DumpedDescriptions(const std::string& module)
{
    std::string output;
    EXPECT_EQ(RunOutside({"pkcs11-dump", "slotlist", module}, output), 0) << output;
    std::vector<std::string> descriptions;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) {
        // A slot row is a number, a tab and the description: in "0\tReader A" the first non-digit
        // is the tab at 1, which gives "Reader A". A heading such as "Slot\tName" fails because
        // its first non-digit is at 0.
        const auto tab = line.find('\t');
        if (tab != std::string::npos && tab > 0 && line.find_first_not_of("0123456789") == tab)
            descriptions.push_back(line.substr(tab + 1));
    }
    return descriptions;
}

// Keeps the order of the slots. Each slot needs a Description field, as at() throws for one
// without it.
inline std::vector<std::string> Descriptions(const std::vector<SlotView>& slots)
{
    std::vector<std::string> descriptions;
    for (const SlotView& slot : slots)
        descriptions.push_back(slot.fields.at("Description"));
    return descriptions;
}

} // namespace diagtest
