// Answering the main window's PIN prompt as a person does: in the prompt
// while it runs, typing into the field that shows.
#pragma once

#include "MainWin.h"
#include "PwdDlg.h"

#include "qttesting/Modal.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace ksvtest {

// The next modal window must be the PIN prompt: the PIN is typed and OK
// pressed, or Cancel when the PIN is empty. prompts, when given, counts it.
// A prompt that asks for a new PIN gets newPin, which must not be empty.
inline void AnswerPinPrompt(ImplGscisZephMainWin& window, const QString& pin, int* prompts = nullptr,
                            const QString& newPin = {})
{
    qttesting::WhenModal([&window, pin, prompts, newPin](QWidget* modal) {
        ImplGscisZephPwdDlg* prompt = window.PinDialog();
        EXPECT_EQ(modal, prompt) << "another window came before the PIN prompt";
        if (modal != prompt) {
            modal->close();
            return;
        }
        if (prompts)
            ++*prompts;
        EXPECT_TRUE(prompt->PwdDlg_LineEdit->isVisible());
        if (pin.isEmpty()) {
            QTest::mouseClick(prompt->PwdDlg_buttonCancel, Qt::LeftButton);
            return;
        }
        EXPECT_EQ(prompt->NewPinLineEdit->isVisible(), !newPin.isEmpty()) << "the prompt asks for a new PIN or not";
        if (prompt->NewPinLineEdit->isVisible()) {
            QTest::keyClicks(prompt->NewPinLineEdit, newPin);
            QTest::keyClicks(prompt->ConfirmPinLineEdit, newPin);
        }
        prompt->PwdDlg_LineEdit->setFocus();
        QTest::keyClicks(prompt->PwdDlg_LineEdit, pin);
        QTest::mouseClick(prompt->PwdDlg_buttonOk, Qt::LeftButton);
    });
}

} // namespace ksvtest
