/*
 * Holds the rules for a card PIN, checks them against the card's limits, draws random PINs from
 * them and describes them in localised text. The setters go through Store, which refuses a policy
 * that is not editable but judges no values; Validate later checks the fields together.
 * GeneratePin takes its characters from RandomCharacter, which shares one last drawn character
 * across the process under a lock. The descriptions are built as byte strings from locale texts,
 * and the wide variants convert the finished lines.
 */
#include "cci/PinPolicy.h"

#include "cci/Errors.h"

#include "scu/LocaleInterface.h"
#include "win/text.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <system_error>

namespace cci {
namespace {

// Text ids of the descriptions.
enum : unsigned int {
    kMinLengthText = 23036,
    kMaxLengthText = 23037,
    kHistoryText = 23038,
    kAllowedText = 23039,
    kRequirementText = 23040,
    kRequirementsText = 23041,
    kRepeatText = 23042,
    kNotChangeableText = 23043,
    kSeparatorText = 23044,
};

// A row names all classes of its mask with one text, and DescribeClassesA uses it only if all
// those bits are present.
struct ClassName {
    std::uint32_t classes;
    unsigned int textId;
};

// Combined rows first, so that a mask is named by as few texts as it can be.
constexpr ClassName kClassNames[] = {
    {0x3F, 23045}, {0x1F, 23046}, {0x0F, 23047}, {0x07, 23048},
    {0x03, 23049}, {0x01, 23050}, {0x02, 23051}, {0x04, 23052},
    {0x08, 23053}, {0x10, 23054}, {0x20, 23055},
};

std::string Text(unsigned int id)
{
    // A missing text becomes an empty string, because building a std::string from a null pointer
    // is undefined.
    const char* text = scu::CLocaleInterface::GetLocaleStringA(id);
    return text ? text : "";
}

// The random source of generated PINs.
void RandomBytes(unsigned char* out, std::size_t size)
{
    while (size) {
        // getrandom may deliver fewer bytes than asked for or be interrupted by a signal, so the
        // loop goes on from where the last call stopped.
        ssize_t got = getrandom(out, size, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throw std::system_error(errno, std::generic_category(), "getrandom");
        }
        out += got;
        size -= static_cast<std::size_t>(got);
    }
}

// Guards g_lastCharacter, which all policy objects and threads share.
std::mutex g_lastCharacterLock;
unsigned char g_lastCharacter = 0;

// Formatted lines are cut at the length of the longest formatted text plus
// room for one number.
class LineFormatter {
public:
    LineFormatter()
    {
        for (unsigned int id : {kMinLengthText, kMaxLengthText, kHistoryText, kRequirementText,
                                kRequirementsText, kRepeatText})
            m_capacity = std::max(m_capacity, Text(id).size());
        // The longest decimal int, -2147483648, has 11 characters.
        m_capacity += 11;
    }

