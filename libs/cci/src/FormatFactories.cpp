// The on-card formats that Connect asks, in their fixed order.
//
// Each slot is filled by its format when the format is built, with the
// format's Make function (reader name, owner of the connected card):
//   1. the native multi-edge format      CEdgeCard::Make
//   2. the ISO 7816-15 format            CCiaCard::Make
//   3. the fixed file-system format      CFileCard::Make
//   4. the GSC-IS PKI-applet format      CGscisCard::Make
#include "cci/Card.h"
#include "cci/CiaCard.h"
#include "cci/EdgeCard.h"
#include "cci/FileCard.h"
#include "cci/GscisCard.h"

namespace cci {

const CCardFormatFactory FormatFactories[] = {
    CEdgeCard::Make,
    CCiaCard::Make, // ISO 7816-15
    CFileCard::Make, // fixed file system
    CGscisCard::Make, // GSC-IS PKI applet
    nullptr,
};

} // namespace cci
