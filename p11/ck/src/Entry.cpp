// The entry points of the module. Every call but C_GetFunctionList runs
// under the module's lock while the middleware counts as busy; nothing that
// is raised inside passes the boundary.
#include "Cryptoki.h"
#include "Error.h"
#include "Module.h"

#include "p11/ActivityEvents.h"

#include <algorithm>
#include <mutex>
#include <new>
#include <vector>

namespace {

using p11::CError;
using p11::CModule;

// Runs a body with the locked module and turns whatever it throws into a return code. It is
// noexcept because the callers come through a C interface, which cannot carry C++ exceptions.
template <class Body>
CK_RV Guarded(Body&& body) noexcept
{
    try {
        // Declared before the lock guard and so destroyed after it: the time spent waiting for the
        // lock counts as busy too. Both the instance and the lock are obtained inside the try
        // block, so a failure there also ends as a return code.
        CMiddlewareEvent busy;
        CModule& module = CModule::Instance();
        std::lock_guard guard(module.Lock());
        return body(module);
    } catch (const CError& e) {
        // Errors raised on purpose carry their own PKCS#11 code. The handlers below cover the
        // rest, from exhausted memory to exceptions of unknown type.
        return e.Rv();
    } catch (const std::bad_alloc&) {
        return CKR_HOST_MEMORY;
    } catch (...) {
        return CKR_GENERAL_ERROR;
    }
}

// The entries the module does not implement.
template <class Function>
struct Unsupported;

// Takes the parameter list apart from the function pointer type, so Call gets exactly the
// signature its table slot needs. Unsupported<CK_C_Login>::Call, for example, accepts the
// arguments of C_Login and ignores them.
template <class... Args>
struct Unsupported<CK_RV (*)(Args...)> {
    static CK_RV Call(Args...)
    {
        return Guarded([](CModule& module) {
            // Comes first so that a caller who has not initialised the module learns that, rather
            // than that the function is unsupported.
            module.RequireInitialized();
            return CKR_FUNCTION_NOT_SUPPORTED;
        });
    }
};

// The count is always set to the full number; the array is filled only when it holds them all.
CK_RV CopyOut(const std::vector<CK_SLOT_ID>& ids, CK_SLOT_ID_PTR out, CK_ULONG& count)
{
    // The capacity has to be saved before count is overwritten. With room for 2 and 3 ids, count
    // becomes 3, the result is CKR_BUFFER_TOO_SMALL and the array stays untouched.
    const CK_ULONG capacity = count;
    count = ids.size();
    // A null array is a size query and succeeds whatever count held on entry.
    if (!out)
        return CKR_OK;
    if (capacity < ids.size())
        return CKR_BUFFER_TOO_SMALL;
    std::copy(ids.begin(), ids.end(), out);
    return CKR_OK;
}

} // namespace

