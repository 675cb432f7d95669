// The input checks of the Java-card page: the profile and page values, then
// the load files and AIDs of the control's properties.
#include "vrlZeph/Zeph.h"

#include "Procedure.h"
#include "MsgBoxMembers.h"

#include "ax/Error.h"
#include "ax/Runtime.h"

namespace vrlZeph {
namespace {


// Shows one failing row's message; the box's answer is not used.
void Fail(Zeph& cv, bool& ok, const QString& message, std::int32_t icon)
{
    // The flag falls before the box opens and no later row raises it again, so one failing row
    // decides the result however many pass after it.
    ok = false;
    handleMsgBox(cv, cv.ksmMsgBox, mwsOk, RecordValue(MsgKind::StandardError), ErrorMsg, 1, message, icon, 0, 0,
                 kPersonalizeTitle, kPersonalizeTitle, true);
}

// Text made of spaces alone counts as blank, so a PIN or AID of spaces is refused like an empty
// one.
bool Blank(const QString& text) { return text.trimmed().isEmpty(); }

} // namespace

// Goes through the rows without stopping at a failure, so the user gets one box for each failing
// value in a single pass. Go() ends the run on False, before the erase warning and before the
// loader is used.
bool Zeph::ValidInputData()
{
    return Procedure("ValidInputData", [&] {
        bool ok = true;
        const double ids = ax::Val(m_NumIDs), ids2048 = ax::Val(m_NumIDs_2048);
        const auto row = [&](bool fails, const QString& message, std::int32_t icon = kExclamation) {
            if (fails)
                Fail(*this, ok, message, icon);
        };
        // With 2048-bit support either count may be 0 as long as the sum is not: 0 and 1 pass, 0
        // and 0 show the total's message. Without it the 1024-bit count alone must lie between 1
        // and 15.
        if (m_bSupports2048) {
            row(ids < 0, "Number of Private 1024 Keys cannot be less than 0");
            row(ids2048 < 0, "Number of Private 2048 Keys cannot be less than 0");
            row(ids > 15, "Number of Private 1024 Keys cannot be greater than 15");
            row(ids2048 > 15, "Number of Private 2048 Keys cannot be greater than 15");
            row(ids + ids2048 == 0, "Total number of Private Keys cannot be less than 1");
        } else {
            row(ids < 1, "Number of Private Keys cannot be less than 1");
            row(ids > 15, "Number of Private Keys cannot be greater than 15");
        }
        // Only the lower bound is tested here. A space above 65535 raises error 6 when the install
        // block is built, which Go() tries out before its first delete.
        row(ax::Val(m_PubSpace) < 1, "Public Space cannot be less than 1");
        row(ax::Val(m_PriSpace) < 1, "Private Space cannot be less than 1");
        row(Blank(txtPerso[1]->Text()), "Invalid User PIN", kCritical);
        if (m_AllowUnblock == 1)
            row(Blank(txtPerso[2]->Text()), "Invalid Unblock PIN", kCritical);
        const char* keys[] = {"AUTH", "MAC", "KEK"};
        // Boxes 3 to 5 hold the keys in the order of the names above. Sixteen bytes are 32 hex
        // characters, and the text is not trimmed, so a trailing space counts. The two rows are
        // independent: 32 characters with a G among them show only the second message.
        for (int i = 0; i < 3; ++i) {
            const QString key = txtPerso[3 + i]->Text();
            row(key.size() != 32, QString("%1 Key must be 16 bytes in length").arg(keys[i]));
            row(!isHex(key), QString("Invalid %1 Key").arg(keys[i]));
        }
        // The same condition as GinaWanted() in the run, so the user count matters only when a
        // GINA instance will be made.
        if (GINAUserEX() != No_GINA && chkPersoGina[0]->Value() == 1) {
            const double users = ax::Val(txtNumUserID[0]->Text());
            row(!(users > 0), "Number of User IDs for GINA must be greater than 0");
            row(users > 32, "Number of User IDs for GINA should be less than or equal to 32");
        }
        if (m_KeyGen == 1) {
            IOPLib::CardPtr iop = m_cciCard ? m_cciCard->GetIOPCard() : nullptr;
            // A missing card object is an error that leaves the check at once, not one more
            // failing row.
            if (!iop)
                throw ax::RuntimeError(91, kModuleName); // no card object
            row(!iop->CanGenerateKeys(), "Generate Keys on Card is not supported by this card");
        }
        // With both off, the flag byte of the PKI block would carry neither 0x01 nor 0x02.
        row(m_CAPI == 0 && m_PKCS11 == 0, "Either CryptoAPI or PKCS #11 must be enabled", kCritical);
        return ok;
    });
}

// Covers the files and AIDs of both generations and of GINA, whatever card is connected and
// whether or not GINA is ticked. Files are tested for existence and AIDs for blank text; neither
// the files' contents nor the AIDs' hex digits are looked at.
bool Zeph::ValidCAPFileAIDData()
{
    return Procedure("ValidCAPFileAIDData", [&] {
        bool ok = true;
        const auto file = [&](const QString& path, const char* lead) {
            if (!FileExists(path))
                Fail(*this, ok, QString(lead) + " IJC file," + path + " does not exists. Check Settings", kExclamation);
        };
        const auto aid = [&](const QString& text, const char* what) {
            if (Blank(text))
                Fail(*this, ok, QString(what) + " cannot be blank. Check Settings", kExclamation);
        };
        // This pair belongs to the first generation, which loads one package for both of its
        // instances.
        file(CapFilePath(), "Quillane");
        aid(PackageAID(), "PKI v1.1 (Quillane) Package AID");
        file(PKIIJCPath(), "PKI");
        aid(PKIPackageAID(), "PKI Package AID");
        aid(PKIAppletAID(), "PKI Applet AID");
        aid(PKIInstanceAID(), "PKI Instance AID");
        file(GINAIJCPath(), "GINA");
        aid(GINAPackageAID(), "GINA Package AID");
        aid(GINAAppletAID(), "GINA Applet AID");
        aid(GINAInstanceAID(), "GINA Instance AID");
        file(PinIJCPath(), "Pin Manager");
        aid(PinPackageAID(), "Pin Manager Package AID");
        aid(PinAppletAID(), "Pin Manager Applet AID");
        aid(PinInstanceAID(), "Pin Manager Instance AID");
        file(AuthIJCPath(), "Authentication Interface");
        aid(AuthPackageAID(), "Authentication Interface Package AID");
        file(ShareIJCPath(), "Share");
        aid(SharePackageAID(), "Share Package AID");
        if (Blank(LoaderAID()))
            Fail(*this, ok, "Default Loader AID cannot be blank. Contact Administrator or Technical support",
                 kExclamation);
        return ok;
    });
}

} // namespace vrlZeph
