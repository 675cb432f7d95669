// The texts of the diagnostic information library, in the forms its callers
// parse: fields never hold "|", ",", ";" or ":", each of which becomes a blank.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace diaginfo {

// The text with every separator replaced by a blank.
std::string Field(std::string_view text);

// A file to check: its full path, or empty when it was not found.
struct FileEntry {
    std::string name;
    std::filesystem::path path;
    bool notBuilt = false; // a deliverable this suite does not make
};
// The paths joined by ","; a missing file is "<name> cannot find file", one
// the suite does not make "<name> is not part of this installation".
std::string FileList(const std::vector<FileEntry>& files);

struct Pair {
    std::string name;
    std::string data;
};

// Each name followed by one blank, joined by ",".
std::string ReaderNames(const std::vector<std::string>& readers);

// 22 fields per reader, in the order of the names: six device pairs, then
// five driver pairs; joined by "|".
struct ReaderInfo {
    std::array<Pair, 6> device;
    std::array<Pair, 5> driver;
};
std::string ReaderInfoText(const std::vector<ReaderInfo>& readers);

// Name and data records joined by ";". A product without a version is
// "<name>;Product Not Found;" followed by one empty field.
struct Product {
    std::string name;
    std::optional<std::string> version;
};
std::string SummaryText(const std::vector<Pair>& system, const std::vector<Product>& products);

// Seven single fields, then name and data pairs, joined by "|".
std::string ReaderStateText(const std::array<std::string, 7>& heading, const std::vector<Pair>& pairs);

// "3B 8F 80 01", upper-case hex bytes.
std::string HexBytes(const std::vector<std::uint8_t>& bytes);

} // namespace diaginfo
