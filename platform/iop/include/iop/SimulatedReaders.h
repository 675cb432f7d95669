// The simulated readers: each names a card image, configured in
// $VIDEVOV_ROOT/iop/readers.conf, one "<reader name> = <image file>" a line
// ('#' starts a comment; a relative image path is taken from that folder).
// With no such file there are no simulated readers.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace iop {

class CSimulatedReaders {
public:
    static std::filesystem::path ConfigFile();

    // The configured readers, in file order. A malformed file raises
    // iop::Exception (ccReaderConfiguration) naming it.
    static std::vector<std::pair<std::string, std::filesystem::path>> List();
    static std::optional<std::filesystem::path> ImageOf(const std::string& reader);

    // Adds a reader with its card image, or points an existing one at it.
    static void Add(const std::string& reader, const std::filesystem::path& image);

    // Card removal and insertion; both move the reader's marker type 3.
    static void RemoveCard(const std::string& reader);
    static void InsertCard(const std::string& reader);
    // Inserts another card: the reader now plays this image.
    static void InsertCard(const std::string& reader, const std::filesystem::path& image);
    static bool IsCardPresent(const std::string& reader);
};

} // namespace iop
