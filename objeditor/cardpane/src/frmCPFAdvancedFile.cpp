/*
 * Supplies a name and caption; ProfileDialog does the rest.
 */
#include "vrlZeph/frmCPFAdvancedFile.h"

namespace vrlZeph {

frmCPFAdvancedFile::frmCPFAdvancedFile(Zeph& owner) : ProfileDialog(owner, "frmCPFAdvancedFile", "Advanced Settings") {}

} // namespace vrlZeph
