/*
 * Translates a PIN policy between the card's byte form and the fields of CPinPolicy. Decode fills
 * the fields, takes the card's limits from the same form and makes the policy editable;
 * CheckedForm validates the edited fields and returns the bytes made by Encode. Decode has to come
 * first, because it sets the limits and the try count that CheckedForm compares with.
 */
#include "cci/PinPolicyForm.h"

#include "cci/Errors.h"

#include <algorithm>

namespace cci {
namespace {

enum FormByte : std::size_t {
    fbFlags = 0,
    fbUnblockLimit = 2,
    fbMinLength = 3,
    fbMaxLength = 4,
    fbHistoryLength = 5,
    fbAllowedClasses = 6,
    // Masks and minima are parallel arrays of eight bytes, 7 to 14 and 15 to 22; entry i of one
    // belongs to entry i of the other.
    fbMasks = 7,
    fbMinima = 15,
    fbMaxRepeat = 23,
    fbMaxTries = 29,
    fbCardMaxLength = 30,
    fbCardHistory = 31,
};

constexpr std::uint8_t kChangeAllowed = 0x01;
constexpr std::uint8_t kUnblockLimitPresent = 0x02;
constexpr std::uint8_t kWritten = 0x04;
constexpr std::uint8_t kUnlimited = 0xFF;
constexpr std::uint32_t kCardMaxCount = 126;

} // namespace

CPinForm ToPinForm(const unsigned char* bytes, std::size_t length)
{
    CPinForm form;
    // The copy below reads form.size() bytes whatever the length says, so a shorter input has to
    // be refused first.
    if (length != form.size())
        throw Exception(ccBadLength);
    std::copy_n(bytes, form.size(), form.begin());
    return form;
}

void CFormPinPolicy::Decode(const CPinForm& form)
{
    m_flags = form[fbFlags];
    m_changeAllowed = (form[fbFlags] & kChangeAllowed) != 0;
    // Stays 0 when the flag is unset, whatever the limit byte holds.
    m_unblockLimit = 0;
    if (form[fbFlags] & kUnblockLimitPresent)
        m_unblockLimit = form[fbUnblockLimit] == kUnlimited ? kPinUnlimited : form[fbUnblockLimit];
    m_minLength = form[fbMinLength];
    m_maxLength = form[fbMaxLength];
    m_historyLength = form[fbHistoryLength];
    m_allowedClasses = form[fbAllowedClasses];
    m_requirements.clear();
    // An entry counts only if its mask and minimum are both nonzero. Gaps close: entries 0 and 2
    // read here are written back by Encode as 0 and 1.
    for (std::size_t i = 0; i < kMaxRequirements; ++i)
        if (form[fbMasks + i] && form[fbMinima + i])
            m_requirements.push_back({form[fbMasks + i], form[fbMinima + i]});
    m_maxRepeat = form[fbMaxRepeat];
    m_maxTries = m_maxTriesRead = form[fbMaxTries];
    m_limits = CPinLimits{kCardMaxCount, form[fbCardMaxLength], kPinNotStated, form[fbCardHistory]};
    m_editable = true;
}

CPinForm CFormPinPolicy::Encode() const
{
    // Starting from zeros makes Decode skip the unused entries. The try count and the card's
    // limits in bytes 29 to 31 are not filled in.
    CPinForm form{};
    form[fbFlags] = static_cast<unsigned char>(m_flags | kWritten | (m_changeAllowed ? kChangeAllowed : 0) |
                                               (m_unblockLimit != 0 ? kUnblockLimitPresent : 0));
    form[fbUnblockLimit] = m_unblockLimit == kPinUnlimited ? kUnlimited : static_cast<unsigned char>(m_unblockLimit);
    form[fbMinLength] = static_cast<unsigned char>(m_minLength);
    form[fbMaxLength] = static_cast<unsigned char>(m_maxLength);
    form[fbHistoryLength] = static_cast<unsigned char>(m_historyLength);
    form[fbAllowedClasses] = static_cast<unsigned char>(m_allowedClasses);
    for (std::size_t i = 0; i < m_requirements.size() && i < kMaxRequirements; ++i) {
        form[fbMasks + i] = static_cast<unsigned char>(m_requirements[i].Classes);
        form[fbMinima + i] = static_cast<unsigned char>(m_requirements[i].Minimum);
    }
    form[fbMaxRepeat] = static_cast<unsigned char>(m_maxRepeat);
    return form;
}

CPinForm CFormPinPolicy::CheckedForm() const
{
    // Validate runs first because Encode narrows the values to bytes without checking. As Encode
    // does not write the try count, a changed one is refused instead of being lost silently.
    const std::size_t requirements = Validate();
    if (m_maxTries != m_maxTriesRead || requirements > kMaxRequirements)
        throw Exception(ccInvalidArgument);
    return Encode();
}

} // namespace cci
