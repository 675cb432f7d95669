// A PIN or PUK policy of the GSC-IS world, and its 32-byte card form.
//
// Every setter returns 0 when it takes the value, else the code of the rule
// the value breaks (the value is then not taken):
//   1 every class disallowed           2 class minimums above the minimum length
//   3 minimum above maximum length     4 maximum above the allocated length
//   5 history above allocated history  6 history above 25
//   7 the policy is read only          8 attempts, allocations or first use of
//                                        a policy already on a card
//   10 lowercase + uppercase above alphabetic
//   11 alphabetic + numeric above alphanumeric
//   12 repeat limit above maximum length   13 allocated length above 63
// A class minimum of 255 disallows the class; a repeat limit of 0 or 255 is
// no limit.
#pragma once

#include "scu/Strings.h"

#include <array>
#include <cstdint>

namespace gscinit {

enum PinClass : std::size_t {
    pcAlphanumeric,
    pcAlphabetic,
    pcLowercase,
    pcUppercase,
    pcNumeric,
    pcNonAlphanumeric,
    pcNonPrintable,
    pcNonAscii,
    kPinClassCount,
};

constexpr std::uint8_t kClassNotAllowed = 255;
constexpr std::uint8_t kMaxAllocated = 63;
constexpr std::uint8_t kMaxHistory = 25;

class CGSCPinPolicy {
public:
    CGSCPinPolicy() { resetToDefault(); }

    // 4 to 8 characters of every printable class, 3 attempts and unblocks,
    // every change right, no history, 8 allocated with 2 of history.
    void resetToDefault();

    int setMinLength(int value);
    int setMaxLength(int value);
    int setMaxAttempts(int value);
    int setMaxUnblocks(int value);
    int setFirstuse(bool value);
    int setAllowPinChangeWithPin(bool value);
    int setAllowPinChangeWithPuk(bool value);
    int setAllowPinChangeWithSecCh(bool value);
    int setMaxPinHistory(int value);
    int setRepeatableCharLimit(int value);
    int setAllocatedPinSize(int value);
    int setAllocatedHistorySize(int value);
    int setMinOfAlphanumeric(int value) { return setClassMinimum(pcAlphanumeric, value); }
    int setMinOfAlphabetic(int value) { return setClassMinimum(pcAlphabetic, value); }
    int setMinOfLowercase(int value) { return setClassMinimum(pcLowercase, value); }
    int setMinOfUppercase(int value) { return setClassMinimum(pcUppercase, value); }
    int setMinOfNumeric(int value) { return setClassMinimum(pcNumeric, value); }
    int setMinOfNonAlphanumeric(int value) { return setClassMinimum(pcNonAlphanumeric, value); }
    int setMinOfNonPrintable(int value) { return setClassMinimum(pcNonPrintable, value); }
    int setMinOfNonAscii(int value) { return setClassMinimum(pcNonAscii, value); }
    int setClassMinimum(PinClass pinClass, int value);
    // All eight at once, in the order of PinClass; nothing is taken on an error.
    int setCharPolicy(int alphanumeric, int alphabetic, int lowercase, int uppercase, int numeric,
                      int nonAlphanumeric, int nonPrintable, int nonAscii);
    // The PUK unblocks the PIN of this kind.
    void addPinForPuk(std::uint8_t kind) { pinForPuk = kind; }

    // The policy is already on a card / cannot be edited at all.
    void setPolicyOnCard(bool onCard = true) { policyOnCard = onCard; }
    void setReadOnly(bool value) { readOnly = value; }

    // 0, or the code of the first rule the whole policy breaks.
    int isPolicyConsistent() const;
    // 0, or the violation code of the PIN (see ValidatePIN of the profile).
    int Validate(const unsigned char* pin, std::size_t length) const;

    // The card form: flags (01 change with the PIN, 02 unblock limit, 04
    // written) in byte 0, the rights (01 change with the PUK, 02 with the
    // secure channel, 04 first use) in byte 1, unblocks, lengths, history,
    // the allowed classes, eight requirements (masks 7..14, minimums
    // 15..22), the repeat limit, the composite classes allowed (byte 24: 01
    // alphabetic, 02 alphanumeric), attempts and allocations in 29..31.
    std::array<unsigned char, 32> Encode() const;
    // The policy of a form; the on-card flag is set.
    static CGSCPinPolicy Decode(const scu::Blob& form);

    bool operator==(const CGSCPinPolicy&) const = default;

    // The record; the setters are the checked way to change it.
    std::uint8_t kind = 0; // 0 user PIN, 1 PUK
    std::uint8_t minLength = 0;
    std::uint8_t maxLength = 0;
    std::uint8_t maxAttempts = 0;
    std::uint8_t maxUnblocks = 0; // 255 unlimited
    bool firstUse = false;
    bool changeWithPin = false;
    bool changeWithPuk = false;
    bool changeWithSecureChannel = false;
    std::uint8_t maxHistory = 0;
    std::uint8_t repeatLimit = 0;
    std::array<std::uint8_t, kPinClassCount> classMinimum{};
    std::uint8_t allocatedPinSize = 0;
    std::uint8_t allocatedHistorySize = 0;
    std::uint8_t pinForPuk = 0;
    bool policyOnCard = false;
    bool readOnly = false;

private:
    // The code of the rule the candidate breaks, else 0 and the candidate taken.
    int Take(const CGSCPinPolicy& candidate);
};

} // namespace gscinit