extern "C" {

CK_RV C_Initialize(CK_VOID_PTR pInitArgs)
{
    return Guarded([&](CModule& module) {
        module.Initialize(static_cast<const CK_C_INITIALIZE_ARGS*>(pInitArgs));
        return CKR_OK;
    });
}

CK_RV C_Finalize(CK_VOID_PTR pReserved)
{
    return Guarded([&](CModule& module) {
        // PKCS#11 reserves this argument and requires it to be null. The check precedes Finalize,
        // so a refused call leaves the module running.
        if (pReserved)
            return CKR_ARGUMENTS_BAD;
        module.Finalize();
        return CKR_OK;
    });
}

CK_RV C_GetSlotList(CK_BBOOL tokenPresent, CK_SLOT_ID_PTR pSlotList, CK_ULONG_PTR pulCount)
{
    return Guarded([&](CModule& module) {
        module.RequireInitialized();
        // CopyOut takes the count by reference, so the pointer must be checked before it is
        // dereferenced below.
        if (!pulCount)
            return CKR_ARGUMENTS_BAD;
        std::vector<CK_SLOT_ID> ids;
        // The ids are gathered anew on each call, for the size query as well. If a card is
        // inserted between the two calls, the second can still return CKR_BUFFER_TOO_SMALL, and
        // the caller has to repeat with the new count.
        for (const auto& slot : module.Slots()) {
            if (!tokenPresent || slot.HasToken())
                ids.push_back(slot.Id());
        }
        return CopyOut(ids, pSlotList, *pulCount);
    });
}

CK_RV C_GetSlotInfo(CK_SLOT_ID slotID, CK_SLOT_INFO_PTR pInfo)
{
    return Guarded([&](CModule& module) {
        module.RequireInitialized();
        if (!pInfo)
            return CKR_ARGUMENTS_BAD;
        // Slot yields a reference and there is no check of the id here, so an unknown slot has to
        // surface as an exception, which Guarded converts.
        module.Slot(slotID).GetSlotInfo(*pInfo);
        return CKR_OK;
    });
}

CK_RV C_GetTokenInfo(CK_SLOT_ID slotID, CK_TOKEN_INFO_PTR pInfo)
{
    return Guarded([&](CModule& module) {
        module.RequireInitialized();
        if (!pInfo)
            return CKR_ARGUMENTS_BAD;
        // Follows the same path as C_GetSlotInfo. Whether the slot holds a token is not tested
        // here, unlike in C_GetSlotList.
        module.Slot(slotID).GetTokenInfo(*pInfo);
        return CKR_OK;
    });
}

// Declared ahead because the two need each other: the table below holds this function's address,
// and the function returns the table's.
CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR ppFunctionList);

} // extern "C"

