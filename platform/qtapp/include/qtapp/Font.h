// The user-interface font of the suite's windows. The forms were drawn in
// twips for an 8-point face whose average letter is 0.52 of its size (5.7
// pixels at 11); the faces a Linux system gives are wider, so the font is
// narrowed until its letters are as wide as the forms expect.
#pragma once

#include <QFont>

class QApplication;

namespace qtapp {

// The font narrowed (QFont::setStretch) so that the average advance of the
// letters a-z and A-Z is at most 0.52 of its pixel size; a font that already
// fits comes back as it is. Each font and pixel size is measured once per
// process, and the fit is remembered for later processes of the user
// (<root>/fonts/<uid>/form-fits), which take it only where the fonts, their
// configuration and the measure at the fit are unchanged.
QFont FitFont(QFont font);

// The forms' font: "MS Sans Serif" (the nearest face the system has) at the
// size, fitted.
QFont FormFont(double points = 8.25);

// Makes FormFont() the application's default font.
void UseFormFont(QApplication& application);

namespace testing {
// Forgets this process's fits and the remembered ones read so far.
void ForgetFits();
// The stretch the search finds for the font, without what is remembered.
int SearchedStretch(const QFont& font);
} // namespace testing

} // namespace qtapp
