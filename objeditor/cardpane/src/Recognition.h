// One run of card recognition on connect: its steps, each run through Step,
// and how each part of it ends.
#pragma once

#include <QString>

#include <functional>

namespace vrlZeph {

class Zeph;

// The control's StatusMsg and ButtonConnect events.
void Status(Zeph& z, const QString& text);
void RaiseButtonConnect(Zeph& z, bool enabled);
// A notice of the connection: an error box with the title "Zeph".
void Notice(Zeph& z, const QString& text);

// How the family steps and the PIN check end.
enum class Outcome {
    Done,         // went to its end
    Finished,     // ended early, the connection kept
    Disconnected, // the card was disconnected
    Failed,       // a step failed: the disconnect path
};

class Recognition {
public:
    explicit Recognition(Zeph& zeph) : z(zeph) {}

    // Runs one step. Error 5000 (the user PIN first) asks VerifyPIN and runs
    // the step again when it answers True; False when the step failed (a
    // declined PIN, or another error, which goes to the error-trap kit).
    bool Step(const char* name, const std::function<void()>& body);

    Outcome FileSystemSteps();
    Outcome JavaCardSteps();
    void UnrecognisedCard();
    void AvailableSpace();
    void RefreshSequence();
    void SwitchCurrentTab();
    // The PIN check of a personalised card (file-system or Java-card form).
    Outcome PinCheck(bool fileSystem);

    Zeph& z;
};

} // namespace vrlZeph
