/*
 * Builds the ordered lists of applet names and AIDs to delete; both come from one routine, and
 * only the personalisation list includes the share package AID.
 */
#include "vrlZeph/AppletDeletions.h"

#include "vrlZeph/Zeph.h"

namespace vrlZeph {
namespace {

QStringList Deletions(const Zeph& cv, bool withSharePackage)
{
    // The current instance AIDs stand ahead of the package AIDs that follow them.
    QStringList aids{kOldLogonStoreName, kOldCryptoAppletName, kOldLogonStoreAid,    kOldCryptoAppletAid,
                     kOldPinAppletAid,   cv.GINAInstanceAID(), cv.PKIInstanceAID(), cv.PinInstanceAID(),
                     kOldPackageName,    cv.PackageAID(),      cv.GINAPackageAID(), cv.PKIPackageAID(),
                     cv.PinPackageAID()};
    if (withSharePackage)
        aids << cv.SharePackageAID();
    aids << cv.AuthPackageAID();
    return aids;
}

} // namespace

QStringList PersonalisationDeletions(const Zeph& cv) { return Deletions(cv, true); }

QStringList RemovalDeletions(const Zeph& cv) { return Deletions(cv, false); }

} // namespace vrlZeph
