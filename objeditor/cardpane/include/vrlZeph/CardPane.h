// The card tab's chart: created by ProgID "vrlZeph.Chart" and driven by name
// (Clear, Maximum, Division, AddItem), so that the card pane needs none of its
// headers.
#pragma once

#include "ax/Control.h"

#include <functional>

namespace vrlZeph {

inline constexpr const char* kChartProgId = "vrlZeph.Chart";

// Creates the chart (tests put a double here). An empty factory restores the
// default: this library's own control factory. Returns the previous one.
using ChartFactory = std::function<ax::Control*(const QString& progId, QWidget* parent)>;
ChartFactory SetChartFactory(ChartFactory factory);

// OLE colours of the chart's bars: the back and fore colours of lblLabels(12).
inline constexpr std::int32_t kUsedBackColor = 0x0000FF;                              // red
inline constexpr std::int32_t kUsedForeColor = static_cast<std::int32_t>(0x80000012U); // button text

} // namespace vrlZeph
