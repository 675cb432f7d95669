/*
 * Loads pcsc-lite at run time and turns its answers into plain values that need none of its
 * headers. LibraryPath and Take each hold an Api of their own, so the library stays loaded only
 * while the call runs and results must be copied out before it returns. Take opens a context,
 * lists the readers, reads their states and ATRs, then optionally asks the drivers, and releases
 * the context last.
 */
#include "Pcsc.h"

#include <PCSC/reader.h>
#include <PCSC/winscard.h>

#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace diaginfo::pcsc {
namespace {

constexpr const char* kLibrary = "libpcsclite.so.1";

struct Api {
    void* module = nullptr;
    // The types come from winscard.h through decltype, which names the functions without calling
    // them, so the pointers follow the header's signatures.
    decltype(&SCardEstablishContext) establish = nullptr;
    decltype(&SCardReleaseContext) release = nullptr;
    decltype(&SCardListReaders) list = nullptr;
    decltype(&SCardGetStatusChange) status = nullptr;
    decltype(&SCardConnect) connect = nullptr;
    decltype(&SCardDisconnect) disconnect = nullptr;
    decltype(&SCardGetAttrib) attribute = nullptr;
    decltype(&pcsc_stringify_error) describe = nullptr;

    Api() : module(dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL))
    {
        if (!module)
            return;
        Bind(establish, "SCardEstablishContext");
        Bind(release, "SCardReleaseContext");
        Bind(list, "SCardListReaders");
        Bind(status, "SCardGetStatusChange");
        Bind(connect, "SCardConnect");
        Bind(disconnect, "SCardDisconnect");
        Bind(attribute, "SCardGetAttrib");
        Bind(describe, "pcsc_stringify_error");
    }
    ~Api()
    {
        if (module)
            dlclose(module);
    }
    // The destructor closes the module, so a copy would close the same handle twice.
    Api(const Api&) = delete;
    Api& operator=(const Api&) = delete;

    // False when the module did not load, since the pointers then stay null, and also when a
    // single symbol is missing; Take calls through none of them before this holds.
    bool Whole() const
    {
        return establish && release && list && status && connect && disconnect && attribute && describe;
    }

    std::string Describe(LONG code) const
    {
        char text[64];
        std::snprintf(text, sizeof text, " (0x%08lX)", static_cast<unsigned long>(code));
        return std::string(describe ? describe(code) : "PC/SC error") + text;
    }

private:
    template <class T>
    void Bind(T& function, const char* name)
    {
        function = reinterpret_cast<T>(dlsym(module, name));
    }
};

// Drivers may count the closing NUL in the length, so the text is cut at the first one: "ABC\0"
// with length 4 gives "ABC". Nothing is returned when the driver refuses or sends no bytes.
std::optional<std::string> TextAttribute(const Api& api, SCARDHANDLE card, DWORD id)
{
    BYTE buffer[256];
    DWORD length = sizeof buffer;
    if (api.attribute(card, id, buffer, &length) != SCARD_S_SUCCESS || length == 0 || length > sizeof buffer)
        return std::nullopt;
    std::string text(reinterpret_cast<const char*>(buffer), length);
    text.resize(std::strlen(text.c_str()));
    return text;
}

std::optional<std::uint32_t> NumberAttribute(const Api& api, SCARDHANDLE card, DWORD id)
{
    BYTE buffer[8] = {};
    DWORD length = sizeof buffer;
    // The value must fit the four bytes of the result; a shorter one fills the first bytes and
    // leaves the rest zero.
    if (api.attribute(card, id, buffer, &length) != SCARD_S_SUCCESS || length == 0 || length > 4)
        return std::nullopt;
    std::uint32_t value = 0;
    std::memcpy(&value, buffer, length);
    return value;
}

void AskDriver(const Api& api, SCARDCONTEXT context, Reader& reader)
{
    SCARDHANDLE card = 0;
    DWORD protocol = 0;
    // Direct sharing with no protocol reaches the driver even when the reader holds no card. If it
    // fails, the four optional fields stay unset.
    if (api.connect(context, reader.name.c_str(), SCARD_SHARE_DIRECT, 0, &card, &protocol) != SCARD_S_SUCCESS)
        return;
    reader.vendor = TextAttribute(api, card, SCARD_ATTR_VENDOR_NAME);
    if (auto version = NumberAttribute(api, card, SCARD_ATTR_VENDOR_IFD_VERSION)) {
        // 0xMMmmbbbb: major, minor, build.
        char text[32];
        // 0x01020003 becomes "1.2.3".
        std::snprintf(text, sizeof text, "%u.%u.%u", *version >> 24, (*version >> 16) & 0xFF, *version & 0xFFFF);
        reader.ifdVersion = text;
    }
    reader.serial = TextAttribute(api, card, SCARD_ATTR_VENDOR_IFD_SERIAL_NO);
    reader.channel = NumberAttribute(api, card, SCARD_ATTR_CHANNEL_ID);
    api.disconnect(card, SCARD_LEAVE_CARD);
}

} // namespace

