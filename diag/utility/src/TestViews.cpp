/*
 * Builds the dialogs that show the results of the tests: a plain read-only text, a list, or a list
 * beside a text in a splitter. The constructors make the widgets and store them in public members,
 * through which results are read and filled. In the splitter views the base class connects the
 * list's current row to a virtual slot, and the Impl classes override that slot to run a report
 * for the chosen reader and show it in the text. IOPConnect also sizes its own columns, again on
 * each resize of the viewport and after rows are inserted.
 */
#include "TestViews.h"

#include "TestPageWidgets.h"

#include <QGridLayout>
#include <QHeaderView>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QSplitter>
#include <QTextEdit>
#include <QTreeWidget>

#include <algorithm>

namespace diag {
namespace {

using testpages::PlaceList;

// Fills the view with one read-only text. The grid becomes the dialog's own layout through its
// parent argument, so the view must not have a layout yet.
QTextEdit* PlaceText(QDialog* view, const char* name)
{
    auto* text = new QTextEdit(view);
    text->setObjectName(name);
    text->setReadOnly(true);
    auto* layout = new QGridLayout(view);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(text, 0, 0);
    return text;
}

// Sets both references before it returns, so a caller can connect to the list straight afterwards.
// The text needs no addWidget() call: a child made with a splitter as its parent becomes one of
// its panes.
QSplitter* PlaceSplitter(QDialog* view, QTreeWidget*& list, QTextEdit*& text, const char* listName,
                         const char* textName)
{
    auto* layout = new QGridLayout(view);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* splitter = new QSplitter(Qt::Horizontal, view);
    splitter->setObjectName("splitter1");
    list = PlaceList(splitter, listName, {"Select Reader"});
    text = new QTextEdit(splitter);
    text->setObjectName(textName);
    text->setReadOnly(true);
    layout->addWidget(splitter, 0, 0);
    return splitter;
}

// Rows as tall as their wrapped text at the column's width (the tree view
// itself measures a row on one line).
class WrappingDelegate : public QStyledItemDelegate {
public:
    explicit WrappingDelegate(QTreeWidget* view) : QStyledItemDelegate(view), m_view(view) {}
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QStyleOptionViewItem item(option);
        initStyleOption(&item, index);
        // An item view draws text this far in from both sides of a cell. With a style margin of 2
        // pixels that makes 2 * (2 + 1) = 6.
        const int margin = 2 * (m_view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, m_view) + 1);
        // At least one pixel, as a section narrower than the margin would give a width of zero or
        // less.
        const int width = std::max(1, m_view->header()->sectionSize(index.column()) - margin);
        const QRect text = item.fontMetrics.boundingRect(QRect(0, 0, width, 1 << 20), Qt::TextWordWrap, item.text);
        const QSize plain = QStyledItemDelegate::sizeHint(option, index);
        // What the plain hint holds beyond its one line of text is kept and added to the wrapped
        // size. With a plain height of 20, a font height of 16 and wrapped text 48 high, the row
        // gets 48 + 20 - 16 = 52; short text stays at 20.
        return {std::min(plain.width(), text.width() + plain.width() - item.fontMetrics.horizontalAdvance(item.text)),
                std::max(plain.height(), text.height() + plain.height() - item.fontMetrics.height())};
    }

private:
    QTreeWidget* m_view;
};

} // namespace

CSPConnectForm::CSPConnectForm(QWidget* parent) : QDialog(parent)
{
    setObjectName("CSPConnectForm");
    setWindowTitle("CSPConnectForm");
    txtCSPConnectForm = PlaceText(this, "txtCSPConnectForm");
}
void CSPConnectForm::reject() { qWarning("CSPConnectForm::reject(): Not implemented yet"); }

PKCSConnectForm::PKCSConnectForm(QWidget* parent) : QDialog(parent)
{
    setObjectName("PKCSConnectForm");
    setWindowTitle("PKCSConnectForm");
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, QColor(240, 236, 215));
    setPalette(palette);
    // As a child of another widget, the dialog paints its own Window colour only with this set.
    setAutoFillBackground(true);
    txtPKCSConnectForm = PlaceText(this, "txtPKCSConnectForm");
}
void PKCSConnectForm::reject() { qWarning("PKCSConnectForm::reject(): Not implemented yet"); }

