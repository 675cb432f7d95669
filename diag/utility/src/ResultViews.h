// The result views of a test page: one view per kind of result, made anew at
// every run of its button, shown in the page's result area, deleted with the
// page. The state results of the information library (RAZ state, SCRM state,
// SCRM reader information) are run here; a test page owns one ResultViews,
// connects its buttons and passes them in.
#pragma once

#include <QColor>
#include <QObject>
#include <QPointer>

#include <functional>
#include <map>
#include <vector>

#include <QDialog>

class QAbstractButton;
class QStackedWidget;
class QTextEdit;
class QTreeWidget;

namespace diag {

class ResultViews : public QObject {
    Q_OBJECT
public:
    // Middleware: every run hides the other views and raises its own, then
    // marks the buttons. Over: the buttons are marked before the call and a
    // view is shown over the others, which stay in place.
    enum class Style { Middleware, Over };

    ResultViews(QStackedWidget* area, Style style);
    ~ResultViews() override; // deletes every view

    // One run of a result of the given kind: the wait cursor on the main
    // window's page stack; the previous view of the kind deleted and a new one
    // made and filled; the view shown in the area; the own button set down and
    // the others up; the arrow cursor again in every case. A failure while
    // filling ends the run with the view filled so far.
    QDialog* Run(int kind, const std::function<QDialog*()>& make, const std::function<void(QDialog*)>& fill,
                 QAbstractButton* own, const std::vector<QAbstractButton*>& others);

    void HideAll();
    // Every view to the frame size of the result area.
    void ResizeAll();
    QDialog* View(int kind) const;

    // The three state results.
    enum Kind { CamState = 100, ScrmState, ScrmReaderInfo };
    void onCamstateclick(QAbstractButton* own, const std::vector<QAbstractButton*>& others);
    void onSCstateclick(QAbstractButton* own, const std::vector<QAbstractButton*>& others);
    void onSCReaderclick(QAbstractButton* own, const std::vector<QAbstractButton*>& others);

private:
    QStackedWidget* m_area;
    Style m_style;
    std::map<int, QPointer<QDialog>> m_views;
};

// The view fillers of the state results.
void ShowStateText(QTextEdit* view, QColor background, const QString& text);
// Seven single fields, then name and data pairs; ":" and "|" separate fields.
void FillReaderInfo(QTreeWidget* list, const QString& text);

} // namespace diag
