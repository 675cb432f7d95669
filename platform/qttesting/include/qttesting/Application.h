// Test support for Qt widgets: one QApplication for the test program, on the
// offscreen platform with a private runtime folder unless the environment
// names others.
#pragma once

class QApplication;

namespace qttesting {

QApplication& Application();

} // namespace qttesting
