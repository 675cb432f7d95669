/*
 * A ProfileDialog that differs only in its object name.
 */
#include "vrlZeph/frmCPFAdvanced2048.h"

namespace vrlZeph {

frmCPFAdvanced2048::frmCPFAdvanced2048(Zeph& owner) : ProfileDialog(owner, "frmCPFAdvanced2048", "Advanced Settings") {}

} // namespace vrlZeph
