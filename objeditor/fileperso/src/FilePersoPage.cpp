// The file-card page: its Personalize button, the input check and the space figures.
#include "vrlZeph/FilePerso.h"
#include "vrlZeph/Zeph.h"

#include "Place.h"
#include "Procedure.h"
#include "MsgBoxMembers.h"

#include "ax/ControlArray.h"
#include "ax/Convert.h"
#include "ax/Error.h"
#include "ax/Runtime.h"
#include "scu/SecureArray.h"

#include <cstdint>

namespace vrlZeph {

namespace {


// The key of txtTransportKey(0) as bytes, as the PIN road reads it.
std::size_t TransportKeyLength(Zeph& zeph)
{
    // Only the length leaves this function. The key bytes are wiped first, and wiping them leaves
    // the size of the container as it was.
    Bytes key;
    zeph.GetBinaryTransportKey(*zeph.txtTransportKey[0], *zeph.optAsciiHex[0], key);
    scu::SecureZero(key.data(), key.size());
    return key.size();
}

// GINA data counts only when the mode is set to something other than No_GINA and the box on the
// page is ticked. GoodToPers uses this to decide whether to check the user count, and
// GetPersonalizeSpaceRequired to decide whether to add the GINA bytes, so the two stay in step.
bool GinaOn(Zeph& zeph)
{
    return zeph.GINAUserEX() != No_GINA && zeph.chkPersoGinaFile[0]->Value() == 1;
}

// The card library keeps a key's record in the private zone and its
// container's in the public one: each a record of 17 and 16 bytes, a byte of
// its own and a 3-byte block header.
constexpr std::int32_t kPrivateSpaceOfAKey = 17 + 1 + 3;
// The sums give 21 bytes of private space and 20 bytes of public space for one key.
constexpr std::int32_t kPublicSpaceOfAKey = 16 + 1 + 3;

// Before a run whose spaces cannot hold one key: the figures it needs, and
// whether the person goes on.
bool SpacesHoldAKeyOrGoOn(Zeph& zeph)
{
    // CountOf reads an empty text as 0, so a blank figure leads to the question below and not to
    // an error.
    const std::int32_t publicSpace = CountOf(zeph.m_PubSpace), privateSpace = CountOf(zeph.m_PriSpace);
    // Both spaces must be large enough. 20 public and 21 private bytes pass without a question,
    // while 20 and 20 bring up the box.
    if (publicSpace >= kPublicSpaceOfAKey && privateSpace >= kPrivateSpaceOfAKey)
        return true;
    // The arguments fill the markers in number order: private need, private figure, public need,
    // public figure. Reordering the sentence means keeping the numbers tied to the same values.
    const QString text = QString("The profile's spaces cannot hold a key: a key needs at least %1 bytes of private "
                                 "space (the profile has %2) and %3 bytes of public space (the profile has %4).\r\n"
                                 "Do you want to personalize the card all the same?")
                             .arg(kPrivateSpaceOfAKey)
                             .arg(privateSpace)
                             .arg(kPublicSpaceOfAKey)
                             .arg(publicSpace);
    // Only an answer of 1, the OK button, lets the run go on.
    return handleMsgBox(zeph, zeph.ksmMsgBox, mwsOkCancel, RecordValue(MsgKind::StandardError), ErrorMsg, 1, text,
                        kExclamation, 1, 0, kPersonalizeTitle, kPersonalizeTitle, false) == 1;
}

} // namespace

// The tab control and at least six shpSpace entries must exist before this runs, because it places
// the button on page 0 and writes to entries 4 and 5.
void Zeph::BuildFilePersoControls()
{
    QWidget* filePage = vsTabPerso->Page(0);
    cmdPersonalizeFile = PlaceOnForm<ax::CommandButton>(filePage, "cmdPersonalizeFile", -1, "&Personalize");
    cmdPersonalizeFile->SetToolTipText("Begin personalization...");
    connect(cmdPersonalizeFile, &ax::CommandButton::Click, this, [this] { cmdPersonalizeFile_Click(); });
    // The Tags hold the space figures as text: entry 4 the bytes required, entry 5 the bytes
    // available. The available figure must be a number from the start, because GoodToPers passes
    // it to SpaceOf, which raises an error on other text.
    shpSpace[4]->SetTag("1");
    shpSpace[5]->SetTag("0");
}

// Runs the input checks one after another without stopping at the first failure, so one call can
// show several boxes. Outside the admin style nothing is checked and the answer is true.
bool Zeph::GoodToPers()
{
    return Procedure("GoodToPers", [&]() -> bool {
        if (InterfaceStyle() != AdminStyle)
            return true;
        bool good = true;
        // Records the failure and shows its box, but does not leave GoodToPers. Code after a call
        // to it still runs with the bad value.
        auto fail = [&](const QString& message, std::int32_t icon) {
            good = false;
            handleMsgBox(*this, ksmMsgBox, 1, RecordValue(MsgKind::StandardError), ErrorMsg, 1, message, icon, 0, 0,
                         kPersonalizeTitle, kPersonalizeTitle, true);
        };
        const std::int32_t n1 = CountOf(m_NumIDs), n2 = CountOf(m_NumIDs_2048);
        // With 2048-bit support each count may be 0 to 15, as long as the total is not 0. Negative
        // counts have been reported by then, so the total is only compared with 0; counts of -1
        // and 1 bring up both boxes.
        if (m_bSupports2048) {
            if (n1 < 0)
                fail("Number of Private 1024 Keys cannot be less than 0", kExclamation);
            if (n2 < 0)
                fail("Number of Private 2048 Keys cannot be less than 0", kExclamation);
            if (n1 > 15)
                fail("Number of Private 1024 Keys cannot be greater than 15", kExclamation);
            if (n2 > 15)
                fail("Number of Private 2048 Keys cannot be greater than 15", kExclamation);
            if (n1 + n2 == 0)
                fail("Total number of Private Keys cannot be less than 1", kExclamation);
        } else {
            // Without 2048-bit support n2 is ignored and the single count must lie between 1 and
            // 15.
            if (n1 < 1)
                fail("Number of Private Keys cannot be less than 1", kExclamation);
            if (n1 > 15)
                fail("Number of Private Keys cannot be greater than 15", kExclamation);
        }
        // Text that does not begin with a number counts as 0 here, so an empty or wordy entry is
        // reported as too small.
        if (CountOf(m_PubSpace) < 1)
            fail("Public Space cannot be less than 1", kExclamation);
        if (CountOf(m_PriSpace) < 1)
            fail("Private Space cannot be less than 1", kExclamation);
        if (txtPersoFile[1]->Text().trimmed().isEmpty())
            fail("Invalid User PIN", kCritical);
        if (txtPersoFile[2]->Text().trimmed().isEmpty())
            fail("Invalid Unblock PIN", kCritical);
        const QString key = txtTransportKey[0]->Text();
        // A key that is short but not empty is reported here and still examined below, so it can
        // bring up a second box. An empty key is reported once.
        if (key.size() < 8)
            fail("Invalid Transport Key", kCritical);
        if (!key.isEmpty()) {
            if (optAsciiHex[0]->Value()) {
                // Whichever way the key is typed, it must come to exactly 8 bytes. In the hex mode
                // the digits are tested first, so the conversion is not run on text that fails
                // isHex.
                if (TransportKeyLength(*this) != 8)
                    fail("Invalid Transport Key", kCritical);
            } else if (!isHex(key)) {
                fail("Invalid Transport Key", kCritical);
            } else if (TransportKeyLength(*this) != 8) {
                fail("Invalid Transport Key", kCritical);
            }
        }
        if (GinaOn(*this)) {
            const std::int32_t users = CountOf(txtNumUserIDFile[0]->Text());
            if (users <= 0)
                fail("Number of User IDs for GINA must be greater than 0", kExclamation);
            if (users > 32)
                fail("Number of User IDs for GINA should be less than or equal to 32", kExclamation);
        }
        // On-card key generation can only be judged by asking a card. With no card an error is
        // raised, which abandons the remaining checks, while a card that lacks the ability is
        // reported like the other failures.
        if (m_KeyGen == 1) {
            IOPLib::CardPtr iop = m_cciCard ? m_cciCard->GetIOPCard() : nullptr;
            if (!iop)
                throw ax::RuntimeError(ax::errNoObject, kModuleName);
            if (!iop->CanGenerateKeys())
                fail("Generate Keys on Card is not supported by this card", kExclamation);
        }
        if (m_CAPI == 0 && m_PKCS11 == 0)
            fail("Either CryptoAPI or PKCS #11 must be enabled", kCritical);
        // The figure UpdateTotalGraph would write: the Tag of shpSpace(4) may
        // still hold the "0" of the connection.
        if (GetPersonalizeSpaceRequired() > ax::ToInt32(SpaceOf(shpSpace[5]->Tag())))
            fail("Not enough space available for this personalization", kCritical);
        // The question about spaces too small for a key is asked only when the checks above have
        // all passed.
        return good && SpacesHoldAKeyOrGoOn(*this);
    });
}

// Adds up the layout from the inside out: file contents with their overhead, the two key
// directories, the directory around them all, then the GINA data. The answer is 0 outside the
// admin style.
std::int32_t Zeph::GetPersonalizeSpaceRequired()
{
    return Procedure("GetPersonalizeSpaceRequired", [&]() -> std::int32_t {
        if (InterfaceStyle() != AdminStyle)
            return 0;
        // The sum is formed in 64 bits, so a result beyond 32 bits is caught and raised as an
        // overflow instead of wrapping.
        auto add = [](std::int64_t a, std::int64_t b) {
            const std::int64_t sum = a + b;
            if (sum > INT32_MAX || sum < INT32_MIN)
                throw ax::RuntimeError(ax::errOverflow, kModuleName);
            return static_cast<std::int32_t>(sum);
        };
        // A file costs 16 bytes on top of its contents, and one of size 0 is left out. 100 bytes
        // become 116.
        auto file = [&](std::int32_t size) { return size != 0 ? add(size, 16) : 0; };
        // A directory costs 24 bytes on top of its files and is left out when both are absent.
        // Files of 116 and 0 give 140.
        auto dir = [&](std::int32_t a, std::int32_t b) {
            const std::int32_t sum = add(a, b);
            return sum != 0 ? add(sum, 24) : 0;
        };
        const LayoutSizes s = ComputeLayoutSizes(*this);
        const std::int32_t dir1024 = dir(file(s.privateKey1024), file(s.publicKey1024));
        const std::int32_t dir2048 = dir(file(s.privateKey2048), file(s.publicKey2048));
        std::int32_t total = add(add(add(add(file(s.objectInfo), file(s.publicTable)), file(s.privateTable)), dir1024),
                                 dir2048);
        if (total != 0)
            total = add(total, 24);
        if (!GinaOn(*this))
            return total;
        // The arithmetic is done in double, so a large user count cannot overflow an integer
        // before the conversion. Two users add 2 * 80 + 54 = 214 bytes for card kind 1 and 194 for
        // kind 2; other kinds add nothing.
        const double n = CountOf(txtNumUserIDFile[0]->Text());
        switch (CardKind(*this)) {
        case 1:
            return ax::ToInt32(n * 80 + 2 + 32 + 20 + total);
        case 2:
            return ax::ToInt32(n * 80 + 2 + 32 + total);
        default:
            return total;
        }
    });
}

void Zeph::UpdateTotalGraph()
{
    // Counted before the guarded part, so an update that fails partway is counted too.
    ++m_totalGraphUpdates;
    Procedure("UpdateTotalGraph", [&] {
        // The Tag is written first because the captions and the pie below read the figure back
        // from it.
        shpSpace[4]->SetTag(QString::number(GetPersonalizeSpaceRequired()));
        lblLabels[27]->SetCaption("Space Required: " + shpSpace[4]->Tag() + " bytes");
        lblSpace[2]->SetCaption(shpSpace[4]->Tag() + " / " + shpSpace[5]->Tag() + " bytes");
        const double required = ax::Val(shpSpace[4]->Tag());
        const double available = ax::Val(shpSpace[5]->Tag());
        // The share left free: 300 of 400 bytes gives 0.25, and a requirement above the available
        // space gives a negative share. When nothing is available the division is skipped, so 1
        // required byte gives 0.
        const float pctFree =
            available != 0 ? static_cast<float>(1 - required / available) : static_cast<float>(1 - required);
        DrawPie(vsTabPerso->Page(0)->findChild<ax::PictureBox*>("picFileSpace"), shpSpace[4], shpSpace[5], pctFree,
                true);
    });
}

QString Zeph::GetshpSpaceTag(std::int16_t Index)
{
    return Procedure("GetshpSpaceTag", [&]() -> QString {
        // The sign is tested before the cast, since a negative index would turn into a huge
        // unsigned one.
        if (Index < 0 || static_cast<std::size_t>(Index) >= shpSpace.size())
            throw ax::RuntimeError(ax::errArrayElement, kModuleName);
        return shpSpace[static_cast<std::size_t>(Index)]->Tag();
    });
}

void Zeph::SetcomPersonalize(bool bSet)
{
    cmdPersonalizeFile->SetEnabled(bSet);
}

} // namespace vrlZeph
