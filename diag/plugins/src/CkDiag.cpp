// vrlCkDiag: loads the PKCS#11 module of the settings (without one, vrlCk)
// and reports which module it tested, its slots and tokens.
#define CRYPTOKI_COMPAT
#include <p11-kit/pkcs11.h>

#include "RegStringValue.h"
#include "Texts.h"

#include "win/latin1.h"
#include "win/module.h"
#include "win/oleauto.h"

#include <dlfcn.h>
#include <filesystem>
#include <sstream>
#include <string>

namespace {

// The ids have gaps (31011, 31016 to 31021), so a row's position does not follow from its id. The
// flag texts carry their own indent, as ListSlots prints them without adding one.
constexpr diagplugin::TextRow kTexts[] = {
    {31000, "PKCS11 Connection Test"},
    {31001, "This test does the following:"},
    {31002, "   Loads and initializes the PKCS11 library."},
    {31003, "   Enumerates the readers (slots) that have cards present."},
    {31004, "   Closes the PKCS11 library."},
    {31005, "No card or reader is necessary for this test to complete with success."},
    {31006, "Unable to open PKCS 11 library"},
    {31007, "Is the PKCS11 library (vrlCk.dll) on your PATH?"},
    {31008, "Unable to locate C_GetFunctionList in PKCS11 library"},
    {31009, "Test Successful."},
    {31010, "Test failure."},
    {31012, "Slot # :"},
    {31013, "   Slot Flags:"},
    {31014, "Token Information: "},
    {31015, "   Token flags: "},
    {31022, "   Description"},
    {31023, "   Manufacturer"},
    {31024, "   Label"},
    {31025, "   Model"},
    {31026, "   Serial Number"},
    {31027, "      Token present in slot"},
    {31028, "      Removable device"},
    {31029, "      Hardware slot"},
    {31030, "      Random number generation"},
    {31031, "      Write protected"},
    {31032, "      Login required"},
    {31033, "      User PIN Initialized"},
    {31034, "      Restore key not needed"},
    {31035, "      Clock on token"},
    {31036, "      Protected authentication path"},
    {31037, "      Dual crypto operations"},
    {31038, ": Error = "},
    {31039, "Error return from function "},
    {31040, "No PKCS11 slots detected"},
};

const char* T(unsigned int id) { return diagplugin::TextA(id, kTexts); }

// Filled by the module's C_GetFunctionList in RunTest; ListSlots calls through it, so it may run
// only after that.
CK_FUNCTION_LIST_PTR g_functions = nullptr;

void ErrorLine(std::ostringstream& out, const char* function, CK_RV rv)
{
    // The code is written in decimal: CKR_DEVICE_ERROR, 0x30, shows as 48.
    out << T(31039) << function << T(31038) << rv << "\n";
}

// A fixed-width field, up to a zero byte within it.
template <std::size_t N>
std::string Field(const unsigned char (&field)[N])
{
    // PKCS#11 pads these fields with blanks and does not end them with a zero, so a full field
    // stops at N. The padding blanks stay in the report.
    std::size_t length = 0;
    while (length < N && field[length])
        ++length;
    return std::string(reinterpret_cast<const char*>(field), length);
}

CK_RV ListSlots(std::ostringstream& out)
{
    CK_SLOT_ID slots[10] = {};
    // Passes the room in the array and gets back the number of slots. CK_TRUE asks only for slots
    // with a token; a module with more than ten of them answers CKR_BUFFER_TOO_SMALL, which ends
    // the test as an error.
    CK_ULONG count = 10;
    CK_RV rv = g_functions->C_GetSlotList(CK_TRUE, slots, &count);
    if (rv != CKR_OK) {
        ErrorLine(out, "C_GetSlotList", rv);
        return rv;
    }
    // An empty list is no failure: the line is written and the test can still succeed, as the
    // opening lines promise for a computer without a card or reader.
    if (count == 0) {
        out << T(31040) << "\n";
        return CKR_OK;
    }
    // The second bound keeps the index inside the array whatever count the module gives back.
    for (CK_ULONG i = 0; i < count && i < 10; ++i) {
        CK_SLOT_INFO slot{};
        rv = g_functions->C_GetSlotInfo(slots[i], &slot);
        if (rv != CKR_OK) {
            ErrorLine(out, "C_GetSlotInfo", rv);
            return rv;
        }
        // Numbers the slots by their place in the list, not by the module's slot id.
        out << "\n" << T(31012) << i << "\n";
        out << T(31022) << ": " << Field(slot.slotDescription) << "\n";
        out << T(31023) << ": " << Field(slot.manufacturerID) << "\n";
        out << T(31013) << "\n";
        const std::pair<CK_FLAGS, unsigned int> slotFlags[] = {
            {CKF_TOKEN_PRESENT, 31027}, {CKF_REMOVABLE_DEVICE, 31028}, {CKF_HW_SLOT, 31029}};
        for (const auto& [flag, id] : slotFlags)
            if (slot.flags & flag)
                out << T(id) << "\n";
        // The token can be removed after the list was made; such a slot is reported without token
        // lines instead of failing in C_GetTokenInfo.
        if (!(slot.flags & CKF_TOKEN_PRESENT))
            continue;
        CK_TOKEN_INFO token{};
        rv = g_functions->C_GetTokenInfo(slots[i], &token);
        if (rv != CKR_OK) {
            ErrorLine(out, "C_GetTokenInfo", rv);
            // The first slot or token that cannot be read ends the list; the lines already written
            // for earlier slots stay in the report.
            return rv;
        }
        out << "\n" << T(31014) << "\n";
        out << T(31024) << ": " << Field(token.label) << "\n";
        out << T(31023) << ": " << Field(token.manufacturerID) << "\n";
        out << T(31025) << ": " << Field(token.model) << "\n";
        out << T(31026) << ": " << Field(token.serialNumber) << "\n";
        out << T(31015) << "\n";
        const std::pair<CK_FLAGS, unsigned int> tokenFlags[] = {
            {CKF_RNG, 31030}, {CKF_WRITE_PROTECTED, 31031}, {CKF_LOGIN_REQUIRED, 31032},
            {CKF_USER_PIN_INITIALIZED, 31033}, {CKF_RESTORE_KEY_NOT_NEEDED, 31034}, {CKF_CLOCK_ON_TOKEN, 31035},
            {CKF_PROTECTED_AUTHENTICATION_PATH, 31036}, {CKF_DUAL_CRYPTO_OPERATIONS, 31037}};
        for (const auto& [flag, id] : tokenFlags)
            if (token.flags & flag)
                out << T(id) << "\n";
    }
    return CKR_OK;
}

// The report names the module it tests, and one the settings name that does
// not load is reported as such, never replaced by another.
constexpr const char* kModuleLine = "PKCS11 library: ";

// The file of the loaded module, by one of its exports.
std::string ModuleFile(void* symbol, const std::string& fallback)
{
    // dladdr names the file that holds the address, which shows where the loader found a module
    // asked for by its bare name. Without a symbol or an answer the fallback stands in.
    Dl_info info{};
    return symbol && dladdr(symbol, &info) && info.dli_fname ? std::string(info.dli_fname) : fallback;
}

// The module of the settings (an absolute path), else vrlCk from <root>/lib.
// The module is never unloaded.
bool RunTest(std::ostringstream& out, const std::string& path)
{
    HMODULE module = nullptr;
    if (!path.empty()) {
        // A relative path is not tried at all: module stays null and the path is reported as one
        // that could not be opened.
        if (std::filesystem::path(path).is_absolute())
            module = win::LoadRegisteredLibrary(path);
        if (!module) {
            out << T(31006) << "\n" << kModuleLine << path << "\n";
            return false;
        }
    } else {
        module = LoadLibraryA("vrlCk.dll");
        if (!module) {
            out << T(31006) << "\n" << T(31007) << "\n";
            return false;
        }
    }
    auto getList = reinterpret_cast<CK_C_GetFunctionList>(GetProcAddress(module, "C_GetFunctionList"));
    // Written before the export is tested, so a library that lacks C_GetFunctionList is still
    // named in the report.
    out << kModuleLine << ModuleFile(reinterpret_cast<void*>(getList), path.empty() ? "vrlCk.dll" : path) << "\n";
    if (!getList) {
        out << T(31008) << "\n";
        return false;
    }
    CK_RV rv = getList(&g_functions);
    // A module can answer CKR_OK and still leave the pointer null, so both are tested before the
    // first call through it.
    if (rv != CKR_OK || !g_functions) {
        ErrorLine(out, "C_GetFunctionList", rv);
        return false;
    }
    rv = g_functions->C_Initialize(nullptr);
    // A module already initialized in this process answers CKR_CRYPTOKI_ALREADY_INITIALIZED and
    // fails the test here. Returning without C_Finalize leaves that earlier use alone.
    if (rv != CKR_OK) {
        ErrorLine(out, "C_Initialize", rv);
        return false;
    }
    // The failing step has already written its error line, so the result of this C_Finalize is
    // dropped; it only ends what C_Initialize began.
    if (ListSlots(out) != CKR_OK) {
        g_functions->C_Finalize(nullptr);
        return false;
    }
    rv = g_functions->C_Finalize(nullptr);
    if (rv != CKR_OK) {
        ErrorLine(out, "C_Finalize", rv);
        return false;
    }
    return true;
}

std::string Report()
{
    std::ostringstream out;
    // Counts through the ids, so the six opening texts must keep consecutive numbers.
    for (unsigned int id = 31000; id <= 31005; ++id)
        out << T(id) << "\n";
    bool ok = false;
    {
        // The object lives through RunTest, so what Get hands out stays valid while the path is in
        // use.
        diagplugin::CRegStringValue value(HKEY_LOCAL_MACHINE, "Software\\Vorlent\\Videvov\\CK\\PKCS#11DLL");
        ok = RunTest(out, value.Get());
    }
    out << T(ok ? 31009 : 31010) << "\n";
    return out.str();
}

} // namespace

extern "C" __attribute__((visibility("default"))) void P11CallDiag(BSTR* result, UINT* length)
{
    if (!result || !length)
        return;
    const std::string report = Report();
    // Widening gives one character for each byte, so the byte count of the report is also the
    // length of the text.
    const std::u16string wide = win::WidenLatin1(report);
    BSTR text = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
    *result = text;
    // When the allocation fails the caller gets a null text and its length is left as it was.
    if (text)
        *length = static_cast<UINT>(report.size());
}
