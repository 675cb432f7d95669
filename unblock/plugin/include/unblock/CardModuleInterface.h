// The card-module plug-in's exports (vrlCmPC), as the unblock dialog and the
// console look them up by name. Results are HRESULT-style: 0 success, E_FAIL
// when the card or the card library fails, E_HANDLE for a handle that is not
// a live session, E_POINTER for a missing argument, and the codes named below.
#pragma once

#include "win/module.h"
#include "win/types.h"

#include <string>
#include <vector>

namespace unblock {

// The plug-in's own results besides 0, E_FAIL, E_HANDLE and E_POINTER.
constexpr HRESULT kInsufficientBuffer = 122; // GetChallenge: *length below 8
constexpr HRESULT kResponseRejected = 13;    // Unblock: the card refused the response
constexpr HRESULT kNewPinRejected = static_cast<HRESULT>(0x8010002Au); // SCARD_E_INVALID_CHV
constexpr DWORD kChallengeLength = 8;

// Opens the card in the reader and a session on it; *session gets its handle.
using ConnectAFunction = HRESULT (*)(const char* readerName, HANDLE* session);
// The same for a UTF-16 reader name.
using ConnectWFunction = HRESULT (*)(const WCHAR* readerName, HANDLE* session);
// Ends the session and frees it.
using DisconnectFunction = HRESULT (*)(HANDLE session);
// A null buffer: *length := 8, 0. *length below 8: *length := 8, 122.
// Otherwise the card's 8-byte challenge, *length := 8.
using GetChallengeFunction = HRESULT (*)(HANDLE session, BYTE* buffer, DWORD* length);
// Whether the user PIN is blocked (no tries left).
using IsBlockedFunction = HRESULT (*)(HANDLE session, BOOL* blocked);
// Whether the card holds the key of the help-desk unblock.
using IsUnblockableFunction = HRESULT (*)(HANDLE session, BOOL* unblockable);
// Whether the PIN (Latin-1 text) meets the user PIN's policy: its length,
// allowed classes, class minimums and repeat limit (the card alone knows
// the history).
using MatchPinPolicyFunction = HRESULT (*)(HANDLE session, const char* pin, BOOL* matches);
// The texts that describe the user PIN's policy, replacing the contents of
// the caller's list.
using PinPolicyDescriptionAFunction = HRESULT (*)(HANDLE session, std::vector<std::string>* lines);
using PinPolicyDescriptionWFunction = HRESULT (*)(HANDLE session, std::vector<std::u16string>* lines);
// Reads 8 response bytes (length is not used), authenticates with them and
// sets the new PIN (Latin-1 text): 0, 13 when the card refuses the response,
// SCARD_E_INVALID_CHV when it refuses the new PIN, E_FAIL otherwise.
using UnblockFunction = HRESULT (*)(HANDLE session, const BYTE* response, DWORD length, const char* newPin);

// The export names in the order a card module record looks them up.
constexpr const char* kConnectA = "ConnectA";
constexpr const char* kConnectW = "ConnectW";
constexpr const char* kDisconnect = "Disconnect";
constexpr const char* kGetChallenge = "GetChallenge";
constexpr const char* kIsBlocked = "IsBlocked";
constexpr const char* kIsUnblockable = "IsUnblockable";
constexpr const char* kMatchPinPolicy = "MatchPinPolicy";
constexpr const char* kUnblock = "Unblock";
constexpr const char* kPinPolicyDescriptionA = "PinPolicyDescriptionA";
constexpr const char* kPinPolicyDescriptionW = "PinPolicyDescriptionW";

} // namespace unblock
