// Value data as the A and W calls hand it in and out.
//
// String values (REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ) are kept as UTF-16LE,
// each string zero-terminated and a REG_MULTI_SZ list closed by one more zero.
// Data handed in is cut at its first terminator (the list at its first empty
// string), a zero unit that UTF-8 spells in a longer form included, so strings
// always read back terminated, and as the stored text gives them back. The A
// calls see the same strings in UTF-8. Other types keep their bytes as they are.
#pragma once

#include "Tree.h"

#include <string>
#include <vector>

namespace videvov::registry {

bool IsStringType(DWORD type);

// The stored data of a value from the UTF-8 strings it holds, and back.
Bytes StringData(DWORD type, const std::vector<std::string>& strings);
std::vector<std::string> StringsOf(const Value& value);

// The stored data for what a call of the form of `CharT` hands in.
template <class CharT> Bytes DataIn(DWORD type, const BYTE* data, DWORD size);
template <> Bytes DataIn<char>(DWORD type, const BYTE* data, DWORD size);
template <> Bytes DataIn<WCHAR>(DWORD type, const BYTE* data, DWORD size);

// The data a call of the form of `CharT` hands out.
template <class CharT> Bytes DataOut(const Value& value);
template <> Bytes DataOut<char>(const Value& value);
template <> Bytes DataOut<WCHAR>(const Value& value);

} // namespace videvov::registry
