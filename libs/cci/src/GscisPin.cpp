/*
 * Verifies and changes the PIN of a GSC-IS card and supplies the length rules both operations use.
 * The policy is read from the card's properties once, on first use, and the PIN object keeps it;
 * padding and length checks draw on that copy. Verify and Change hold the card lock while they pad
 * the PIN and send commands, and both verify through SendVerify, which selects the PKI applet
 * first. Setting and unblocking end in an exception, as does writing the policy.
 */
#include "cci/GscisPin.h"

#include "CardNumbers.h"
#include "cci/CardLock.h"
#include "cci/Errors.h"
#include "cci/GscisCard.h"

#include <algorithm>

namespace cci {
namespace {

constexpr BYTE kInsChange = 0x24;
constexpr BYTE kInsPinChanged = 0x26;

// Card properties bytes.
constexpr std::size_t kMinLengthByte = 5;
constexpr std::size_t kMaxLengthByte = 6;
constexpr std::size_t kPaddedLengthByte = 19;

constexpr std::uint32_t kLeastMinLength = 6;
constexpr std::uint32_t kFallbackMaxLength = 8;
constexpr std::size_t kFallbackPaddedLength = 8;
// The change command carries two PINs of exactly this length.
constexpr std::size_t kChangeBlockLength = 8;
constexpr WORD kEmptyPinStatus = 0x6300;

} // namespace

// Policy

CGscisPinPolicy::CGscisPinPolicy(const CCardHandle& card) : m_card(card) {}

void CGscisPinPolicy::Read()
{
    scu::Blob properties = static_cast<CGscisCard&>(*m_card).ReadProperties();
    // The highest index read below is 19, so at least 20 bytes are needed.
    if (properties.size() <= kPaddedLengthByte)
        throw Exception(ccBadCommand);
    m_changeAllowed = true;
    m_maxTries = kPinNotStated;
    m_unblockLimit = 0;
    m_historyLength = 0;
    m_allowedClasses = pcDigit;
    m_requirements.clear();
    m_maxRepeat = 0;
    // A stated minimum below 6 is raised to 6. Bytes 4, 8 and 0 at the three positions give
    // minimum 6, maximum 8 and padded length 8.
    m_minLength = std::max<std::uint32_t>(properties[kMinLengthByte], kLeastMinLength);
    m_maxLength = properties[kMaxLengthByte];
    m_paddedLength = properties[kPaddedLengthByte] ? properties[kPaddedLengthByte] : kFallbackPaddedLength;
    // Lengths that contradict each other are replaced as a set, never singly: 6, 12 and 8 would
    // not fit a 12-digit PIN into its padded block, so the result is 6, 8 and 8.
    if (m_maxLength < m_minLength || m_paddedLength < m_maxLength) {
        m_minLength = kLeastMinLength;
        m_maxLength = kFallbackMaxLength;
        m_paddedLength = kFallbackPaddedLength;
    }
}

void CGscisPinPolicy::Write() { throw Exception(ccReadOnly); }

// PIN

CGscisPin::CGscisPin(const CCardHandle& card) : CPin(card) {}

// The cast is unchecked, so this PIN class must be created only for a CGscisCard.
CGscisCard& CGscisPin::Card() const { return static_cast<CGscisCard&>(*CardHandle()); }

CGscisPinPolicy& CGscisPin::ReadPolicy() { return static_cast<CGscisPinPolicy&>(*Policy()); }

scu::SecureBytes CGscisPin::Padded(const scu::SecureBytes& pin) { return PadPin(pin, ReadPolicy().PaddedLength()); }

void CGscisPin::SendVerify(const scu::SecureBytes& padded)
{
    // Change selects the properties applet between its two verifications, so the applet has to be
    // selected again on each call.
    Card().Select(GscisPkiAid(0));
    Card().SmartCard()->SendCardAPDU(kGscisClass, kInsVerify, 0, 0, static_cast<BYTE>(padded.size()), padded.data(),
                                     0, nullptr);
}

void CGscisPin::Verify(const scu::SecureBytes& pin)
{
    // An empty PIN is refused before the card is locked, with a card status exception instead of a
    // cci error code.
    if (pin.empty())
        throw iop::CSmartCard::Exception(kEmptyPinStatus);
    CCardLock lock(CardHandle());
    scu::SecureBytes padded = Padded(pin);
    // Change calls SendVerify directly and so bypasses this test; otherwise an expired PIN could
    // not be replaced.
    if (Card().PinMustChange())
        throw Exception(ccPinExpired);
    SendVerify(padded);
}

void CGscisPin::Change(const scu::SecureBytes& oldPin, const scu::SecureBytes& newPin)
{
    RequireNewPin(newPin);
    CCardLock lock(CardHandle());
    // The reference outlives the temporary handle because m_policy keeps the policy object alive.
    const CGscisPinPolicy& policy = ReadPolicy();
    if (newPin.size() < policy.MinLength())
        throw Exception(ccTooShort);
    if (newPin.size() > policy.MaxLength())
        throw Exception(ccTooLong);
    if (!std::all_of(newPin.begin(), newPin.end(), [](unsigned char c) { return c >= '0' && c <= '9'; }))
        throw Exception(ccBadPinCharacter);
    scu::SecureBytes oldPadded = Padded(oldPin);
    scu::SecureBytes newPadded = Padded(newPin);
    // Both blocks have the policy's padded length. A card that states 12 can pass Verify, but is
    // refused here before anything is sent.
    if (oldPadded.size() != kChangeBlockLength || newPadded.size() != kChangeBlockLength)
        throw Exception(ccInvalidArgument);

    iop::CSmartCard& card = *Card().SmartCard();
    SendVerify(oldPadded);
    Card().Select(kGscisPropertiesAid);
    card.UpdateMarker(iop::MarkerType(0));
    // The command data is the old block followed by the new one, 16 bytes in all.
    scu::SecureBytes both = oldPadded;
    both += newPadded;
    card.SendCardAPDU(kGscisClass, kInsChange, 0x01, 0x00, static_cast<BYTE>(both.size()), both.data(), 0, nullptr);
    SendVerify(newPadded);
    Card().Select(kGscisPropertiesAid);
    const BYTE changed = 0x00;
    card.SendCardAPDU(kGscisClass, kInsPinChanged, 0x00, 0x00, 1, &changed, 0, nullptr);
}

void CGscisPin::Set(const scu::SecureBytes&, int type)
{
    throw Exception(type == 2 ? ccNotSupported : ccInvalidArgument);
}

void CGscisPin::Unblock(const scu::SecureBytes&, const scu::SecureBytes&)
{
    throw Exception(ccPinOperationUnavailable);
}

int CGscisPin::Status()
{
    CCardLock lock(CardHandle());
    return Card().PinMustChange() ? 1 : 2;
}

CPinPolicyHandle CGscisPin::Policy()
{
    // m_policy is set only after Read succeeds, so a failed read leaves it empty and the next call
    // tries again.
    if (!m_policy) {
        CPinPolicyHandle policy(new CGscisPinPolicy(CardHandle()));
        policy->Read();
        m_policy = policy;
    }
    return m_policy;
}

CPinPolicyHandle CGscisPin::UnblockPolicy() { throw Exception(ccPinOperationUnavailable); }

void CGscisPin::SetUnblockPin(const scu::SecureBytes&) { throw Exception(ccPinOperationUnavailable); }

} // namespace cci
