// The Digital IDs page's questions and key handling.
#pragma once

#include <QObject>
#include <QString>

#include <functional>

class QWidget;

// A warning box with Yes (the default) and No (on Escape); the button pressed.
int AskQuestion(QWidget* parent, const QString& caption, const QString& text);
// Replaces the box (tests): gets the caption, the text, the default and the
// escape button, and returns the button pressed; empty restores the box.
using QuestionHook = std::function<int(const QString& caption, const QString& text, int defaultButton, int escapeButton)>;
void SetQuestionHook(QuestionHook hook);

// Space on the tree (outside an edit) runs the action.
class CSpaceKeyFilter : public QObject {
public:
    CSpaceKeyFilter(QObject* parent, std::function<void()> action) : QObject(parent), m_action(std::move(action)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::function<void()> m_action;
};
