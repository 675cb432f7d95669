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
// - a column of a list or tree whose header or rows are wider than the
//   column (rows a view shortens in the middle or at their start on purpose
//   pass), or end behind the edge of a view that cannot scroll sideways;
// - for a menu, an item outside it or narrower than its text.
// The parts that widgets make of themselves (names beginning "qt_", the
// insides of item views, spin boxes and combo boxes) are not walked.
std::vector<std::string> LayoutFaults(QWidget& window);

// LayoutFaults over every page a person reaches by tabs: each enabled tab of
// each visible tab widget is shown in turn (nested ones too) and the faults
// of each are named once, after the tab they first show on ("Card: ..."). The
// tabs shown before come back at the end.
std::vector<std::string> LayoutFaultsOfEveryTab(QWidget& window);

} // namespace qttesting
