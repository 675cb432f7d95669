// The pictures of the message box, drawn at run time.
#pragma once

#include <QImage>

namespace vrlCMB::artwork {

// 32 x 32 icons: 0 critical, 1 question, 2 exclamation, 3 information.
QImage MessageIcon(int index);

// 16 x 16 button pictures: a green tick, a red no-entry sign (both icons) and
// a blue cross on a lavender square (a bitmap).
QImage Tick();
QImage NoEntry();
QImage Cross();

} // namespace vrlCMB::artwork
