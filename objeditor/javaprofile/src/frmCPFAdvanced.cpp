/*
 * Gives the shared form base its name and wraps a caller's form factory in the dialog interface of
 * the profile code.
 */
#include "vrlZeph/frmCPFAdvanced.h"

#include "ax/StdControls.h"

namespace vrlZeph {

frmCPFAdvanced::frmCPFAdvanced(Zeph& owner) : CPFAdvancedForm(owner, "frmCPFAdvanced") {}

std::unique_ptr<JavaProfileDialog> JavaProfileDialogOf(std::function<CPFAdvancedForm*(Zeph&)> make)
{
    return std::make_unique<FormProfileDialog<JavaProfileDialog, JavaProfileArgs, CPFAdvancedForm>>(std::move(make));
}

} // namespace vrlZeph
