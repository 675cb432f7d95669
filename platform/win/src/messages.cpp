/*
 * Turns numeric error codes into fixed English text by searching two constant tables.
 * SystemMessage reads the table of full sentences, which FormatMessageA and FormatMessageW draw
 * on; SmartCardErrorText reads the table of phrases meant to end a caller's sentence. The tables
 * are separate and neither function falls back on the other, so a PC/SC code passed to
 * SystemMessage gives null. Both tables are constants that nothing changes at run time, so threads
 * may search them at once without a lock and no call has to come first.
 */
#include "win/messages.h"

#include "win/errors.h"
#include "win/uuid.h"

#include <algorithm>
#include <array>
#include <iterator>

namespace win {
namespace {

// One row of either table. The struct does not say which style its text has, so a row must go into
// the table whose style it follows: kMessages holds sentences with a capital and a full stop,
// kSmartCardPhrases holds phrases without a full stop, since the caller adds it.
struct Message {
    // Compared as a whole 32-bit value. Win32 codes, HRESULTs and PC/SC codes share this one
    // field, which works because failure HRESULTs and PC/SC codes have the top bit set while the
    // Win32 codes are small numbers.
    DWORD code;
    // Points to a string literal, so a caller may keep the pointer but must not free it or write
    // through it. It must not be null in a row, because a null result means that the code has no
    // row. The text carries no line break: FormatMessageA and FormatMessageW add one when it is
    // wanted.
    const char* text;
};

// The search runs from the top and stops at the first match, so the order of rows is free, but a
// second row with the same code would never be reached. HRESULT constants are cast because HRESULT
// is signed and a negative constant may not be narrowed to DWORD inside braces: E_FAIL is
// -2147467259 as an HRESULT and 0x80004005 as a DWORD, with the same bits. Texts must be UTF-8,
// since FormatMessageW passes them through win::ToWide, and must need no inserts, since nothing
// fills them in.
constexpr Message kMessages[] = {
    {ERROR_SUCCESS, "The operation completed successfully."},
    {ERROR_INVALID_FUNCTION, "Incorrect function."},
    {ERROR_FILE_NOT_FOUND, "The system cannot find the file specified."},
    {ERROR_PATH_NOT_FOUND, "The system cannot find the path specified."},
    {ERROR_TOO_MANY_OPEN_FILES, "The system cannot open the file."},
    {ERROR_ACCESS_DENIED, "Access is denied."},
    {ERROR_INVALID_HANDLE, "The handle is invalid."},
    {ERROR_NOT_ENOUGH_MEMORY, "Not enough storage is available to process this command."},
    {ERROR_INVALID_DATA, "The data is invalid."},
    {ERROR_OUTOFMEMORY, "Not enough storage is available to complete this operation."},
    {ERROR_WRITE_PROTECT, "The media is write protected."},
    {ERROR_NOT_READY, "The device is not ready."},
    {ERROR_SHARING_VIOLATION, "The process cannot access the file because it is being used by another process."},
    {ERROR_LOCK_VIOLATION, "The process cannot access the file because another process has locked a portion of the file."},
    {ERROR_HANDLE_EOF, "Reached the end of the file."},
    {ERROR_NOT_SUPPORTED, "The request is not supported."},
    {ERROR_FILE_EXISTS, "The file exists."},
    {ERROR_INVALID_PARAMETER, "The parameter is incorrect."},
    {ERROR_BROKEN_PIPE, "The pipe has been ended."},
    {ERROR_DISK_FULL, "There is not enough space on the disk."},
    {ERROR_CALL_NOT_IMPLEMENTED, "This function is not supported on this system."},
    {ERROR_INSUFFICIENT_BUFFER, "The data area passed to a system call is too small."},
    {ERROR_INVALID_NAME, "The filename, directory name, or volume label syntax is incorrect."},
    {ERROR_MOD_NOT_FOUND, "The specified module could not be found."},
    {ERROR_PROC_NOT_FOUND, "The specified procedure could not be found."},
    {ERROR_BAD_PATHNAME, "The specified path is invalid."},
    {ERROR_BUSY, "The requested resource is in use."},
    {ERROR_ALREADY_EXISTS, "Cannot create a file when that file already exists."},
    {ERROR_MORE_DATA, "More data is available."},
    {ERROR_INVALID_ADDRESS, "Attempt to access invalid address."},
    {ERROR_NO_MORE_ITEMS, "No more data is available."},
    {ERROR_INVALID_FLAGS, "Invalid flags."},
    {ERROR_NO_TOKEN, "An attempt was made to reference a token that does not exist."},
    {ERROR_BADDB, "The configuration registry database is corrupt."},
    {ERROR_BADKEY, "The configuration registry key is invalid."},
    {ERROR_CANTOPEN, "The configuration registry key could not be opened."},
    {ERROR_CANTREAD, "The configuration registry key could not be read."},
    {ERROR_CANTWRITE, "The configuration registry key could not be written."},
    {ERROR_REGISTRY_CORRUPT, "The registry is corrupted."},
    {ERROR_KEY_DELETED, "Illegal operation attempted on a registry key that has been marked for deletion."},
    {ERROR_INVALID_SERVICE_CONTROL, "The requested control is not valid for this service."},
    {ERROR_SERVICE_ALREADY_RUNNING, "An instance of the service is already running."},
    {ERROR_SERVICE_DISABLED, "The service cannot be started, either because it is disabled or because it has no enabled devices associated with it."},
    {ERROR_SERVICE_DOES_NOT_EXIST, "The specified service does not exist as an installed service."},
    {ERROR_SERVICE_NOT_ACTIVE, "The service has not been started."},
    {ERROR_SERVICE_EXISTS, "The specified service already exists."},
    {ERROR_DEVICE_NOT_CONNECTED, "The device is not connected."},
    {ERROR_NOT_FOUND, "Element not found."},
    {ERROR_CANCELLED, "The operation was canceled by the user."},
    {ERROR_INVALID_WINDOW_HANDLE, "Invalid window handle."},
    {ERROR_RESOURCE_TYPE_NOT_FOUND, "The specified resource type cannot be found in the image file."},
    {ERROR_RESOURCE_NAME_NOT_FOUND, "The specified resource name cannot be found in the image file."},
    {ERROR_NOT_ENOUGH_QUOTA, "Not enough quota is available to process this command."},
    {ERROR_TIMEOUT, "This operation returned because the timeout period expired."},
    {ERROR_INVALID_DATATYPE, "The specified datatype is invalid."},
    {static_cast<DWORD>(RPC_S_UUID_NO_ADDRESS), "No network address is available to use to construct a universal unique identifier (UUID)."},
    {static_cast<DWORD>(RPC_S_UUID_LOCAL_ONLY), "A UUID that is valid only on this computer has been allocated."},
    {static_cast<DWORD>(E_NOTIMPL), "Not implemented."},
    {static_cast<DWORD>(E_NOINTERFACE), "No such interface supported."},
    {static_cast<DWORD>(E_POINTER), "Invalid pointer."},
    {static_cast<DWORD>(E_ABORT), "Operation aborted."},
    {static_cast<DWORD>(E_FAIL), "Unspecified error."},
    {static_cast<DWORD>(E_UNEXPECTED), "Catastrophic failure."},
    {static_cast<DWORD>(E_ACCESSDENIED), "Access is denied."},
    {static_cast<DWORD>(E_HANDLE), "The handle is invalid."},
    {static_cast<DWORD>(E_OUTOFMEMORY), "Not enough storage is available to complete this operation."},
    {static_cast<DWORD>(E_INVALIDARG), "The parameter is incorrect."},
    {static_cast<DWORD>(HRESULT_SERVICE_DOES_NOT_EXIST), "The specified service does not exist as an installed service."},
    {static_cast<DWORD>(NTE_BAD_UID), "Bad UID."},
    {static_cast<DWORD>(NTE_BAD_HASH), "Bad Hash."},
    {static_cast<DWORD>(NTE_BAD_KEY), "Bad Key."},
    {static_cast<DWORD>(NTE_BAD_VER), "Bad Version of provider."},
    {static_cast<DWORD>(NTE_BAD_HASH_STATE), "Hash not valid for use in specified state."},
    {static_cast<DWORD>(NTE_BAD_LEN), "Bad Length."},
    {static_cast<DWORD>(NTE_BAD_DATA), "Bad Data."},
    {static_cast<DWORD>(NTE_BAD_SIGNATURE), "Invalid Signature."},
    {static_cast<DWORD>(NTE_BAD_ALGID), "Invalid algorithm specified."},
    {static_cast<DWORD>(NTE_BAD_FLAGS), "Invalid flags specified."},
    {static_cast<DWORD>(NTE_BAD_TYPE), "Invalid type specified."},
    {static_cast<DWORD>(NTE_BAD_KEY_STATE), "Key not valid for use in specified state."},
    {static_cast<DWORD>(NTE_NO_KEY), "Key does not exist."},
    {static_cast<DWORD>(NTE_NO_MEMORY), "Insufficient memory available for the operation."},
    {static_cast<DWORD>(NTE_EXISTS), "Object already exists."},
    {static_cast<DWORD>(NTE_PERM), "Access denied."},
    {static_cast<DWORD>(NTE_NOT_FOUND), "Object was not found."},
    {static_cast<DWORD>(NTE_BAD_PROV_TYPE), "Invalid provider type specified."},
    {static_cast<DWORD>(NTE_BAD_KEYSET), "Keyset does not exist."},
    {static_cast<DWORD>(NTE_PROV_TYPE_NOT_DEF), "Provider type not defined."},
    {static_cast<DWORD>(NTE_PROV_TYPE_ENTRY_BAD), "The entry for the provider type is not valid."},
    {static_cast<DWORD>(NTE_KEYSET_NOT_DEF), "The keyset is not defined."},
    {static_cast<DWORD>(NTE_KEYSET_ENTRY_BAD), "The entry for the keyset is not valid."},
    {static_cast<DWORD>(NTE_PROV_TYPE_NO_MATCH), "The provider type does not match the registered one."},
    {static_cast<DWORD>(NTE_SIGNATURE_FILE_BAD), "The provider's signature file is not valid."},
    {static_cast<DWORD>(NTE_PROVIDER_DLL_FAIL), "The provider library could not be loaded or started."},
    {static_cast<DWORD>(NTE_PROV_DLL_NOT_FOUND), "The provider library was not found."},
    {static_cast<DWORD>(NTE_BAD_KEYSET_PARAM), "The keyset parameter is not valid."},
    {static_cast<DWORD>(NTE_FAIL), "An internal error occurred."},
    {static_cast<DWORD>(CRYPT_E_NOT_FOUND), "Cannot find object or property."},
    {static_cast<DWORD>(CRYPT_E_EXISTS), "The object or property already exists."},
    {static_cast<DWORD>(CRYPT_E_ASN1_BADTAG), "ASN1 bad tag value met."},
};

// The PC/SC codes in words that end a sentence of the caller's.
constexpr Message kSmartCardPhrases[] = {
    {SCARD_E_CANCELLED, "the action was cancelled"},
    {SCARD_E_UNKNOWN_READER, "the reader named is not connected"},
    {0x8010000Au, "the card did not answer in time"},
    {0x8010000Bu, "another program is using the card"},
    {SCARD_E_NO_SMARTCARD, "no smart card is in a reader"},
    {SCARD_E_UNKNOWN_CARD, "the card in the reader is not one this software knows"},
    {0x80100017u, "the reader cannot be used now"},
    {SCARD_E_DUPLICATE_READER, "more than one smart card is present; remove all but one"},
    {0x8010001Cu, "the card cannot be used with this software"},
    {0x8010001Du, "the smart-card service (pcscd) is not running"},
    {SCARD_E_INVALID_CHV, "the PIN is not a valid PIN"},
    {0x8010002Eu, "no card reader is connected"},
    {0x80100066u, "the card does not answer"},
    {0x80100067u, "the card has no power"},
    {0x80100068u, "the card was reset"},
    {SCARD_E_WRITE_TOO_MANY, "the card has no room left for what was to be written"},
    {SCARD_W_REMOVED_CARD, "the card was removed"},
    {SCARD_W_WRONG_CHV, "the PIN is wrong"},
    {SCARD_W_CHV_BLOCKED, "the PIN is blocked after too many wrong entries"},
    {SCARD_W_CANCELLED_BY_USER, "the PIN entry was cancelled, or no PIN could be asked for"},
};

} // namespace

// Keeps apart codes that sound alike, so callers should pass the code on unchanged: a PIN that is
// not valid as a PIN, a wrong PIN and a blocked PIN each have their own phrase, and so have a
// cancelled action and a cancelled PIN entry.
const char* SmartCardErrorText(DWORD code)
{
    // A linear search is enough for a table this short, and it asks for no sorted order when a row
    // is added.
    auto it = std::find_if(std::begin(kSmartCardPhrases), std::end(kSmartCardPhrases),
                           [code](const Message& m) { return m.code == code; });
    // The end pointer lies past the last row and must not be read, so it is tested before text is
    // taken. Callers have to test for null in turn before they build a sentence or a std::string
    // from the result.
    return it == std::end(kSmartCardPhrases) ? nullptr : it->text;
}

// Looks for the exact code and does not unwrap an HRESULT made from a Win32 code.
// ERROR_FILE_NOT_FOUND is 2 and has a row, but HRESULT_FROM_WIN32 turns it into 0x80070002, which
// has none and gives null. That is why E_ACCESSDENIED, the wrapped form of ERROR_ACCESS_DENIED,
// needs a row of its own. Code 0 has a row as well, so success gives a text and not null.
const char* SystemMessage(DWORD code)
{
    auto it = std::find_if(std::begin(kMessages), std::end(kMessages),
                           [code](const Message& m) { return m.code == code; });
    // Lookup in the FormatMessage code relies on this null to report ERROR_MR_MID_NOT_FOUND.
    return it == std::end(kMessages) ? nullptr : it->text;
}

} // namespace win
