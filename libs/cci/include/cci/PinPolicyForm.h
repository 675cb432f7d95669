// A PIN policy that the card keeps in the 32-byte policy form.
#pragma once

#include "cci/PinPolicy.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace cci {

using CPinForm = std::array<unsigned char, 32>;

// The form from a card's answer; another length raises ccBadLength.
CPinForm ToPinForm(const unsigned char* bytes, std::size_t length);

class CFormPinPolicy : public CPinPolicy {
public:
    static constexpr std::size_t kMaxRequirements = 8;

    // The record, the card limits and the retry limit from the form; the
    // policy is then editable.
    void Decode(const CPinForm& form);
    // The form of the record, bytes 24 to 31 zero.
    CPinForm Encode() const;

protected:
    // Validate, then a retry limit other than the one read or more than 8
    // requirements raises ccInvalidArgument; else the form.
    CPinForm CheckedForm() const;
    // A record not read from a form keeps its retry limit.
    void KeepMaxTries() { m_maxTriesRead = m_maxTries; }

private:
    std::uint32_t m_maxTriesRead = 0;
};

} // namespace cci
