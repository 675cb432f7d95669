// A soft button of 100 x 30 pixels on a form, as a container places it.
#pragma once

#include "ax/Form.h"
#include <QApplication>
#include "ax/PropertyBag.h"
#include "gdi/window.h"
#include "qttesting/Application.h"
#include "vrlCB/vrlCoolButton.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// A fixture that hosts the button on a form and puts a manual clock and a pointer hook in place of
// the real ones, so that tests decide when time passes and what lies under the pointer.
class ButtonTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        button = new vrlCB::CoolButton;
        site = &form.Place(*button, 0, 0, 1500, 450);
        // Connected after Place, so the log holds only what a test itself causes.
        QObject::connect(button, &ax::Control::propertyChanged,
                         [this](const QString& key) { log.push_back("changed " + key.toStdString()); });
        previousClock = gdi::SetTimerClock(&clock);
        // The hook names either the button's window or no window, depending on pointerOver at the
        // moment of the call.
        previousPointer = gdi::SetPointerHook([this] { return gdi::Pointer{{0, 0}, pointerOver ? button->hwnd() : 0}; });
    }
    void TearDown() override
    {
        // Both globals refer to members that are destroyed before the form and its button, so they
        // must be put back here.
        gdi::SetPointerHook(previousPointer);
        gdi::SetTimerClock(previousClock);
    }

    QRgb Pixel(int x, int y) { return button->grab().toImage().pixel(x, y); }
    static QRgb System(int index) { return gdi::ToQColor(gdi::GetSysColor(index)).rgb(); }

    QApplication& application = qttesting::Application(); // before the form
    ax::Form form;
    vrlCB::CoolButton* button = nullptr; // owned by the form
    ax::Site* site = nullptr;
    std::vector<std::string> log;
    gdi::ManualClock clock;
    bool pointerOver = false;

private:
    gdi::TimerClock* previousClock = nullptr;
    gdi::PointerHook previousPointer;
};
