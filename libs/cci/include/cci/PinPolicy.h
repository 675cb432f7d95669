// The rules a new PIN must meet, the card's limits on those rules, a PIN
// generator and the texts that describe the rules to a user.
#pragma once

#include "cci/RefCounted.h"

#include "scu/SecureArray.h"
#include "win/types.h"

#include <cstdint>
#include <string>
#include <vector>

namespace cci {

// Character classes of a PIN, as bits of a class mask.
enum PinCharacterClass : std::uint32_t {
    pcLower = 0x01,     // a-z
    pcUpper = 0x02,     // A-Z
    pcDigit = 0x04,     // 0-9
    pcOther = 0x08,     // other printable characters 0x20..0x7E
    pcControl = 0x10,   // 0x00..0x1F and 0x7F
    pcExtended = 0x20,  // 0x80..0xFF
    pcAll = 0x3F,
};

// The class of one PIN byte.
std::uint32_t CharacterClassOf(unsigned char c);

// Values of the count fields that are not numbers.
constexpr std::uint32_t kPinNotStated = static_cast<std::uint32_t>(-2); // no limit / not stated by the card
constexpr std::uint32_t kPinUnlimited = static_cast<std::uint32_t>(-1); // unblock limit: unlimited

// The largest values a card accepts in a policy.
struct CPinLimits {
    std::uint32_t MaxCount = 0;   // class minimums, unblock limit, repeat limit
    std::uint32_t MaxLength = 0;  // PIN length
    std::uint32_t MaxTries = 0;   // retry limit; kPinNotStated for no limit
    std::uint32_t MaxHistory = 0; // PIN history
};

// At least Minimum characters of the PIN belong to the classes of Classes.
struct CPinClassRequirement {
    std::uint32_t Classes = 0;
    std::uint32_t Minimum = 0;

    bool operator==(const CPinClassRequirement&) const = default;
};

using CPinClassRequirements = std::vector<CPinClassRequirement>;

class CPinPolicy : public CRefCounted {
public:
    ~CPinPolicy() override = default;

    // Fill the record from the card.
    virtual void Read() = 0;
    // Store the record on the card; formats that cannot raise ccReadOnly.
    virtual void Write() = 0;
    // One random character of the mask's classes, never the one returned last
    // in the process. A mask without any class bit raises ccInvalidArgument.
    virtual unsigned char RandomCharacter(std::uint32_t classes);
    // MaxLength characters: the required ones first, in requirement order,
    // then characters of the allowed classes.
    virtual scu::SecureBytes GeneratePin();

    bool Editable() const { return m_editable; }
    // The card's limits; ccReadOnly unless the policy is editable.
    const CPinLimits& Limits() const;
    std::uint8_t Flags() const { return m_flags; }
    bool ChangeAllowed() const { return m_changeAllowed; }
    std::uint32_t MaxTries() const { return m_maxTries; }
    std::uint32_t UnblockLimit() const { return m_unblockLimit; }
    std::uint32_t MinLength() const { return m_minLength; }
    std::uint32_t MaxLength() const { return m_maxLength; }
    std::uint32_t HistoryLength() const { return m_historyLength; }
    std::uint32_t AllowedClasses() const { return m_allowedClasses; }
    std::uint32_t MaxRepeat() const { return m_maxRepeat; }
    CPinClassRequirements ClassRequirements() const { return m_requirements; }
    // The same copy; ccReadOnly unless the policy is editable.
    CPinClassRequirements EditableClassRequirements() const;

    // Each setter raises ccReadOnly unless the policy is editable; nothing
    // reaches the card before Write.
    void SetFlags(std::uint8_t flags);
    void SetChangeAllowed(bool allowed);
    void SetMaxTries(std::uint32_t tries);
    void SetUnblockLimit(std::uint32_t limit);
    void SetMinLength(std::uint32_t length);
    void SetMaxLength(std::uint32_t length);
    void SetHistoryLength(std::uint32_t length);
    void SetAllowedClasses(std::uint32_t classes);
    void SetMaxRepeat(std::uint32_t repeat);
    // Replaces the requirements; Validate and the format's Write check them.
    void SetClassRequirements(CPinClassRequirements requirements);

    // The number of requirements; ccInvalidArgument when the policy is
    // inconsistent with itself or with the limits.
    std::size_t Validate() const;

    std::vector<std::string> DescribeA() const;
    std::vector<std::u16string> DescribeW() const;

protected:
    CPinPolicy() = default;

    // The record, filled by the format's Read.
    bool m_editable = false;
    CPinLimits m_limits;
    std::uint8_t m_flags = 0;
    bool m_changeAllowed = false;
    std::uint32_t m_maxTries = 0;
    std::uint32_t m_unblockLimit = 0;
    std::uint32_t m_minLength = 0;
    std::uint32_t m_maxLength = 0;
    std::uint32_t m_historyLength = 0;
    std::uint32_t m_allowedClasses = 0;
    CPinClassRequirements m_requirements;
    std::uint32_t m_maxRepeat = 0;

private:
    template <class Field>
    void Store(Field& field, Field value);
};

// The names of the classes of a mask, combined rows first.
std::vector<std::string> DescribeClassesA(std::uint32_t classes);
std::vector<std::u16string> DescribeClassesW(std::uint32_t classes);

} // namespace cci
