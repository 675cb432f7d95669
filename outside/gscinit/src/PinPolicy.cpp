/*
 * Holds the rules for a PIN, tests PINs against them, and turns them into a 32-byte form and back.
 * The numeric and class setters change a copy and hand it to Take, which has isPolicyConsistent
 * judge the whole set before anything is stored, so a refused change leaves the policy as it was.
 * Results are numbers with 0 for success, and Validate's codes are a separate series from those of
 * the setters. A policy made by Decode counts as being on the card, which closes some setters.
 */
#include "gscinit/PinPolicy.h"

#include <algorithm>
#include <iterator>

namespace gscinit {
namespace {

// Offsets into the form that Encode and Decode share. fbMasks and fbMinima each start a run of
// eight bytes, one per policy class: 7 to 14 and 15 to 22. Bytes 27 and 28 have no name here and
// stay zero in Encode.
enum FormByte : std::size_t {
    fbFlags = 0,
    fbRights = 1,
    fbUnblockLimit = 2,
    fbMinLength = 3,
    fbMaxLength = 4,
    fbHistory = 5,
    fbAllowed = 6,
    fbMasks = 7,
    fbMinima = 15,
    fbRepeat = 23,
    fbComposite = 24,
    fbKind = 25,
    fbPinForPuk = 26,
    fbMaxTries = 29,
    fbAllocated = 30,
    fbAllocatedHistory = 31,
};

// The values repeat because the bits live in different bytes: this line belongs to fbFlags, the
// next to fbRights and the last to fbComposite.
constexpr unsigned char kChangeWithPin = 0x01, kUnblockLimit = 0x02, kWritten = 0x04;
constexpr unsigned char kChangeWithPuk = 0x01, kChangeWithSecureChannel = 0x02, kFirstUse = 0x04;
constexpr unsigned char kAlphabeticAllowed = 0x01, kAlphanumericAllowed = 0x02;

// The card's character classes of each policy class.
constexpr unsigned char kMasks[kPinClassCount] = {0x07, 0x03, 0x01, 0x02, 0x04, 0x08, 0x10, 0x20};
// The elementary classes with the bit of the allowed-class byte.
constexpr PinClass kElementary[] = {pcLowercase, pcUppercase, pcNumeric, pcNonAlphanumeric, pcNonPrintable, pcNonAscii};

int Counted(std::uint8_t minimum) { return minimum == kClassNotAllowed ? 0 : minimum; }

bool Allowed(std::uint8_t minimum) { return minimum != kClassNotAllowed; }

bool InRange(int value) { return value >= 0 && value <= 255; }

// The card's class of a character.
unsigned char ClassOf(unsigned char c)
{
    if (c >= 'a' && c <= 'z')
        return 0x01;
    if (c >= 'A' && c <= 'Z')
        return 0x02;
    if (c >= '0' && c <= '9')
        return 0x04;
    if (c >= 0x20 && c <= 0x7E)
        return 0x08;
    return c >= 0x80 ? 0x20 : 0x10;
}

} // namespace

void CGSCPinPolicy::resetToDefault()
{
    minLength = 4;
    maxLength = 8;
    maxAttempts = 3;
    maxUnblocks = 3;
    firstUse = false;
    changeWithPin = changeWithPuk = changeWithSecureChannel = true;
    maxHistory = 0;
    repeatLimit = 0;
    classMinimum = {0, 0, 0, 0, 0, 0, kClassNotAllowed, kClassNotAllowed};
    allocatedPinSize = 8;
    allocatedHistorySize = 2;
    pinForPuk = 0;
    policyOnCard = false;
    readOnly = false;
}

int CGSCPinPolicy::isPolicyConsistent() const
{
    const auto& m = classMinimum;
    if (std::all_of(m.begin(), m.end(), [](std::uint8_t minimum) { return !Allowed(minimum); }))
        return 1;
    // Alphanumeric stands for letters and digits, since adding their own minima would count the
    // same characters twice. Minima of 3 alphanumeric and 2 non-alphanumeric need 5 characters, so
    // a minLength of 4 gives 2.
    if (Counted(m[pcAlphanumeric]) + Counted(m[pcNonAlphanumeric]) + Counted(m[pcNonPrintable]) +
            Counted(m[pcNonAscii]) > minLength)
        return 2;
    if (minLength > maxLength)
        return 3;
    if (maxLength > allocatedPinSize)
        return 4;
    if (maxHistory > allocatedHistorySize)
        return 5;
    if (maxHistory > kMaxHistory || allocatedHistorySize > kMaxHistory)
        return 6;
    // The parts of a composite class may not ask for more than the composite does: lowercase 1 and
    // uppercase 2 with alphabetic 2 gives 3 > 2, hence 10. A forbidden composite skips the test.
    if (Allowed(m[pcAlphabetic]) && Counted(m[pcLowercase]) + Counted(m[pcUppercase]) > m[pcAlphabetic])
        return 10;
    if (Allowed(m[pcAlphanumeric]) && Counted(m[pcAlphabetic]) + Counted(m[pcNumeric]) > m[pcAlphanumeric])
        return 11;
    if (repeatLimit != kClassNotAllowed && repeatLimit > maxLength)
        return 12;
    if (allocatedPinSize > kMaxAllocated)
        return 13;
    return 0;
}

int CGSCPinPolicy::Take(const CGSCPinPolicy& candidate)
{
    if (int code = candidate.isPolicyConsistent())
        return code;
    *this = candidate;
    return 0;
}

// Body of the numeric setters. The refusals come in a fixed order: 7 for a read-only policy, 8 for
// a field that is fixed once the policy is on the card, 9 for a value that would not fit a byte,
// then whatever Take reports.
#define GSCINIT_SETTER(name, field, onCardFixed)                                                                     \
    int CGSCPinPolicy::name(int value)                                                                                \
    {                                                                                                                 \
        if (readOnly)                                                                                                 \
            return 7;                                                                                                 \
        if ((onCardFixed) && policyOnCard)                                                                            \
            return 8;                                                                                                 \
        if (!InRange(value))                                                                                          \
            return 9;                                                                                                 \
        CGSCPinPolicy candidate = *this;                                                                              \
        candidate.field = static_cast<std::uint8_t>(value);                                                           \
        return Take(candidate);                                                                                       \
    }

// A new value is checked against the other current fields, so the order of calls matters. From the
// defaults, setMaxLength(10) gives 4 while allocatedPinSize is 8, and setMinLength(10) gives 3
// while maxLength is 8. Raise the allocation first, then the maximum, then the minimum.
GSCINIT_SETTER(setMinLength, minLength, false)
GSCINIT_SETTER(setMaxLength, maxLength, false)
GSCINIT_SETTER(setMaxAttempts, maxAttempts, true)
GSCINIT_SETTER(setMaxUnblocks, maxUnblocks, false)
GSCINIT_SETTER(setMaxPinHistory, maxHistory, false)
GSCINIT_SETTER(setRepeatableCharLimit, repeatLimit, false)
GSCINIT_SETTER(setAllocatedPinSize, allocatedPinSize, true)
GSCINIT_SETTER(setAllocatedHistorySize, allocatedHistorySize, true)
#undef GSCINIT_SETTER

int CGSCPinPolicy::setFirstuse(bool value)
{
    if (readOnly)
        return 7;
    if (policyOnCard)
        return 8;
    firstUse = value;
    return 0;
}

int CGSCPinPolicy::setAllowPinChangeWithPin(bool value)
{
    // The three change rights, unlike firstUse, can still be altered once the policy is on the
    // card.
    if (readOnly)
        return 7;
    changeWithPin = value;
    return 0;
}

int CGSCPinPolicy::setAllowPinChangeWithPuk(bool value)
{
    if (readOnly)
        return 7;
    changeWithPuk = value;
    return 0;
}

int CGSCPinPolicy::setAllowPinChangeWithSecCh(bool value)
{
    if (readOnly)
        return 7;
    changeWithSecureChannel = value;
    return 0;
}

// The classes depend on each other, so a single change can be refused: from the defaults,
// lowercase 1 gives 10 because alphabetic is still 0. Raise alphanumeric first, then alphabetic,
// then lowercase, or use setCharPolicy.
int CGSCPinPolicy::setClassMinimum(PinClass pinClass, int value)
{
    if (readOnly)
        return 7;
    if (!InRange(value) || (value > kMaxAllocated && value != kClassNotAllowed))
        return 9;
    CGSCPinPolicy candidate = *this;
    candidate.classMinimum[pinClass] = static_cast<std::uint8_t>(value);
    return Take(candidate);
}

int CGSCPinPolicy::setCharPolicy(int alphanumeric, int alphabetic, int lowercase, int uppercase, int numeric,
                                 int nonAlphanumeric, int nonPrintable, int nonAscii)
{
    if (readOnly)
        return 7;
    const int values[kPinClassCount] = {alphanumeric, alphabetic, lowercase, uppercase,
                                        numeric, nonAlphanumeric, nonPrintable, nonAscii};
    CGSCPinPolicy candidate = *this;
    for (std::size_t i = 0; i < kPinClassCount; ++i) {
        if (!InRange(values[i]) || (values[i] > kMaxAllocated && values[i] != kClassNotAllowed))
            return 9;
        candidate.classMinimum[i] = static_cast<std::uint8_t>(values[i]);
    }
    // The eight minima are judged together, so no state in between has to be consistent.
    return Take(candidate);
}

// Returns 0 or the first failure: 1 for the length, 2 for repeats, 3 to 10 for an unmet minimum,
// 12 to 18 for a forbidden character. Forbidden characters and repeats are found during the scan
// and so take precedence over unmet minima.
int CGSCPinPolicy::Validate(const unsigned char* pin, std::size_t length) const
{
    if (length < minLength || length > maxLength)
        return 1;
    const auto& m = classMinimum;
    int counts[kPinClassCount] = {};
    std::size_t run = 0;
    for (std::size_t i = 0; i < length; ++i) {
        const unsigned char cls = ClassOf(pin[i]);
        if ((cls & 0x07) && !Allowed(m[pcAlphanumeric]) && !Allowed(m[pcLowercase]) && !Allowed(m[pcUppercase]) &&
            !Allowed(m[pcNumeric]))
            return 12;
        // k is a position in kElementary, not a PinClass value: a forbidden digit is at position 2
        // and gives 15.
        for (std::size_t k = 0; k < std::size(kElementary); ++k)
            if (cls == kMasks[kElementary[k]] && !Allowed(m[kElementary[k]]))
                return static_cast<int>(13 + k);
        // One character can count in several classes: 'a' is 0x01 and adds to alphanumeric (0x07),
        // alphabetic (0x03) and lowercase (0x01).
        for (std::size_t k = 0; k < kPinClassCount; ++k)
            if (cls & kMasks[k])
                ++counts[k];
        // Length of the current stretch of equal characters. With a limit of 2, 1123 passes with a
        // run of 2, while 1112 reaches 3 and is refused.
        run = i > 0 && pin[i] == pin[i - 1] ? run + 1 : 1;
        if (repeatLimit != 0 && repeatLimit != kClassNotAllowed && run > repeatLimit)
            return 2;
    }
    for (std::size_t k = 0; k < kPinClassCount; ++k)
        if (counts[k] < Counted(m[k]))
            return static_cast<int>(3 + k);
    return 0;
}

std::array<unsigned char, 32> CGSCPinPolicy::Encode() const
{
    std::array<unsigned char, 32> form{};
    form[fbFlags] = static_cast<unsigned char>(kWritten | kUnblockLimit | (changeWithPin ? kChangeWithPin : 0));
    form[fbRights] = static_cast<unsigned char>((changeWithPuk ? kChangeWithPuk : 0) |
                                                (changeWithSecureChannel ? kChangeWithSecureChannel : 0) |
                                                (firstUse ? kFirstUse : 0));
    form[fbUnblockLimit] = maxUnblocks;
    form[fbMinLength] = minLength;
    form[fbMaxLength] = maxLength;
    form[fbHistory] = maxHistory;
    // The minima below write a forbidden class as 0, so this mask is what tells it from an allowed
    // class without a minimum. The defaults give 0x01 | 0x02 | 0x04 | 0x08 = 0x0F.
    for (PinClass k : kElementary)
        if (Allowed(classMinimum[k]))
            form[fbAllowed] |= kMasks[k];
    for (std::size_t k = 0; k < kPinClassCount; ++k) {
        form[fbMasks + k] = kMasks[k];
        form[fbMinima + k] = static_cast<unsigned char>(Counted(classMinimum[k]));
    }
    // Validate takes 0 and the marker alike as no limit, so the meaning survives the change.
    form[fbRepeat] = repeatLimit == kClassNotAllowed ? 0 : repeatLimit;
    form[fbComposite] = static_cast<unsigned char>((Allowed(classMinimum[pcAlphabetic]) ? kAlphabeticAllowed : 0) |
                                                   (Allowed(classMinimum[pcAlphanumeric]) ? kAlphanumericAllowed : 0));
    form[fbKind] = kind;
    form[fbPinForPuk] = pinForPuk;
    form[fbMaxTries] = maxAttempts;
    form[fbAllocated] = allocatedPinSize;
    form[fbAllocatedHistory] = allocatedHistorySize;
    return form;
}

CGSCPinPolicy CGSCPinPolicy::Decode(const scu::Blob& form)
{
    CGSCPinPolicy policy;
    if (form.size() != 32)
        return policy;
    policy.changeWithPin = (form[fbFlags] & kChangeWithPin) != 0;
    policy.changeWithPuk = (form[fbRights] & kChangeWithPuk) != 0;
    policy.changeWithSecureChannel = (form[fbRights] & kChangeWithSecureChannel) != 0;
    policy.firstUse = (form[fbRights] & kFirstUse) != 0;
    policy.maxUnblocks = form[fbUnblockLimit];
    policy.minLength = form[fbMinLength];
    policy.maxLength = form[fbMaxLength];
    policy.maxHistory = form[fbHistory];
    for (std::size_t k = 0; k < kPinClassCount; ++k) {
        bool allowed = true;
        // The composites need their own bits: fbAllowed holds elementary classes, and testing it
        // with 0x07 would pass when just one of the three is allowed.
        if (k == pcAlphabetic)
            allowed = (form[fbComposite] & kAlphabeticAllowed) != 0;
        else if (k == pcAlphanumeric)
            allowed = (form[fbComposite] & kAlphanumericAllowed) != 0;
        else
            allowed = (form[fbAllowed] & kMasks[k]) != 0;
        policy.classMinimum[k] = allowed ? form[fbMinima + k] : kClassNotAllowed;
    }
    policy.repeatLimit = form[fbRepeat];
    policy.kind = form[fbKind];
    policy.pinForPuk = form[fbPinForPuk];
    policy.maxAttempts = form[fbMaxTries];
    policy.allocatedPinSize = form[fbAllocated];
    policy.allocatedHistorySize = form[fbAllocatedHistory];
    // From here on setMaxAttempts, setFirstuse and the two allocation setters return 8.
    policy.policyOnCard = true;
    return policy;
}

} // namespace gscinit
