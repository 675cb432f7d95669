#pragma once

#include <QString>
#include <QStringList>

namespace vrlZeph {

class Zeph;

// Applets and packages of earlier releases, as hex texts of their AIDs. The
// names are their ASCII bytes; the three applet AIDs begin with the maker's
// provider id A0 00 00 01 16.
inline constexpr char kOldLogonStoreName[] = "52495A49564F44";          // "RIZIVOD"
inline constexpr char kOldCryptoAppletName[] = "564F5A455A555A4952";    // "VOZEZUZIR"
inline constexpr char kOldLogonStoreAid[] = "A00000011652495A49564F445553";    // logon user store
inline constexpr char kOldCryptoAppletAid[] = "A000000116564F5A455A555A4952";  // crypto applet
inline constexpr char kOldPinAppletAid[] = "A000000116564F5A455A555A4950";     // card PIN and unblock state
inline constexpr char kOldPackageName[] = "43525950545041434B";         // "CRYPTPACK"

// What a Java-card personalisation deletes before it loads, in order (15
// AIDs), and what a removal of the personalisation deletes, in order (14: the
// same without the Share package). The suite's own AIDs come from the
// control's properties; an empty property gives an empty text.
QStringList PersonalisationDeletions(const Zeph& cv);
QStringList RemovalDeletions(const Zeph& cv);

} // namespace vrlZeph
