// vrlGINAReg: sets Winlogon's GINA back to the system's when it names the
// suite's GINA library ("VRL" or "VORL").

#include "install/Tool.h"

#include <cctype>
#include <cstdio>
#include <stdexcept>

namespace {

// The cast to unsigned char matters: a UTF-8 byte above 0x7F could reach tolower or toupper as a
// negative int, for which they are undefined.
std::string Cased(std::string text, int (*convert)(int))
{
    for (char& c : text)
        c = static_cast<char>(convert(static_cast<unsigned char>(c)));
    return text;
}

void Restore(install::cRegistry& reg, const char* library)
{
    install::RegValue value = reg.Value();
    auto* text = std::get_if<std::string>(&value);
    // A value that isn't text gives a null pointer and is left alone. The search runs on a lowered
    // copy, so library must be passed in lower case; "C:\Suite\VrlGina.dll" then matches
    // "vrlgina.dll" despite its path.
    if (text && Cased(*text, ::tolower).find(library) != std::string::npos)
        reg.SetValue(std::string("msgina.dll"));
}

constexpr const char* kUsage =
    "Usage: vrlGINAReg VRL   sets Winlogon's GINA back to msgina.dll when it names vrlgina.dll\n"
    "       vrlGINAReg VORL  the same for vorlgina.dll\n";

} // namespace

int main(int argc, char** argv)
{
    bool known = true;
    int code = install::RunTool([&] {
        auto fields = install::SplitFields(install::CommandTail(argc, argv));
        // Set before the throw below, so that an empty command line prints the usage too, with
        // code 1. Only the first field counts: "Vorl|extra" is VORL.
        known = !fields.empty() && (Cased(fields[0], ::toupper) == "VRL" || Cased(fields[0], ::toupper) == "VORL");
        if (fields.empty())
            throw std::runtime_error("Missing command line: VRL or VORL");
        install::cRegistry reg;
        reg.SetClassKey(install::cRegistry::HKeyLocalMachine);
        reg.SetSectionKey("SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon");
        reg.SetValueKey("GinaDLL");
        reg.SetValueType(1);
        reg.SetDefault(std::string());
        std::string keyword = Cased(fields[0], ::toupper);
        if (keyword == "VRL")
            Restore(reg, "vrlgina.dll");
        else if (keyword == "VORL")
            Restore(reg, "vorlgina.dll");
    });
    // Another word changes nothing, as before, and says how to call it.
    if (!known)
        std::fputs(kUsage, stderr);
    return code;
}