    std::string operator()(unsigned int id, std::uint32_t value) const
    {
        // The extra byte takes the terminating zero that snprintf writes; the resize below drops
        // it.
        std::string line(m_capacity + 1, '\0');
        int length = std::snprintf(line.data(), line.size(), Text(id).c_str(), static_cast<int>(value));
        // snprintf returns the length the whole text would have had, which can exceed the buffer,
        // or a negative value on failure. The clamp turns the first into a cut line and the second
        // into an empty one.
        line.resize(std::min<std::size_t>(length < 0 ? 0 : length, m_capacity));
        return line;
    }

private:
    std::size_t m_capacity = 0;
};

std::string Join(const std::vector<std::string>& names)
{
    std::string separator = Text(kSeparatorText);
    std::string joined;
    for (const std::string& name : names) {
        if (!joined.empty())
            joined += separator;
        joined += name;
    }
    return joined;
}

std::vector<std::u16string> Widen(const std::vector<std::string>& lines)
{
    std::vector<std::u16string> wide;
    wide.reserve(lines.size());
    for (const std::string& line : lines)
        wide.push_back(win::ToWide(line));
    return wide;
}

} // namespace

std::uint32_t CharacterClassOf(unsigned char c)
{
    if (c >= 'a' && c <= 'z')
        return pcLower;
    if (c >= 'A' && c <= 'Z')
        return pcUpper;
    if (c >= '0' && c <= '9')
        return pcDigit;
    // Letters and digits have returned by now, so this leaves the space and the punctuation. 0x7F
    // lies neither here nor in the next range and ends as pcControl.
    if (c >= 0x20 && c <= 0x7E)
        return pcOther;
    if (c >= 0x80)
        return pcExtended;
    return pcControl;
}

const CPinLimits& CPinPolicy::Limits() const
{
    if (!m_editable)
        throw Exception(ccReadOnly);
    return m_limits;
}

// Returns a copy, so an edited list takes effect only through SetClassRequirements.
CPinClassRequirements CPinPolicy::EditableClassRequirements() const
{
    if (!m_editable)
        throw Exception(ccReadOnly);
    return m_requirements;
}

// Leaves the field untouched when it throws. Fields may contradict each other between two setter
// calls, for example while the minimum is already 10 and the maximum still 8; that is judged only
// in Validate.
template <class Field>
void CPinPolicy::Store(Field& field, Field value)
{
    if (!m_editable)
        throw Exception(ccReadOnly);
    field = value;
}

void CPinPolicy::SetFlags(std::uint8_t flags) { Store(m_flags, flags); }
void CPinPolicy::SetChangeAllowed(bool allowed) { Store(m_changeAllowed, allowed); }
void CPinPolicy::SetMaxTries(std::uint32_t tries) { Store(m_maxTries, tries); }
void CPinPolicy::SetUnblockLimit(std::uint32_t limit) { Store(m_unblockLimit, limit); }
void CPinPolicy::SetMinLength(std::uint32_t length) { Store(m_minLength, length); }
void CPinPolicy::SetMaxLength(std::uint32_t length) { Store(m_maxLength, length); }
void CPinPolicy::SetHistoryLength(std::uint32_t length) { Store(m_historyLength, length); }
void CPinPolicy::SetAllowedClasses(std::uint32_t classes) { Store(m_allowedClasses, classes); }
void CPinPolicy::SetMaxRepeat(std::uint32_t repeat) { Store(m_maxRepeat, repeat); }
void CPinPolicy::SetClassRequirements(CPinClassRequirements requirements)
{
    Store(m_requirements, std::move(requirements));
}

// Throws ccInvalidArgument at the first inconsistent field, otherwise returns the number of
// requirements, which CheckedForm compares with the room in the form.
std::size_t CPinPolicy::Validate() const
{
    auto require = [](bool consistent) {
        if (!consistent)
            throw Exception(ccInvalidArgument);
    };
    require(m_maxTries != 0 && m_maxTries <= m_limits.MaxTries);
    // 0 and kPinUnlimited are special values that pass whatever MaxCount is.
    require(m_unblockLimit == 0 || m_unblockLimit == kPinUnlimited ||
            m_unblockLimit <= m_limits.MaxCount);
    require(m_minLength != 0 && m_minLength <= m_limits.MaxLength);
    require(m_maxLength != 0 && m_maxLength <= m_limits.MaxLength && m_maxLength >= m_minLength);
    require(m_historyLength <= m_limits.MaxHistory);
    require((m_allowedClasses & ~std::uint32_t{pcAll}) == 0);
    // A requirement may name only allowed classes: with 0x07 allowed, a requirement for 0x0C
    // leaves 0x08 and is refused.
    for (const CPinClassRequirement& requirement : m_requirements)
        require((requirement.Classes & ~m_allowedClasses) == 0 &&
                requirement.Minimum <= m_limits.MaxCount);
    require(m_maxRepeat <= m_limits.MaxCount);
    return m_requirements.size();
}

// Draws bytes until one falls into the classes and differs from the character returned before, by
// whichever policy. Discarding the other bytes, instead of mapping them into the range, keeps the
// candidates equally likely. For digits only 10 of 256 byte values fit, so drawing 32 at a time
// saves many calls of getrandom.
unsigned char CPinPolicy::RandomCharacter(std::uint32_t classes)
{
    // With no known class no byte could match, and the loop below would not end.
    if ((classes & pcAll) == 0)
        throw Exception(ccInvalidArgument);
    std::lock_guard<std::mutex> guard(g_lastCharacterLock);
    unsigned char draws[32];
    for (;;) {
        RandomBytes(draws, sizeof draws);
        for (unsigned char c : draws) {
            if (c == g_lastCharacter || !(CharacterClassOf(c) & classes))
                continue;
            g_lastCharacter = c;
            // The buffer still holds the returned character, so it is wiped before the function
            // leaves.
            scu::SecureZero(draws, sizeof draws);
            return c;
        }
    }
}

// Fills the PIN to its maximum length. The required characters come first, in the order of the
// requirements: with length 8 and minima of 2 and 3 they take positions 0 to 4, and positions 5 to
// 7 are drawn from the allowed classes.
scu::SecureBytes CPinPolicy::GeneratePin()
{
    if (m_maxLength == kPinNotStated)
        throw Exception(ccInvalidArgument);
    scu::SecureBytes pin;
    pin.resize(m_maxLength);
    std::size_t filled = 0;
    for (const CPinClassRequirement& requirement : m_requirements)
        for (std::uint32_t i = 0; i < requirement.Minimum && filled < pin.size(); ++i)
            pin[filled++] = RandomCharacter(requirement.Classes);
    while (filled < pin.size())
        pin[filled++] = RandomCharacter(m_allowedClasses);
    return pin;
}

std::vector<std::string> CPinPolicy::DescribeA() const
{
    if (!m_changeAllowed)
        return {Text(kNotChangeableText)};

    LineFormatter format;
    std::vector<std::string> lines;
    if (m_minLength != 0)
        lines.push_back(format(kMinLengthText, m_minLength));
    lines.push_back(format(kMaxLengthText, m_maxLength));
    if (m_historyLength != 0)
        lines.push_back(format(kHistoryText, m_historyLength));
    lines.push_back(Text(kAllowedText) + Join(DescribeClassesA(m_allowedClasses)));
    for (const CPinClassRequirement& requirement : m_requirements) {
        std::vector<std::string> names = DescribeClassesA(requirement.Classes);
        // The number of names decides, not the number of classes: mask 0x07 has a row of its own,
        // gives one name and takes kRequirementText.
        unsigned int id = names.size() == 1 ? kRequirementText : kRequirementsText;
        lines.push_back(format(id, requirement.Minimum) + Join(names));
    }
    if (m_maxRepeat != 0)
        lines.push_back(format(kRepeatText, m_maxRepeat));
    return lines;
}

std::vector<std::u16string> CPinPolicy::DescribeW() const { return Widen(DescribeA()); }

// Goes through the table once and removes the bits of each row it uses, so no class is named
// twice. 0x17 first matches the row 0x07, which leaves 0x10 for its single row: two names. Bits
// without a row are ignored, and 0 gives an empty list.
std::vector<std::string> DescribeClassesA(std::uint32_t classes)
{
    std::vector<std::string> names;
    for (const ClassName& row : kClassNames) {
        if ((classes & row.classes) == row.classes) {
            names.push_back(Text(row.textId));
            classes &= ~row.classes;
        }
    }
    return names;
}

std::vector<std::u16string> DescribeClassesW(std::uint32_t classes)
{
    return Widen(DescribeClassesA(classes));
}

} // namespace cci
