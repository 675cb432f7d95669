/*
 * Checks the text box while it holds a secret: typed keys, edits and pastes go into a buffer of
 * its own that Secret() hands out, and the QLineEdit underneath keeps only placeholders, one for
 * each character. The tests compare the two sides, the text the box answers and what the line edit
 * really stores. One test goes further and searches the process memory for a typed PIN after the
 * form is gone.
 */
#include "ax/StdControls.h"
#include "qtapp/testing/MemorySearch.h"
#include "qttesting/Application.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QSignalBlocker>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

namespace {

using qtapp::testing::ShiftedSecret;

class SecretTextBox : public ::testing::Test {
protected:
    QApplication& application = qttesting::Application();
};

// Reads what the base line edit stores. QLineEdit::text() is not virtual, so a call through the
// base type cannot be answered by the box instead.
QString Shown(const ax::TextBox& box) { return static_cast<const QLineEdit&>(box).text(); }

TEST_F(SecretTextBox, EditsReachTheSecretWhileTheLineEditHoldsOnlyMasks)
{
    struct Case {
        const char* name;
        std::function<void(ax::TextBox&)> edit;
        const char* text;
    } cases[] = {
        {"typing", [](ax::TextBox& b) { QTest::keyClicks(&b, "1234"); }, "1234"},
        {"backspace in the middle",
         [](ax::TextBox& b) {
             QTest::keyClicks(&b, "1234");
             // The cursor now stands between 3 and 4, so Backspace takes the 3 and x lands in its
             // place: 12x4.
             QTest::keyClick(&b, Qt::Key_Left);
             QTest::keyClick(&b, Qt::Key_Backspace);
             QTest::keyClicks(&b, "x");
         },
         "12x4"},
        {"delete at the start",
         [](ax::TextBox& b) {
             QTest::keyClicks(&b, "1234");
             QTest::keyClick(&b, Qt::Key_Home);
             QTest::keyClick(&b, Qt::Key_Delete);
         },
         "234"},
        {"a selection is replaced",
         [](ax::TextBox& b) {
             QTest::keyClicks(&b, "1234");
             QTest::keyClick(&b, Qt::Key_Left, Qt::ShiftModifier);
             QTest::keyClick(&b, Qt::Key_Left, Qt::ShiftModifier);
             QTest::keyClicks(&b, "9");
         },
         "129"},
        {"select all and delete",
         [](ax::TextBox& b) {
             QTest::keyClicks(&b, "1234");
             QTest::keyClick(&b, Qt::Key_A, Qt::ControlModifier);
             QTest::keyClick(&b, Qt::Key_Backspace);
         },
         ""},
        {"paste at the cursor",
         [](ax::TextBox& b) {
             // The line break of the pasted text must not reach the secret: 56 goes between 1 and
             // 4 and gives 1564.
             QGuiApplication::clipboard()->setText("56\n");
             QTest::keyClicks(&b, "14");
             QTest::keyClick(&b, Qt::Key_Left);
             QTest::keyClick(&b, Qt::Key_V, Qt::ControlModifier);
             QGuiApplication::clipboard()->clear();
         },
         "1564"},
        {"undo keeps the text",
         [](ax::TextBox& b) {
             QTest::keyClicks(&b, "12");
             // The line edit's own history would know only masks, so Ctrl+Z has to leave the
             // secret as it is.
             QTest::keyClick(&b, Qt::Key_Z, Qt::ControlModifier);
         },
         "12"},
        {"the maximum length holds",
         [](ax::TextBox& b) {
             b.SetMaxLength(3);
             QTest::keyClicks(&b, "12345");
         },
         "123"},
        {"code sets and clears",
         [](ax::TextBox& b) {
             b.SetText("abc");
             QTest::keyClicks(&b, "d");
             b.clear();
             QTest::keyClicks(&b, "e");
         },
         "e"},
        {"a clear through the line edit",
         [](ax::TextBox& b) {
             QTest::keyClicks(&b, "12");
             // clear() is not virtual in QLineEdit, so this call goes past the box's own clear;
             // the secret must still follow, or the next key would give 123.
             static_cast<QLineEdit&>(b).clear();
             QTest::keyClicks(&b, "3");
         },
         "3"},
        {"a clear through the line edit with its signals blocked",
         [](ax::TextBox& b) {
             QTest::keyClicks(&b, "12");
             {
                 // With signals blocked the box gets no textChanged to tell it of the clear, so it
                 // has to find out by other means by the next key.
                 const QSignalBlocker quiet(&b);
                 static_cast<QLineEdit&>(b).clear();
             }
             QTest::keyClicks(&b, "3");
         },
         "3"},
    };
    for (const Case& c : cases) {
        ax::TextBox box;
        // Set before the edit, so every character of the case goes in as a secret.
        box.SetPasswordChar("*");
        int changes = 0;
        QObject::connect(&box, &ax::TextBox::Change, [&] { ++changes; });
        c.edit(box);
        const QString text = box.Text();
        EXPECT_EQ(text, c.text) << c.name;
        EXPECT_EQ(qtapp::TextOf(box.Secret()), c.text) << c.name;
        EXPECT_EQ(box.Length(), text.size()) << c.name;
        EXPECT_EQ(box.displayText(), QString(text.size(), QLatin1Char('*'))) << c.name;
        const QString shown = Shown(box);
        EXPECT_EQ(shown.size(), text.size()) << c.name;
        for (QChar ch : text)
            EXPECT_FALSE(shown.contains(ch)) << c.name;
        EXPECT_GT(changes, 0) << c.name;
    }
}

TEST_F(SecretTextBox, KeyPressStillReplacesAndDropsAndTheModeSwitchKeepsTheText)
{
    ax::TextBox box;
    box.SetPasswordChar("*");
    QObject::connect(&box, &ax::TextBox::KeyPress, [](std::int16_t& key) {
        if (key == 'a')
            key = 'B';
        else if (key == 'q')
            key = 0;
    });
    QTest::keyClicks(&box, "1aq2");
    EXPECT_EQ(box.Text(), "1B2");
    // Leaving the secret mode hands the text to the line edit in plain, and setting a character
    // again takes it back.
    box.SetPasswordChar("");
    EXPECT_EQ(box.displayText(), "1B2");
    EXPECT_EQ(Shown(box), "1B2");
    box.SetPasswordChar("#");
    EXPECT_EQ(box.displayText(), "###");
    EXPECT_EQ(box.Text(), "1B2");
    box.SetLocked(true);
    QTest::keyClicks(&box, "z");
    QTest::keyClick(&box, Qt::Key_Backspace);
    EXPECT_EQ(box.Text(), "1B2");
}

TEST_F(SecretTextBox, NoTypedPinIsLeftInMemoryAfterTheFormCloses)
{
    // Each character is written one code too high ('8' stands for 7, ':' for 9), so the string
    // literal in the program is not itself a match for the search.
    const ShiftedSecret pin("84:26579"); // 73915468
    {
        // The search finds what is there, and a wiped buffer is gone.
        qtapp::SecretText held;
        // Fed one character at a time, so the test makes no other plain copy of the whole PIN.
        pin.ForEachCharacter([&](char c) { held.append(1, static_cast<char16_t>(c)); });
        EXPECT_FALSE(pin.FindInMemory().empty());
        held.clear();
        EXPECT_EQ(pin.FindInMemory(), std::vector<std::string>{});
    }
    {
        auto* form = new QDialog;
        auto* box = new ax::TextBox(form);
        box->SetPasswordChar("*");
        form->show();
        box->setFocus();
        pin.TypeInto(box);
        // What the dialogs do with it: into a wiping buffer, then the box cleared.
        qtapp::SecretText taken = box->Secret();
        EXPECT_EQ(taken.size(), pin.size());
        box->clear();
        taken.clear();
        form->close();
        form->deleteLater();
    }
    // deleteLater only posts an event, and processEvents alone does not handle it outside an event
    // loop. Sending it here destroys the form and its child box before the search.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    EXPECT_EQ(pin.FindInMemory(), std::vector<std::string>{});
}

// A shown secret (the key boxes) looks as its text would in a plain box,
// while the line edit holds only blanks of a digit's width.
TEST_F(SecretTextBox, AShownSecretLooksAsTypedWhileTheLineEditHoldsBlanks)
{
    QDialog form;
    ax::TextBox plain(&form), shown(&form);
    for (ax::TextBox* box : {&plain, &shown})
        box->setGeometry(0, 0, 300, 24);
    shown.SetShown(true);
    EXPECT_TRUE(shown.IsSecret());
    QTest::keyClicks(&shown, "0123456789");
    QTest::keyClick(&shown, Qt::Key_Left);
    // The cursor stands before the 9, so this removes the 8.
    QTest::keyClick(&shown, Qt::Key_Backspace);
    EXPECT_EQ(shown.Text(), "012345679");
    EXPECT_EQ(Shown(shown), QString(9, QChar(0x2007)));
    plain.SetText("012345679");
    // Equal size, text and cursor position are needed for the two pictures to match pixel by
    // pixel.
    shown.setCursorPosition(9);
    plain.setCursorPosition(9);
    EXPECT_EQ(shown.grab().toImage(), plain.grab().toImage());
    // A text set by code is shown too; an empty box draws nothing.
    shown.SetText("4711");
    plain.SetText("4711");
    EXPECT_EQ(shown.grab().toImage(), plain.grab().toImage());
    shown.clear();
    plain.clear();
    EXPECT_EQ(shown.grab().toImage(), plain.grab().toImage());
    // Off again: the masks of a secret box.
    shown.SetText("12");
    shown.SetShown(false);
    EXPECT_TRUE(shown.IsSecret());
    EXPECT_EQ(shown.echoMode(), QLineEdit::Password);
    EXPECT_EQ(shown.Text(), "12");
}

} // namespace
