// The help-desk challenge or response: a 64-bit value and its two text forms,
// each carrying the same 80 bits (the value, a 4-bit check and 12 bits of
// group parity; the layout is in unblock/README.md, which the help desk's
// generator follows).
#pragma once

#include "win/types.h"

#include <array>
#include <cstddef>
#include <string>

namespace unblock {

class CUnblockCode {
public:
    static constexpr std::size_t kValueLength = 8;
    static constexpr std::size_t kDecimalGroups = 5;
    static constexpr std::size_t kDecimalGroupLength = 5;
    static constexpr std::size_t kAlphanumericGroups = 4;
    static constexpr std::size_t kAlphanumericGroupLength = 4;

    // Results of the group checks.
    enum GroupCheck : int {
        gcValid = 0,
        gcTooShort = 1,
        gcInvalid = 2, // too long, a character the code does not allow, or a parity error
        gcBadIndex = 4,
    };

    // Empty and not valid. The alphabet is resource text 10011 when that has
    // at least 32 characters (its first 32, all different), else the
    // built-in one; the look-alikes and their replacements are the first and
    // last four characters of text 10013 when it has at least 8, else the
    // built-in pair.
    CUnblockCode();
    // A valid code of the 8 bytes.
    explicit CUnblockCode(const BYTE value[kValueLength]);
    CUnblockCode(const CUnblockCode& other);
    // Copies the value and its validity.
    CUnblockCode& operator=(const CUnblockCode& other);
    ~CUnblockCode();

    bool IsValid() const { return m_valid; }

    // Five groups of five digits, each a zero-padded 16-bit number, without
    // separators; empty for a code that is not valid.
    std::string ToDecimalText() const;
    // Sixteen symbols of the alphabet; empty for a code that is not valid.
    std::string ToAlphanumericText() const;
    // 25 digits whose groups and check hold; false (the code unchanged)
    // otherwise.
    bool FromDecimalText(const std::string& text);
    // 16 symbols (look-alikes read as their replacements) whose groups and
    // check hold; false (the code unchanged) otherwise.
    bool FromAlphanumericText(const std::string& text);
    // The 8 value bytes (zeros for a code that is not valid).
    void GetBytes(BYTE out[kValueLength]) const;

    // A group of the text forms checked on its own (index from 0).
    int CheckDecimalGroup(int index, const std::string& text) const;
    int CheckAlphanumericGroup(int index, const std::string& text) const;

    // The alphabet and look-alikes in use.
    const std::string& Alphabet() const { return m_alphabet; }
    const std::string& LookAlikes() const { return m_lookAlikes; }
    const std::string& Replacements() const { return m_replacements; }

private:
    // The symbol's number, or -1.
    int SymbolValue(char symbol) const;

    std::array<BYTE, kValueLength> m_value{};
    bool m_valid = false;
    std::string m_alphabet;
    std::string m_lookAlikes;
    std::string m_replacements;
};

} // namespace unblock
