// The user-interface font of the suite's windows. The forms were drawn in
// twips for an 8-point face whose average letter is 0.52 of its size (5.7
// pixels at 11); the faces a Linux system gives are wider, so the font is
// narrowed until its letters are as wide as the forms expect.
#pragma once

#include <QFont>

#include <pthread.h>

class QApplication;

namespace qtapp {

// The font narrowed (QFont::setStretch) so that the average advance of the
// letters a-z and A-Z is at most 0.52 of its pixel size; a font that already
// fits comes back as it is. Each font and pixel size is measured once per
// process.
QFont FitFont(QFont font);

// The forms' font: "MS Sans Serif" (the nearest face the system has) at the
// size, fitted.
QFont FormFont(double points = 8.25);

// Makes FormFont() the application's default font.
void UseFormFont(QApplication& application);

// Loads the system's font configuration on a thread of its own, which takes
// a few milliseconds of parsing that the first laid-out text would otherwise
// wait for. Made before the application object, it runs while the toolkit
// connects to the display; Wait() (or the destructor) before the first text.
class FontConfigPreload {
public:
    FontConfigPreload();
    ~FontConfigPreload() { Wait(); }
    FontConfigPreload(const FontConfigPreload&) = delete;
    FontConfigPreload& operator=(const FontConfigPreload&) = delete;

    void Wait();

private:
    pthread_t m_thread{};
    bool m_running = false;
};

} // namespace qtapp
