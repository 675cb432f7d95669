/*
 * Runs PIN commands and reads and writes PIN policies, mostly on the card's access control applet
 * and under a card lock. The edge needs its own applet selected, so OnAccessControl switches over,
 * runs one command, then selects the edge's applet again and clears the edge's selections. A
 * policy is read from the card on first use and kept with the PIN object, where its maximum length
 * governs padding and length checks. Commands that can change the user PIN move the PIN marker
 * before they go to the card.
 */
#include "cci/GscisEdgePin.h"

#include "cci/CardLock.h"
#include "cci/EdgeCard.h"
#include "cci/Errors.h"
#include "cci/GscisEdge.h"
#include "iop/SmartCard.h"

namespace cci {
namespace {

const scu::Blob kStateValue = {0x02};

// Lets only the two known references into a PIN object, so the methods can treat whatever is not
// the user PIN as the unblock PIN.
std::uint16_t CheckedReference(std::uint16_t reference)
{
    if (reference != kGscisUserPin && reference != kGscisUnblockPin)
        throw Exception(ccBadIndex);
    return reference;
}

} // namespace

// Only the low byte decides: 0x0100 gives 0x00, while 0x0101 gives 0x10.
std::uint8_t GscisReferenceCode(std::uint16_t reference) { return (reference & 0xFF) == 0x00 ? 0x00 : 0x10; }

// Policy

CGscisEdgePinPolicy::CGscisEdgePinPolicy(CEdgeCard& card, std::uint16_t reference)
    : m_card(&card), m_reference(reference), m_proxy(MakeGscProxyCard(*card.SmartCard()))
{
}

// Leaves the access control applet selected. Whoever needs the edge's applet afterwards must
// select it again.
void CGscisEdgePinPolicy::SelectAccessControl()
{
    GscisCall([&] { m_proxy->Card().SelectApplet(kGscisAccessControlAid); });
}

void CGscisEdgePinPolicy::Read()
{
    CCardLock lock(m_card);
    SelectAccessControl();
    scu::Blob form =
        GscisCall([&] { return m_proxy->Card().AccessControl().ReadPolicy(GscisReferenceCode(m_reference)); });
    Decode(ToPinForm(form.data(), form.size()));
}

void CGscisEdgePinPolicy::Write()
{
    CCardLock lock(m_card);
    // The form is built before any card command, so a policy that fails the check changes nothing
    // on the card.
    CPinForm form = CheckedForm();
    SelectAccessControl();
    std::uint8_t code = GscisReferenceCode(m_reference);
    m_card->SmartCard()->UpdateMarker(iop::mtPin);
    GscisCall([&] { m_proxy->Card().AccessControl().WritePolicy(code, code, scu::Blob(form.begin(), form.end())); });
}

// PIN

CGscisEdgePin::CGscisEdgePin(CEdgeCard& card, std::uint16_t reference)
    : CPin(CCardHandle(&card)),
      m_reference(CheckedReference(reference)),
      m_proxy(MakeGscProxyCard(*card.SmartCard()))
{
}

CEdgeCard& CGscisEdgePin::Card() const { return static_cast<CEdgeCard&>(*CardHandle()); }

// The cast is unchecked: the card's edge must be a CGscisEdge, as it is for PINs that come from
// CGscisEdge::MakePin.
CGscisEdge& CGscisEdgePin::Edge() const { return static_cast<CGscisEdge&>(Card().Edge()); }

CGscisEdgePinPolicy& CGscisEdgePin::OwnPolicy() { return static_cast<CGscisEdgePinPolicy&>(*Policy()); }

scu::SecureBytes CGscisEdgePin::Padded(const scu::SecureBytes& pin)
{
    return PadPin(pin, OwnPolicy().Limits().MaxLength);
}

// Selecting the applet is not enough. The edge's flags must go as well, or it could skip selecting
// a container it believes to be current.
void CGscisEdgePin::RenewEdgeSelection()
{
    Edge().SelectApplet();
    Edge().OnFirstLock();
}

void CGscisEdgePin::AnnouncePinChange() { Card().SmartCard()->UpdateMarker(iop::mtPin); }

void CGscisEdgePin::OnAccessControl(const std::function<void(gsc::IAccessControl&)>& command)
{
    OwnPolicy().SelectAccessControl();
    try {
        GscisCall([&] { command(AccessControl()); });
    } catch (const scu::Exception&) {
        // The refusal is the error to report; the edge's applet is still
        // needed by the edge's next command.
        try {
            RenewEdgeSelection();
        } catch (const scu::Exception&) {
        }
        // The inner handler has ended by now, so this raises the command's own exception, not one
        // from restoring the applet.
        throw;
    }
    RenewEdgeSelection();
}

void CGscisEdgePin::Verify(const scu::SecureBytes& pin)
{
    CCardLock lock(CardHandle());
    // Padding comes before the applet is chosen, because the first use of the policy reads it from
    // the card and so selects the access control applet.
    scu::SecureBytes padded = Padded(pin);
    // The user PIN is verified within the edge's applet, the unblock PIN through access control.
    if (m_reference == kGscisUserPin) {
        Edge().OnFirstLock();
        Edge().SelectApplet();
        GscisCall([&] { m_proxy->Card().VerifyPin(padded); });
        return;
    }
    OwnPolicy().SelectAccessControl();
    GscisCall([&] { AccessControl().VerifyPin(GscisReferenceCode(m_reference), padded); });
}

void CGscisEdgePin::Change(const scu::SecureBytes& oldPin, const scu::SecureBytes& newPin)
{
    RequireNewPin(newPin);
    CCardLock lock(CardHandle());
    // Both PINs are padded before the marker moves, so a failure to read the policy announces
    // nothing.
    scu::SecureBytes oldPadded = Padded(oldPin);
    scu::SecureBytes newPadded = Padded(newPin);
    AnnouncePinChange();
    OnAccessControl([&](gsc::IAccessControl& control) {
        control.ChangePin(GscisReferenceCode(m_reference), oldPadded, newPadded);
    });
}

// Serves Set and SetUnblockPin. The PIN goes out as given, without the padding that Verify and
// Change apply, and one longer than the policy's maximum is refused first.
void CGscisEdgePin::SetOn(std::uint16_t reference, const scu::SecureBytes& pin)
{
    CCardLock lock(CardHandle());
    if (pin.size() > OwnPolicy().Limits().MaxLength)
        throw Exception(ccTooLong);
    const std::uint8_t code = GscisReferenceCode(reference);
    // A new unblock PIN leaves the user PIN, and so every cached PIN, as it was.
    if (reference != kGscisUnblockPin)
        AnnouncePinChange();
    OnAccessControl([&](gsc::IAccessControl& control) {
        if (code == 0x00)
            control.SetPin(pin, kStateValue);
        else
            control.SetPinWithReference(code, pin, kStateValue);
    });
}

void CGscisEdgePin::Set(const scu::SecureBytes& newPin, int) { SetOn(m_reference, newPin); }

// Works only on the user PIN's object; the unblock PIN is the credential here, not the target.
void CGscisEdgePin::Unblock(const scu::SecureBytes& unblockPin, const scu::SecureBytes& newPin)
{
    if (m_reference != kGscisUserPin)
        throw Exception(ccPinOperationUnavailable);
    RequireNewPin(newPin);
    CCardLock lock(CardHandle());
    AnnouncePinChange();
    OnAccessControl([&](gsc::IAccessControl& control) { control.UnblockPin(unblockPin, newPin, kStateValue); });
}

// Sets a PIN generated from the policy and neither returns nor keeps it. SetOn takes the card lock
// again inside this one.
void CGscisEdgePin::Reset()
{
    CCardLock lock(CardHandle());
    Set(OwnPolicy().GeneratePin(), 0);
}

int CGscisEdgePin::Status()
{
    CCardLock lock(CardHandle());
    scu::Blob status;
    OnAccessControl(
        [&](gsc::IAccessControl& control) { status = control.PinStatus(GscisReferenceCode(m_reference)); });
    if (status.empty())
        throw Exception(ccBadCommand);
    // Only the first byte of the reply is used, so an empty reply has to be refused beforehand.
    return status[0];
}

CPinPolicyHandle CGscisEdgePin::Policy()
{
    if (!m_policy) {
        CPinPolicyHandle policy(new CGscisEdgePinPolicy(Card(), m_reference));
        policy->Read();
        // Kept only once Read has succeeded. After a failed read the member stays empty and the
        // next call tries again.
        m_policy = policy;
    }
    return m_policy;
}

// The unblock PIN's policy, read and kept apart from the user PIN's own. It is available only from
// the user PIN's object.
CPinPolicyHandle CGscisEdgePin::UnblockPolicy()
{
    if (m_reference != kGscisUserPin)
        throw Exception(ccPinOperationUnavailable);
    if (!m_unblockPolicy) {
        CPinPolicyHandle policy(new CGscisEdgePinPolicy(Card(), kGscisUnblockPin));
        policy->Read();
        m_unblockPolicy = policy;
    }
    return m_unblockPolicy;
}

void CGscisEdgePin::SetUnblockPin(const scu::SecureBytes& newUnblockPin) { SetOn(kGscisUnblockPin, newUnblockPin); }

} // namespace cci
