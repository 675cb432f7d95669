/*
 * Joins lists of files, readers and products into single strings for callers that split them again
 * by position. Values pass through Field before they are joined, so a separator inside a value
 * cannot shift the fields after it. The functions share no state, and an empty list adds no text.
 */
#include "Texts.h"

#include <cstdio>

namespace diaginfo {

// Replaces byte for byte, so the length stays the same and UTF-8 text is unharmed, the separators
// being ASCII.
std::string Field(std::string_view text)
{
    std::string field(text);
    for (char& c : field)
        if (c == '|' || c == ',' || c == ';' || c == ':')
            c = ' ';
    return field;
}

std::string FileList(const std::vector<FileEntry>& files)
{
    std::string text;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (i)
            text += ',';
        // A path decides first; notBuilt matters only when the path is empty.
        if (!files[i].path.empty())
            text += Field(files[i].path.string());
        else
            text += Field(files[i].name) + (files[i].notBuilt ? " is not part of this installation" : " cannot find file");
    }
    return text;
}

std::string ReaderNames(const std::vector<std::string>& readers)
{
    std::string text;
    for (std::size_t i = 0; i < readers.size(); ++i) {
        if (i)
            text += ',';
        // The blank is added after Field and also follows the last name: A and B give "A ,B ".
        text += Field(readers[i]) + ' ';
    }
    return text;
}

std::string ReaderInfoText(const std::vector<ReaderInfo>& readers)
{
    std::string text;
    // A flag rather than a test for empty text, because an empty first field must still be
    // followed by its separator.
    bool first = true;
    auto add = [&](const std::string& field) {
        if (!first)
            text += '|';
        first = false;
        text += Field(field);
    };
    for (const auto& reader : readers) {
        for (const auto& pair : reader.device) {
            add(pair.name);
            add(pair.data);
        }
        for (const auto& pair : reader.driver) {
            add(pair.name);
            add(pair.data);
        }
    }
    return text;
}

std::string SummaryText(const std::vector<Pair>& system, const std::vector<Product>& products)
{
    std::vector<std::string> fields;
    for (const auto& pair : system) {
        fields.push_back(pair.name);
        fields.push_back(pair.data);
    }
    for (const auto& product : products) {
        fields.push_back(product.name);
        if (product.version) {
            fields.push_back(*product.version);
        } else {
            fields.push_back("Product Not Found");
            // A missing product takes three fields where a found one takes two. A last product P
            // without a version therefore ends the text as "P;Product Not Found;".
            fields.push_back({});
        }
    }
    std::string text;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i)
            text += ';';
        text += Field(fields[i]);
    }
    return text;
}

// Empty headings keep their place, so the pairs start at the eighth field; two pairs make 11
// fields.
std::string ReaderStateText(const std::array<std::string, 7>& heading, const std::vector<Pair>& pairs)
{
    std::string text;
    for (std::size_t i = 0; i < heading.size(); ++i) {
        if (i)
            text += '|';
        text += Field(heading[i]);
    }
    for (const auto& pair : pairs)
        text += '|' + Field(pair.name) + '|' + Field(pair.data);
    return text;
}

std::string HexBytes(const std::vector<std::uint8_t>& bytes)
{
    std::string text;
    // Room for a blank, two digits and the closing NUL.
    char byte[4];
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(byte, sizeof byte, i ? " %02X" : "%02X", bytes[i]);
        text += byte;
    }
    return text;
}

} // namespace diaginfo