namespace {

// Version 2.1, every entry in the standard order.
CK_FUNCTION_LIST g_functionList = {
    .version = {2, 1},
    .C_Initialize = C_Initialize,
    .C_Finalize = C_Finalize,
    .C_GetInfo = Unsupported<CK_C_GetInfo>::Call,
    .C_GetFunctionList = C_GetFunctionList,
    .C_GetSlotList = C_GetSlotList,
    .C_GetSlotInfo = C_GetSlotInfo,
    .C_GetTokenInfo = C_GetTokenInfo,
    .C_GetMechanismList = Unsupported<CK_C_GetMechanismList>::Call,
    .C_GetMechanismInfo = Unsupported<CK_C_GetMechanismInfo>::Call,
    .C_InitToken = Unsupported<CK_C_InitToken>::Call,
    .C_InitPIN = Unsupported<CK_C_InitPIN>::Call,
    .C_SetPIN = Unsupported<CK_C_SetPIN>::Call,
    .C_OpenSession = Unsupported<CK_C_OpenSession>::Call,
    .C_CloseSession = Unsupported<CK_C_CloseSession>::Call,
    .C_CloseAllSessions = Unsupported<CK_C_CloseAllSessions>::Call,
    .C_GetSessionInfo = Unsupported<CK_C_GetSessionInfo>::Call,
    .C_GetOperationState = Unsupported<CK_C_GetOperationState>::Call,
    .C_SetOperationState = Unsupported<CK_C_SetOperationState>::Call,
    .C_Login = Unsupported<CK_C_Login>::Call,
    .C_Logout = Unsupported<CK_C_Logout>::Call,
    .C_CreateObject = Unsupported<CK_C_CreateObject>::Call,
    .C_CopyObject = Unsupported<CK_C_CopyObject>::Call,
    .C_DestroyObject = Unsupported<CK_C_DestroyObject>::Call,
    .C_GetObjectSize = Unsupported<CK_C_GetObjectSize>::Call,
    .C_GetAttributeValue = Unsupported<CK_C_GetAttributeValue>::Call,
    .C_SetAttributeValue = Unsupported<CK_C_SetAttributeValue>::Call,
    .C_FindObjectsInit = Unsupported<CK_C_FindObjectsInit>::Call,
    .C_FindObjects = Unsupported<CK_C_FindObjects>::Call,
    .C_FindObjectsFinal = Unsupported<CK_C_FindObjectsFinal>::Call,
    .C_EncryptInit = Unsupported<CK_C_EncryptInit>::Call,
    .C_Encrypt = Unsupported<CK_C_Encrypt>::Call,
    .C_EncryptUpdate = Unsupported<CK_C_EncryptUpdate>::Call,
    .C_EncryptFinal = Unsupported<CK_C_EncryptFinal>::Call,
    .C_DecryptInit = Unsupported<CK_C_DecryptInit>::Call,
    .C_Decrypt = Unsupported<CK_C_Decrypt>::Call,
    .C_DecryptUpdate = Unsupported<CK_C_DecryptUpdate>::Call,
    .C_DecryptFinal = Unsupported<CK_C_DecryptFinal>::Call,
    .C_DigestInit = Unsupported<CK_C_DigestInit>::Call,
    .C_Digest = Unsupported<CK_C_Digest>::Call,
    .C_DigestUpdate = Unsupported<CK_C_DigestUpdate>::Call,
    .C_DigestKey = Unsupported<CK_C_DigestKey>::Call,
    .C_DigestFinal = Unsupported<CK_C_DigestFinal>::Call,
    .C_SignInit = Unsupported<CK_C_SignInit>::Call,
    .C_Sign = Unsupported<CK_C_Sign>::Call,
    .C_SignUpdate = Unsupported<CK_C_SignUpdate>::Call,
    .C_SignFinal = Unsupported<CK_C_SignFinal>::Call,
    .C_SignRecoverInit = Unsupported<CK_C_SignRecoverInit>::Call,
    .C_SignRecover = Unsupported<CK_C_SignRecover>::Call,
    .C_VerifyInit = Unsupported<CK_C_VerifyInit>::Call,
    .C_Verify = Unsupported<CK_C_Verify>::Call,
    .C_VerifyUpdate = Unsupported<CK_C_VerifyUpdate>::Call,
    .C_VerifyFinal = Unsupported<CK_C_VerifyFinal>::Call,
    .C_VerifyRecoverInit = Unsupported<CK_C_VerifyRecoverInit>::Call,
    .C_VerifyRecover = Unsupported<CK_C_VerifyRecover>::Call,
    .C_DigestEncryptUpdate = Unsupported<CK_C_DigestEncryptUpdate>::Call,
    .C_DecryptDigestUpdate = Unsupported<CK_C_DecryptDigestUpdate>::Call,
    .C_SignEncryptUpdate = Unsupported<CK_C_SignEncryptUpdate>::Call,
    .C_DecryptVerifyUpdate = Unsupported<CK_C_DecryptVerifyUpdate>::Call,
    .C_GenerateKey = Unsupported<CK_C_GenerateKey>::Call,
    .C_GenerateKeyPair = Unsupported<CK_C_GenerateKeyPair>::Call,
    .C_WrapKey = Unsupported<CK_C_WrapKey>::Call,
    .C_UnwrapKey = Unsupported<CK_C_UnwrapKey>::Call,
    .C_DeriveKey = Unsupported<CK_C_DeriveKey>::Call,
    .C_SeedRandom = Unsupported<CK_C_SeedRandom>::Call,
    .C_GenerateRandom = Unsupported<CK_C_GenerateRandom>::Call,
    .C_GetFunctionStatus = Unsupported<CK_C_GetFunctionStatus>::Call,
    .C_CancelFunction = Unsupported<CK_C_CancelFunction>::Call,
    .C_WaitForSlotEvent = Unsupported<CK_C_WaitForSlotEvent>::Call,
};

} // namespace

// Needs neither the module instance nor its lock, as it only hands out the address of a static
// table. Callers can therefore use it before C_Initialize, which they usually reach through this
// very table. They receive the module's own table, not a copy, and must not free it.
extern "C" CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR ppFunctionList)
{
    if (!ppFunctionList)
        return CKR_ARGUMENTS_BAD;
    *ppFunctionList = &g_functionList;
    return CKR_OK;
}
