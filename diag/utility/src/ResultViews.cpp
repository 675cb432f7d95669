/*
 * Runs a test result from button press to shown view and keeps at most one view per kind. Run
 * makes the view, has the caller's filler put the report in it, and shows it in the stacked area,
 * while the style decides when the buttons are marked and whether older views are hidden. The map
 * holds guarded pointers, so a view that Qt has already deleted reads as null in the later loops
 * and lookups. The three state results go through the same Run with fixed makers and fillers.
 */
#include "ResultViews.h"

#include "DataPages.h"
#include "ImplDiagMain.h"
#include "PageForms.h"

#include <QAbstractButton>
#include <QStackedWidget>
#include <QTextEdit>
#include <QTreeWidget>

namespace diag {
namespace {

// The wait cursor on the main window's page stack while it lives.
class WaitCursor {
public:
    WaitCursor()
    {
        if (ImplDiagMain* window = MainWindow())
            window->DiagMainStack->setCursor(Qt::WaitCursor);
    }
    ~WaitCursor()
    {
        // Sets the arrow outright rather than the cursor that was there before, and looks the
        // window up again because it may have gone in the meantime.
        if (ImplDiagMain* window = MainWindow())
            window->DiagMainStack->setCursor(Qt::ArrowCursor);
    }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

// The own button may also be in the list: it is skipped there and set down last, so callers can
// pass their full button set.
void Mark(QAbstractButton* own, const std::vector<QAbstractButton*>& others)
{
    for (QAbstractButton* button : others)
        if (button && button != own)
            button->setDown(false);
    if (own)
        own->setDown(true);
}

} // namespace

ResultViews::ResultViews(QStackedWidget* area, Style style) : QObject(area), m_area(area), m_style(style) {}

ResultViews::~ResultViews()
{
    // A view already deleted elsewhere gives null here, and deleting null does nothing.
    for (auto& [kind, view] : m_views)
        delete view.data();
}

QDialog* ResultViews::Run(int kind, const std::function<QDialog*()>& make, const std::function<void(QDialog*)>& fill,
                          QAbstractButton* own, const std::vector<QAbstractButton*>& others)
{
    // Declared outside the try block, so its destructor sets the arrow cursor on the normal path
    // and after an exception alike.
    WaitCursor cursor;
    QDialog* view = nullptr;
    try {
        if (m_style == Style::Middleware)
            HideAll();
        // On the first run of a kind this inserts a null entry. Deleting the old view clears the
        // guarded pointer, so the slot stays null if make() throws.
        QPointer<QDialog>& slot = m_views[kind];
        delete slot.data();
        slot = view = make();
        // Removes the dialog's window type, so that the view can sit inside the stack as a page
        // instead of opening as a window of its own.
        view->setWindowFlags(Qt::Widget);
        if (m_style == Style::Over)
            Mark(own, others);
        // The inner try keeps a failing filler from skipping the steps that add and show the view.
        try {
            fill(view);
        } catch (...) {
            // The view keeps what was filled.
        }
        m_area->addWidget(view);
        m_area->setCurrentWidget(view);
        view->show();
        if (m_style == Style::Middleware) {
            view->raise();
            Mark(own, others);
        }
    } catch (...) {
        // The run ends; the cursor is restored below.
    }
    // Null when make() threw; after a later failure it is still the view that was made.
    return view;
}

void ResultViews::HideAll()
{
    for (auto& [kind, view] : m_views)
        if (view)
            view->hide();
}

void ResultViews::ResizeAll()
{
    for (auto& [kind, view] : m_views)
        if (view)
            view->resize(m_area->frameSize());
}

QDialog* ResultViews::View(int kind) const
{
    auto found = m_views.find(kind);
    // Null both for a kind never run and for a view since deleted; find() is used so that asking
    // adds no entry to the map.
    return found == m_views.end() ? nullptr : found->second;
}

void ResultViews::onCamstateclick(QAbstractButton* own, const std::vector<QAbstractButton*>& others)
{
    Run(
        CamState, [] { return new CAMStateForm; },
        [](QDialog* view) {
            // The cast relies on the maker above, which creates exactly this type; change both
            // together.
            ShowStateText(static_cast<CAMStateForm*>(view)->txtCAMStateForm, QColor(240, 238, 220),
                          ReadInformation("GetCAMState"));
        },
        own, others);
}

void ResultViews::onSCstateclick(QAbstractButton* own, const std::vector<QAbstractButton*>& others)
{
    Run(
        ScrmState, [] { return new DiagCommonForm; },
        [](QDialog* view) {
            ShowStateText(static_cast<DiagCommonForm*>(view)->txtDgCmnForm, QColor(236, 233, 216),
                          ReadInformation("GetSCRMState"));
        },
        own, others);
}

void ResultViews::onSCReaderclick(QAbstractButton* own, const std::vector<QAbstractButton*>& others)
{
    Run(
        ScrmReaderInfo, [] { return new SCRMReaderInfo; },
        [](QDialog* view) {
            FillReaderInfo(static_cast<SCRMReaderInfo*>(view)->lstSCRMReaderInfo, ReadInformation("GetSCRMReaderInfo"));
        },
        own, others);
}

void ShowStateText(QTextEdit* view, QColor background, const QString& text)
{
    QPalette palette = view->palette();
    // Base is the palette role behind the text, so only the editor's background changes.
    palette.setColor(QPalette::Base, background);
    view->setPalette(palette);
    view->setPlainText(text);
}

void FillReaderInfo(QTreeWidget* list, const QString& text)
{
    list->setSortingEnabled(false);
    QString fields = text;
    // With "a:b|c:d|e:f|g:h|i" there are nine fields: a to g become seven single rows, and h with
    // i becomes one pair.
    const QStringList f = fields.replace(':', '|').split('|');
    // Past the end this gives an empty text, so a short report still makes seven rows and an odd
    // last name gets empty data.
    auto at = [&f](qsizetype i) { return i < f.size() ? f[i] : QString(); };
    for (qsizetype i = 0; i < 7; ++i)
        new QTreeWidgetItem(list, {at(i)});
    for (qsizetype i = 7; i < f.size(); i += 2)
        new QTreeWidgetItem(list, {at(i), at(i + 1)});
    list->resizeColumnToContents(0);
}

} // namespace diag
