// What a person sees of a window: every text in full and every widget whole.
#pragma once

#include <string>
#include <vector>

class QWidget;

namespace qttesting {

// Walks the visible widgets of a window (its layouts brought up to date first) and describes each fault, one
// line each (none when all is well):
// - a label, push button, check box, option button, group-box title, tab or
//   column header whose text (its mnemonic removed) is wider than the room
//   its widget gives it (blanks at a line's end take none), or a word-wrapped
//   label whose lines do not fit its height;
// - a widget cut off by its parent's edge, or entirely covered by a visible
//   sibling in front of it (a label without a background of its own covers
//   nothing: it is a caption laid over a picture);
// - a column of a list or tree that ends behind the edge of its view.
// The parts that widgets make of themselves (names beginning "qt_", the
// insides of item views, spin boxes and combo boxes) are not walked.
std::vector<std::string> LayoutFaults(QWidget& window);

} // namespace qttesting
