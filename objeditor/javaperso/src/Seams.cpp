// Stand-ins for the work that follows: the PIN phase of the second
// generation and the first generation's run.
#include "vrlZeph/JavaPerso.h"
#include "vrlZeph/Zeph.h"

namespace vrlZeph {

namespace javaperso {

void PinPhase(Zeph& cv, Run& run)
{
    CardStep(cv, run, [&] { return run.iop->EndTransaction(); }, true);
    ClosingSteps(cv, run);
}

} // namespace javaperso

void Zeph::PersonalizeVOPCard1() {}

} // namespace vrlZeph
