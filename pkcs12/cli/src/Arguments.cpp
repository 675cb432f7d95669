/*
 * Turns the command line into file, container, provider and one outcome in a single pass. IsSwitch
 * sorts each argument, and CheckArguments keeps the first error while still consuming switch
 * values, so none is mistaken for the file name.
 */
#include "Arguments.h"

namespace pkcs12cli {

namespace {

// "-x", or "/x" without a further "/": an absolute path is a file name.
bool IsSwitch(const std::u16string& argument)
{
    if (argument.empty())
        return false;
    if (argument[0] == u'-')
        return true;
    // "/tmp/a.p12" has a second "/" at index 4 and is a file name; "/c" has none.
    return argument[0] == u'/' && argument.find(u'/', 1) == std::u16string::npos;
}

} // namespace

Arguments CheckArguments(const std::vector<std::u16string>& arguments)
{
    Arguments result;
    bool help = false;
    int error = kArgumentsOk;
    // After the first error only file names are still looked for.
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::u16string& argument = arguments[i];
        if (!IsSwitch(argument)) {
            if (result.file) {
                if (error == kArgumentsOk)
                    error = kFileMissingOrTwice;
            } else {
                result.file = argument;
            }
            continue;
        }
        // A lone "-" or "/" yields u'\0' and ends as kUnknownSwitch.
        const char16_t letter = argument.size() > 1 ? argument[1] : u'\0';
        if (letter == u'c' || letter == u'C' || letter == u'p' || letter == u'P') {
            const bool container = letter == u'c' || letter == u'C';
            std::optional<std::u16string> value;
            // "-cBox" carries its value; "-c Box" takes the next argument, even one starting with
            // "-".
            if (argument.size() > 2)
                value = argument.substr(2);
            else if (i + 1 < arguments.size())
                value = arguments[++i];
            else if (error == kArgumentsOk)
                error = container ? kContainerWithoutValue : kProviderWithoutValue;
            if (value && error == kArgumentsOk)
                (container ? result.container : result.provider) = value;
        } else if (letter == u'?' || letter == u'h' || letter == u'H') {
            if (error == kArgumentsOk) {
                help = true;
                error = kHelp;
            }
        } else if (error == kArgumentsOk) {
            error = kUnknownSwitch;
        }
    }
    // A missing file outranks earlier errors: "-x" alone gives 3, not 4, while "-h" alone stays
    // kHelp.
    result.outcome = !result.file && !help ? kFileMissingOrTwice : error;
    return result;
}

} // namespace pkcs12cli
