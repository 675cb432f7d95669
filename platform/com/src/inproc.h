// In-process activation, for CoCreateInstance.
#pragma once

#include "win/inproc.h"

#include <filesystem>
#include <optional>

namespace com::detail {

// The library a class registers under InprocServer32, if any.
std::optional<std::filesystem::path> InprocServerOf(REFCLSID clsid);
// The library's factory creates the object.
HRESULT CreateInproc(const std::filesystem::path& file, REFCLSID clsid, IUnknown* outer, REFIID iid, void** object);

} // namespace com::detail
