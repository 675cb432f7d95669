// A PKCS#11 module for the failure paths: VRL_FAKE_P11 picks the failure
// ("initialize", "token", "many"); each C_Finalize appends a line to the file
// VRL_FAKE_P11_LOG names.
#define CRYPTOKI_COMPAT
#include <p11-kit/pkcs11.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

// Reads the variable at each call, so a test can change the mode while the module is loaded.
// Unset, it matches no failure.
std::string Mode()
{
    const char* mode = std::getenv("VRL_FAKE_P11");
    return mode ? mode : "";
}

CK_RV Initialize(void*) { return Mode() == "initialize" ? CKR_DEVICE_ERROR : CKR_OK; }

CK_RV Finalize(void*)
{
    // Append mode keeps earlier lines, so the number of lines is the number of calls.
    if (const char* log = std::getenv("VRL_FAKE_P11_LOG"))
        std::ofstream(log, std::ios::app) << "C_Finalize\n";
    return CKR_OK;
}

CK_RV GetSlotList(CK_BBOOL, CK_SLOT_ID* slots, CK_ULONG* count)
{
    // "many" gives 11 slots, numbered 40 to 50.
    const CK_ULONG total = Mode() == "many" ? 11 : 1;
    // A null array only asks for the count.
    if (slots && *count < total) {
        *count = total;
        return CKR_BUFFER_TOO_SMALL;
    }
    for (CK_ULONG i = 0; slots && i < total; ++i)
        slots[i] = 40 + i;
    *count = total;
    return CKR_OK;
}

CK_RV GetSlotInfo(CK_SLOT_ID, CK_SLOT_INFO* info)
{
    // PKCS#11 text fields are padded with blanks and have no terminator, so just the 9 letters are
    // copied.
    std::memset(info->slotDescription, ' ', sizeof info->slotDescription);
    std::memcpy(info->slotDescription, "Fake slot", 9);
    std::memset(info->manufacturerID, ' ', sizeof info->manufacturerID);
    info->flags = CKF_TOKEN_PRESENT;
    return CKR_OK;
}

// The slot claims a token, so a caller gets as far as this error.
CK_RV GetTokenInfo(CK_SLOT_ID, CK_TOKEN_INFO*) { return CKR_DEVICE_REMOVED; }

// Functions not set here stay null and must not be called.
CK_FUNCTION_LIST g_list = [] {
    CK_FUNCTION_LIST list{};
    list.version = {2, 1};
    list.C_Initialize = Initialize;
    list.C_Finalize = Finalize;
    list.C_GetSlotList = GetSlotList;
    list.C_GetSlotInfo = GetSlotInfo;
    list.C_GetTokenInfo = GetTokenInfo;
    return list;
}();

} // namespace

extern "C" __attribute__((visibility("default"))) CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR list)
{
    *list = &g_list;
    return CKR_OK;
}