std::filesystem::path LibraryPath()
{
    Api api;
    if (!api.module)
        return {};
    link_map* map = nullptr;
    if (dlinfo(api.module, RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_name || !*map->l_name)
        return {};
    // Copied here because the name belongs to the loader and goes with the module when api is
    // destroyed.
    const std::filesystem::path path(map->l_name);
    std::error_code error;
    // Only the folder is resolved. Resolving the whole path would follow the libpcsclite.so.1 link
    // and return the name of its target. If the folder cannot be resolved, the loader's path is
    // returned as it stands.
    const auto folder = std::filesystem::canonical(path.parent_path(), error);
    return error ? path : folder / path.filename();
}

std::string HeaderVersion() { return PCSCLITE_VERSION_NUMBER; }

Snapshot Take(bool attributes)
{
    Snapshot snapshot;
    Api api;
    if (!api.Whole()) {
        snapshot.error = std::string(kLibrary) + " does not load";
        return snapshot;
    }
    SCARDCONTEXT context = 0;
    LONG code = api.establish(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context);
    if (code != SCARD_S_SUCCESS) {
        snapshot.error = api.Describe(code);
        return snapshot;
    }
    snapshot.answers = true;
    DWORD length = 0;
    // The first call gives only the length, the second fills the buffer. A reader list that grows
    // in between makes the second call fail, and that ends up in error while answers stays true.
    code = api.list(context, nullptr, nullptr, &length);
    std::string names;
    if (code == SCARD_S_SUCCESS && length > 0) {
        names.assign(length, '\0');
        code = api.list(context, nullptr, names.data(), &length);
    }
    // Having no readers is a normal result: the list stays empty and error is not set.
    if (code != SCARD_S_SUCCESS && code != static_cast<LONG>(SCARD_E_NO_READERS_AVAILABLE))
        snapshot.error = api.Describe(code);
    if (code == SCARD_S_SUCCESS)
        for (const char* name = names.c_str(); *name; name += std::strlen(name) + 1)
            snapshot.readers.push_back(Reader{name});

    std::vector<SCARD_READERSTATE> states(snapshot.readers.size());
    for (std::size_t i = 0; i < states.size(); ++i) {
        // These pointers borrow the strings in snapshot.readers, which must not grow or move until
        // the status call returns.
        states[i].szReader = snapshot.readers[i].name.c_str();
        states[i].dwCurrentState = SCARD_STATE_UNAWARE;
    }
    // With a timeout of 0 and the state given as unaware, the call reports the current states at
    // once instead of waiting for a change. If it fails, the states stay 0 and the ATRs empty.
    if (!states.empty() && api.status(context, 0, states.data(), static_cast<DWORD>(states.size())) == SCARD_S_SUCCESS)
        for (std::size_t i = 0; i < states.size(); ++i) {
            // pcsc-lite keeps an event counter in the upper half: 0x00030022 is stored as 0x0022.
            snapshot.readers[i].state = static_cast<std::uint32_t>(states[i].dwEventState & 0xFFFF);
            snapshot.readers[i].atr.assign(states[i].rgbAtr, states[i].rgbAtr + std::min<DWORD>(states[i].cbAtr, MAX_ATR_SIZE));
        }
    // Done after the states are read, so that the direct connections opened here do not show up in
    // them.
    if (attributes)
        for (auto& reader : snapshot.readers)
            AskDriver(api, context, reader);
    api.release(context);
    return snapshot;
}

// Words follow the order of the table: 0x0120 gives "present in use". Bits without an entry, such
// as the changed bit, are passed over, and a state with no known bit gives "unaware".
std::string StateWords(std::uint32_t state)
{
    static const struct {
        std::uint32_t bit;
        const char* word;
    } kWords[] = {
        {SCARD_STATE_IGNORE, "ignored"},        {SCARD_STATE_UNKNOWN, "unknown"},
        {SCARD_STATE_UNAVAILABLE, "unavailable"}, {SCARD_STATE_EMPTY, "empty"},
        {SCARD_STATE_PRESENT, "present"},       {SCARD_STATE_ATRMATCH, "ATR match"},
        {SCARD_STATE_EXCLUSIVE, "exclusive"},   {SCARD_STATE_INUSE, "in use"},
        {SCARD_STATE_MUTE, "mute"},             {SCARD_STATE_UNPOWERED, "unpowered"},
    };
    std::string words;
    for (const auto& entry : kWords)
        if (state & entry.bit)
            words += (words.empty() ? "" : " ") + std::string(entry.word);
    return words.empty() ? "unaware" : words;
}

} // namespace diaginfo::pcsc
