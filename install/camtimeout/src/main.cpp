// vrlCAMTimeout: sets the lifetime of cached PINs ("1|minutes"), removes it
// (any other number: no limit) or deletes the PIN-cache settings key ("D").

#include "install/Tool.h"

#include <cctype>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <stdexcept>

namespace {

constexpr const char* kKey = "SOFTWARE\\Vorlent\\Videvov\\RAZ";

// A decimal number in the locale's notation, blanks around it allowed.
double Number(const std::string& field)
{
    // Only blanks are trimmed, not tabs. A field of nothing but blanks finds no begin, becomes an
    // empty text and is refused below.
    auto begin = field.find_first_not_of(' ');
    auto end = field.find_last_not_of(' ');
    std::string text = begin == std::string::npos ? std::string() : field.substr(begin, end - begin + 1);
    // strtod would also take "nan", "inf" and hexadecimal such as "0x10"; barring letters other
    // than the exponent's e keeps these out.
    bool plain = !text.empty();
    for (char c : text)
        if (std::isalpha(static_cast<unsigned char>(c)) && c != 'e' && c != 'E')
            plain = false;
    char* stop = nullptr;
    double value = plain ? std::strtod(text.c_str(), &stop) : 0;
    // The order matters: stop is still null when plain is false. A text read only in part leaves
    // stop before its end, and "1e999" overflows to infinity; both are refused.
    if (!plain || *stop != '\0' || !std::isfinite(value))
        throw std::runtime_error("Type mismatch: '" + field + "' is not a number");
    return value;
}

// Needs at least one field. A first number other than 1 yields the lowest 32-bit value, and the
// second field is then not even read, so "0|x" passes.
std::int32_t Minutes(const std::vector<std::string>& fields)
{
    if (Number(fields[0]) != 1)
        return std::numeric_limits<std::int32_t>::min();
    if (fields.size() < 2)
        throw std::runtime_error("Missing the number of minutes");
    double rounded = std::nearbyint(Number(fields[1])); // halves to even
    // Checked while still a double, since casting a value outside the 32-bit range is undefined.
    // "1|1e12" ends here.
    if (rounded < std::numeric_limits<std::int32_t>::min() || rounded > std::numeric_limits<std::int32_t>::max())
        throw std::runtime_error("Overflow: '" + fields[1] + "' is out of range");
    return static_cast<std::int32_t>(rounded);
}

constexpr const char* kUsage =
    "Usage: vrlCAMTimeout \"1|minutes\"  cached PINs are kept that many minutes\n"
    "       vrlCAMTimeout number       any other number: cached PINs are kept without a time limit\n"
    "       vrlCAMTimeout D            deletes the PIN-cache settings\n"
    "(quote the \"|\", which the shell takes for a pipe)\n";

} // namespace

int main(int argc, char** argv)
{
    // Must come before any number is read, because strtod takes its decimal separator from this
    // locale.
    std::setlocale(LC_NUMERIC, "");
    if (install::AsksForHelp(argc, argv)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    // Tells the two kinds of failure apart after RunTool returns: true while the registry is being
    // worked on, false while the command line is being read.
    bool registryFailed = false;
    int code = install::RunTool([&] {
        auto fields = install::SplitFields(install::CommandTail(argc, argv));
        if (fields.empty())
            throw std::runtime_error("Missing command line: 1|minutes, another number, or D");
        install::cRegistry reg;
        reg.SetClassKey(install::cRegistry::HKeyLocalMachine);
        reg.SetSectionKey(kKey);
        registryFailed = true;
        // Compared exactly: "d" goes on to be read as a number and fails. Further fields are
        // ignored, so "D|x" deletes too.
        if (fields[0] == "D") {
            if (reg.KeyExists())
                reg.DeleteKey();
            return;
        }
        // Happens before the numbers are read, so a wrong number leaves the key behind without a
        // new Minutes value.
        if (!reg.KeyExists())
            reg.CreateKey();
        registryFailed = false;
        reg.SetValueKey("Minutes");
        reg.SetValueType(4);
        // Read while registryFailed is false, so that a bad number brings up the usage text.
        const std::int32_t minutes = Minutes(fields);
        registryFailed = true;
        reg.SetValue(minutes);
    });
    // A wrong command line, not a registry that refused: how to call it.
    if (code != 0 && !registryFailed)
        std::fputs(kUsage, stderr);
    return code;
}
