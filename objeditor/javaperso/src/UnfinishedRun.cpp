// A Java card that a personalisation left unfinished: the run verifies the
// personalisation PIN, which the applet instance holds from its install
// parameters, and invalidates it only at its end. A card pulled or torn
// before that keeps a PIN every copy of the editor knows.
#include "vrlZeph/JavaPerso.h"

#include "qtapp/Secret.h"

namespace vrlZeph::javaperso {

Unfinished ClearUnfinishedRun(RUDEdi::Card& card)
{
    QString persoPin = PersonalisationPin();
    bool live = false;
    try {
        live = card.VerifyPin(persoPin, 1);
    } catch (...) {
        live = false; // no applet PIN to ask, or a card that cannot take it
    }
    qtapp::Wipe(persoPin);
    if (live) {
        // The personalisation PIN, verified now, lets the other two be
        // emptied; it goes last, so that a card pulled in between is found
        // again.
        for (int number : {2, 0, 1}) {
            try {
                card.InvalidatePin(number);
            } catch (...) {
            }
        }
        return Unfinished::Cleared;
    }
    // A finished run set the user PIN (state 1 or 2); an unfinished one, or
    // one cleared before, left it empty.
    try {
        return card.PinStatus(0) == 0 ? Unfinished::NoUserPin : Unfinished::No;
    } catch (...) {
        return Unfinished::No;
    }
}

} // namespace vrlZeph::javaperso