IOPConnect::IOPConnect(QWidget* parent) : QDialog(parent)
{
    setObjectName("IOPConnect");
    setWindowTitle("IOPConnect");
    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    lstIOPConnect = PlaceList(this, "lstIOPConnect", {"Reader", "Result"});
    // Rows sort by the reader's text as they are added, so a row's index need not follow the order
    // of insertion.
    lstIOPConnect->setSortingEnabled(true);
    lstIOPConnect->sortByColumn(0, Qt::AscendingOrder);
    // The result takes the room right of the readers and wraps there: the
    // reason of a failed connection is read without scrolling sideways.
    lstIOPConnect->setWordWrap(true);
    // The list does not take ownership of a delegate; it is deleted with the list because the list
    // is its parent.
    lstIOPConnect->setItemDelegate(new WrappingDelegate(lstIOPConnect));
    lstIOPConnect->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QHeaderView* header = lstIOPConnect->header();
    header->setStretchLastSection(false);
    // A fixed section cannot be dragged by the user, yet resizeSection() in FitColumns() still
    // changes it. The stretched result then takes the rest.
    header->setSectionResizeMode(0, QHeaderView::Fixed);
    header->setSectionResizeMode(1, QHeaderView::Stretch);
    // Installed after lstIOPConnect is set, since eventFilter() reads that member.
    lstIOPConnect->viewport()->installEventFilter(this);
    // Queued, so that the columns are measured once the inserting code has returned to the event
    // loop, with the texts it gave the rows by then.
    connect(lstIOPConnect->model(), &QAbstractItemModel::rowsInserted, this, [this] { FitColumns(); },
            Qt::QueuedConnection);
    layout->addWidget(lstIOPConnect, 0, 0);
}
void IOPConnect::reject() { qWarning("IOPConnect::reject(): Not implemented yet"); }

void IOPConnect::FitColumns()
{
    // The readers' column as wide as its header and its longest name on one
    // line, at most half the view: the rows' hints follow the column's width,
    // so they are taken with the column as wide as the view.
    QAbstractItemView* view = lstIOPConnect;
    QHeaderView* header = lstIOPConnect->header();
    const int room = lstIOPConnect->viewport()->width();
    // WrappingDelegate wraps at the section's current width. Measured in a narrow column, a long
    // name would report its wrapped width and the column could not grow again.
    header->resizeSection(0, std::max(1, room));
    // Called through the base class, where sizeHintForColumn() is public; QTreeView makes it
    // protected. Without rows the header's hint decides.
    const int wanted = std::max(header->sectionSizeHint(0), view->sizeHintForColumn(0));
    // In a room of 400 a wanted width of 150 is kept, while 260 is cut to 200.
    header->resizeSection(0, std::min(wanted, room / 2));
    // The wrapped rows take the height of the result's new width.
    lstIOPConnect->doItemsLayout();
}

// Only reacts to the resize and does not consume it: the base class's answer is returned, so the
// viewport still handles its event.
bool IOPConnect::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == lstIOPConnect->viewport() && event->type() == QEvent::Resize)
        FitColumns();
    return QDialog::eventFilter(watched, event);
}

IOPListCards::IOPListCards(QWidget* parent) : QDialog(parent)
{
    setObjectName("IOPListCards");
    setWindowTitle("IOPList Cards");
    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The headers' words without the blanks that once widened the columns:
    // the columns take the width of their rows, and both show.
    lstIOPListCards = PlaceList(this, "lstIOPListCards", {"Card", "Manufacturer"});
    layout->addWidget(lstIOPListCards, 0, 0);
}
void IOPListCards::reject() { qWarning("IOPListCards::reject(): Not implemented yet"); }

CSPAccess::CSPAccess(QWidget* parent) : QDialog(parent)
{
    setObjectName("CSPAccess");
    setWindowTitle("CSPAccess");
    splitter1 = PlaceSplitter(this, lstCSPAccess, txtCSPAccess, "lstCSPAccess", "txtCSPAccess");
    // The slot is called virtually when the signal comes, so an ImplCSPAccess runs its own
    // override although the connection is made here.
    connect(lstCSPAccess, &QTreeWidget::currentItemChanged, this, [this] { OnCardSelection(); });
}
void CSPAccess::reject() {}
void CSPAccess::OnCardSelection() {}

// Does not call QDialog::reject(), so Escape leaves the view open.
void ImplCSPAccess::reject() {}
void ImplCSPAccess::OnCardSelection()
{
    // There is no current row once the list is emptied; the last report then stays in place.
    QTreeWidgetItem* row = lstCSPAccess->currentItem();
    if (!row)
        return;
    txtCSPAccess->setPlainText(RunReportWithInput("vrlCspDiag", "CSPCardDiag", row->text(0)));
}

CSPSignature::CSPSignature(QWidget* parent) : QDialog(parent)
{
    setObjectName("CSPSignature");
    setWindowTitle("CSPSignature");
    splitter1 = PlaceSplitter(this, lstCSPSignature, txtCSPSignature, "lstCSPSignature", "txtCSPSignature");
    connect(lstCSPSignature, &QTreeWidget::currentItemChanged, this, [this] { OnCardSelect(); });
}
void CSPSignature::reject() { qWarning("CSPSignature::reject(): Not implemented yet"); }
void CSPSignature::OnCardSelect() { qWarning("CSPSignature::OnCardSelect(): Not implemented yet"); }

void ImplCSPSignature::reject() {}
// Works as ImplCSPAccess::OnCardSelection() does, with the signature entry. The report goes in as
// plain text, so markup in it is shown literally.
void ImplCSPSignature::OnCardSelect()
{
    QTreeWidgetItem* row = lstCSPSignature->currentItem();
    if (!row)
        return;
    txtCSPSignature->setPlainText(RunReportWithInput("vrlCspDiag", "CSPSignDiag", row->text(0)));
}

} // namespace diag
