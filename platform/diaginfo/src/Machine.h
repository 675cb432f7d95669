// What the information library finds on this machine: the suite's files,
// pcsc-lite's files and readers, the system, the products and the states of
// the PIN-cache service and the resource manager.
#pragma once

#include "Texts.h"

#include <filesystem>
#include <string>
#include <vector>

namespace diaginfo {

// The suite's deliverables, looked for in the folders given (in that order).
std::vector<FileEntry> MiddlewareFiles(const std::vector<std::filesystem::path>& folders);
// libpcsclite.so.1 as the loader finds it, pcscd, and the reader drivers.
std::vector<FileEntry> BaseComponentFiles();

std::vector<std::string> ReaderNameList();
std::vector<ReaderInfo> ReaderInfos();

// The system's name and the products with their versions (the suite's from
// the first of its files in folders that carries a version block).
std::string Summary(const std::vector<std::filesystem::path>& folders);

// The PIN-cache service's record.
std::string CamState();
// Whether pcscd answers, and its readers.
std::string ScrmState();
std::string ScrmReaderInfo();

// The name of the PIN-cache service.
constexpr const char* kPinCacheService = "vrlCCam";

} // namespace diaginfo
