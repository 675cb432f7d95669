// vrlPKCS12's command line: [-c container] [-p provider] file, in any order;
// a switch begins with "-", or with "/" when no other "/" follows (so that an
// absolute path is a file name); its letter is read in either case.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace pkcs12cli {

enum Outcome : int {
    kArgumentsOk = 0,
    kContainerWithoutValue = 1,
    kProviderWithoutValue = 2,
    kFileMissingOrTwice = 3,
    kUnknownSwitch = 4,
    kHelp = 5,
};

struct Arguments {
    int outcome = kArgumentsOk;
    std::optional<std::u16string> file;
    std::optional<std::u16string> container;
    std::optional<std::u16string> provider;
};

// The first error found is the outcome; the rest of the line is still read
// for the file name only. With no file name and no help asked for, the outcome
// is kFileMissingOrTwice.
Arguments CheckArguments(const std::vector<std::u16string>& arguments);

} // namespace pkcs12cli
