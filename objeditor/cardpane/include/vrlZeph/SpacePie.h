// The label of a space pie.
#pragma once

#include <QString>

namespace vrlZeph {

// A used share as a whole percentage, halves away from zero ("0%" form):
// 0.256 gives "26%", 1.3 "130%", -0.25 "-25%".
QString PercentText(float used);

} // namespace vrlZeph
