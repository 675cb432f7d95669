// vrlPKCS12: installs one PKCS#12 file into a card container.
#include "Arguments.h"

#include "PinPrompt.h"
#include "cardcsp/cardcsp.h"
#include "pkcs12/pkcs12.h"
#include "scu/LocaleInterface.h"
#include "scu/SecureArray.h"
#include "win/errors.h"
#include "win/messages.h"
#include "win/formatmessage.h"
#include "win/module.h"
#include "win/registry.h"
#include "win/text.h"

#include <openssl/ui.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr HRESULT kPasswordNotRead = pkcs12::kResultBadPassword;

// A text of the resource library with its arguments.
template <typename... Args>
void Say(unsigned id, Args... args)
{
    const char* text = scu::CLocaleInterface::GetLocaleStringA(id);
    if (!text)
        return;
    if constexpr (sizeof...(Args) == 0)
        std::fputs(text, stdout);
    else
        std::printf(text, args...);
    std::fflush(stdout);
}

std::optional<std::u16string> Setting(HKEY key, const char16_t* name)
{
    DWORD type = 0;
    DWORD size = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS || type != REG_SZ)
        return std::nullopt;
    std::u16string value(size / sizeof(WCHAR) + 1, u'\0');
    size = static_cast<DWORD>(value.size() * sizeof(WCHAR));
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(value.data()), &size) != ERROR_SUCCESS
        || type != REG_SZ)
        return std::nullopt;
    value.resize(win::WideLength(value.c_str()));
    return value;
}

struct Defaults {
    std::optional<std::u16string> container;
    std::optional<std::u16string> provider;
};

Defaults ReadDefaults()
{
    Defaults defaults;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Vorlent\\Videvov\\PKCS12", 0, KEY_READ, &key) == ERROR_SUCCESS) {
        defaults.container = Setting(key, u"Container");
        defaults.provider = Setting(key, u"Provider");
        RegCloseKey(key);
    }
    return defaults;
}

// What the card errors mean to a person; the system table has no texts for them.
void SayResult(HRESULT result, const std::string& file)
{
    switch (static_cast<DWORD>(result)) {
    case 0: return Say(11003);
    case 0x80040002u: return Say(11004, file.c_str());
    case 0x80040008u: return Say(11005);
    case 0x8004000Du: return Say(11006);
    case static_cast<DWORD>(E_POINTER): // from a file, only a key that is not RSA
        Say(11006);
        std::printf("It holds no RSA private key: only RSA keys can be installed.\n");
        std::fflush(stdout);
        return;
    case 0x80040056u: return Say(11007);
    default: break;
    }
    if (const char* card = win::SmartCardErrorText(static_cast<DWORD>(result))) {
        const bool cards = static_cast<DWORD>(result) == SCARD_E_DUPLICATE_READER;
        std::printf("The installation failed with error 0x%08X: %s%s.\n", static_cast<unsigned>(result), card,
                    cards ? ", or name the container with -c" : "");
        std::fflush(stdout);
        return;
    }
    char* text = nullptr;
    if (FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER,
                       nullptr, static_cast<DWORD>(result), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                       reinterpret_cast<LPSTR>(&text), 0, nullptr)) {
        std::fputs(text, stdout);
        std::fflush(stdout);
        std::free(text);
        return;
    }
    Say(11008, static_cast<unsigned>(result));
}

// The card's PIN on the terminal through the provider's own prompt; an empty
// line cancels, so that no empty PIN goes to the card and costs a try.
BOOL AskCardPin(void*, const char*, char* pin, DWORD* pinLength)
{
    scu::SecureBytes typed;
    if (!cardcsp::AskPinOnTerminal(typed) || typed.empty() || typed.size() > *pinLength)
        return FALSE;
    std::copy(typed.begin(), typed.end(), pin);
    *pinLength = static_cast<DWORD>(typed.size());
    return TRUE;
}

// Sets the prompt on the card provider the import will use (the library stays
// loaded for the process, so the hook holds for the import's own load).
void UseCardPinPrompt()
{
    HMODULE provider = LoadLibraryA(kCardProviderLibrary);
    if (!provider)
        return;
    if (auto set = reinterpret_cast<CardCspSetPinPromptFn>(GetProcAddress(provider, "CardCspSetPinPrompt")))
        set(AskCardPin, nullptr);
}

// A Linux exit status holds 8 bits: the result's low byte, and 255 for a
// failure whose low byte is 0.
int ExitCode(HRESULT result)
{
    // A key that cannot be installed is a file that holds nothing to install
    // (E_POINTER's low byte would be the code of a missing file name).
    if (result == E_POINTER)
        result = pkcs12::kResultBadData;
    const int low = static_cast<int>(static_cast<DWORD>(result) & 0xFF);
    return result < 0 && low == 0 ? 255 : low;
}

} // namespace

int main(int argc, char** argv)
{
    Say(11012);
    const Defaults defaults = ReadDefaults();
    std::vector<std::u16string> arguments;
    for (int i = 1; i < argc; ++i)
        arguments.push_back(win::ToWide(argv[i]));
    const pkcs12cli::Arguments checked = pkcs12cli::CheckArguments(arguments);
    switch (checked.outcome) {
    case pkcs12cli::kArgumentsOk: break;
    case pkcs12cli::kContainerWithoutValue: Say(11013); return checked.outcome;
    case pkcs12cli::kProviderWithoutValue: Say(11014); return checked.outcome;
    case pkcs12cli::kFileMissingOrTwice: Say(11015); return checked.outcome;
    case pkcs12cli::kUnknownSwitch: Say(11016); return checked.outcome;
    case pkcs12cli::kHelp: Say(11017); return 0;
    default: Say(11018); return checked.outcome;
    }
    const std::optional<std::u16string> container = checked.container ? checked.container : defaults.container;
    const std::u16string provider =
        checked.provider ? *checked.provider : defaults.provider.value_or(pkcs12::kDefaultProvider);
    const std::string file = win::ToNarrow(*checked.file);

    Say(11002, file.c_str());
    scu::SecureArray<char> password(256, '\0');
    const int read = EVP_read_pw_string(password.data(), static_cast<int>(password.size()), "Password: ", 0);
    if (read != 0) {
        Say(read == -1 ? 11009 : read == 1 ? 11010 : 11011);
        return ExitCode(kPasswordNotRead);
    }
    UseCardPinPrompt();
    const HRESULT result = InstallP12File(checked.file->c_str(), password.data(),
                                          container ? container->c_str() : nullptr, provider.c_str(), nullptr);
    scu::SecureZero(password.data(), password.size());
    SayResult(result, file);
    return ExitCode(result);
}
