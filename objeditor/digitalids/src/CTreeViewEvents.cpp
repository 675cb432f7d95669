// The tree view's label editing, mouse, key and drag-and-drop events, as the
// digital-ID tree's handlers receive them.
#include "vrlZeph/CTreeView.h"

#include "ax/Control.h"
#include "ax/Error.h"
#include "ax/Runtime.h"

#include <QApplication>
#include <QDrag>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QPointer>

#include <utility>

namespace vrlZeph {
namespace {

constexpr std::int32_t vbDropEffectCopy = 1;

// The hook is allocated once and never deleted, so it stays usable while other static objects are
// destroyed. An empty hook means OLEDrag runs a real Qt drag.
CTreeView::DragHook& Hook()
{
    static CTreeView::DragHook* hook = new CTreeView::DragHook;
    return *hook;
}

// The values are bits that add up: left and right held together give 3.
std::int16_t ButtonOf(Qt::MouseButtons buttons)
{
    return static_cast<std::int16_t>(((buttons & Qt::LeftButton) ? 1 : 0) | ((buttons & Qt::RightButton) ? 2 : 0) |
                                     ((buttons & Qt::MiddleButton) ? 4 : 0));
}

float Twips(int pixels)
{
    return static_cast<float>(pixels * ax::Screen::TwipsPerPixelX());
}

} // namespace

void CDataObject::SetData(const QString& value, std::int16_t format)
{
    if (format != vbCFText)
        throw ax::RuntimeError(461, "vrlZeph", "Specified format doesn't match format of data");
    m_text = value;
    m_hasText = true;
}

QString CDataObject::GetData(std::int16_t format) const
{
    // An object whose text was never set fails like a wrong format, which is why OLEDrag asks
    // GetFormat first.
    if (format != vbCFText || !m_hasText)
        throw ax::RuntimeError(461, "vrlZeph", "Specified format doesn't match format of data");
    return m_text;
}

CNode* CTreeView::HitTest(float x, float y) const
{
    // Reverses Twips(), dropping the fraction: at 15 twips to a pixel, x = 100 lands on pixel 6.
    const QPoint at(static_cast<int>(x / ax::Screen::TwipsPerPixelX()), static_cast<int>(y / ax::Screen::TwipsPerPixelY()));
    QTreeWidgetItem* item = itemAt(at);
    return item ? m_nodes.NodeOf(item) : nullptr;
}

// AllEditTriggers marks a request made by code; edit() lets it through whatever triggers the
// label-edit mode allows.
void CTreeView::StartLabelEdit()
{
    if (QTreeWidgetItem* item = currentItem())
        edit(indexFromItem(item), QAbstractItemView::AllEditTriggers, nullptr);
}

// Every start of an edit passes through here, so BeforeLabelEdit can refuse it before an editor
// opens. A nonzero cancel from the handler means no editor and a false result.
bool CTreeView::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event)
{
    QTreeWidgetItem* item = itemFromIndex(index);
    if (!item || trigger == QAbstractItemView::NoEditTriggers)
        return QTreeWidget::edit(index, trigger, event);
    // A second request while an editor is open is refused before BeforeLabelEdit is raised.
    if (state() == QAbstractItemView::EditingState)
        return false;
    // Only a trigger the label-edit mode allows, or one from StartLabelEdit.
    if (trigger != QAbstractItemView::AllEditTriggers && !(editTriggers() & trigger))
        return false;
    std::int16_t cancel = 0;
    emit BeforeLabelEdit(cancel);
    if (cancel)
        return false;
    // Qt opens an editor only on an item with the editable flag, so the flag is lent for this one
    // call and taken back below. AllEditTriggers gets past the base class's own trigger test,
    // since the trigger was already judged above.
    item->setFlags(item->flags() | Qt::ItemIsEditable);
    const bool started = QTreeWidget::edit(index, QAbstractItemView::AllEditTriggers, event);
    // commitData receives only the editor, so the row is remembered here. A persistent index
    // follows the row when others are inserted or removed, and turns invalid if the row itself
    // goes.
    if (started)
        setProperty("vrlEditIndex", QVariant::fromValue(QPersistentModelIndex(index)));
    item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    return started;
}

// A finished edit (Enter or leaving the box); an abandoned one (Escape) never
// gets here. AfterLabelEdit is raised once Qt has closed the editor: its
// handler shows a modal question, and Qt enters commitData again (the box
// loses focus) and closes the editor after this returns.
void CTreeView::commitData(QWidget* editor)
{
    auto* box = qobject_cast<QLineEdit*>(editor);
    if (!box)
        return QTreeWidget::commitData(editor);
    if (box->property("vrlCommitted").toBool())
        return;
    // Marked before the event is queued, so a repeated commitData for the same box returns early
    // and AfterLabelEdit is raised once per edit.
    box->setProperty("vrlCommitted", true);
    const QPersistentModelIndex index = property("vrlEditIndex").value<QPersistentModelIndex>();
    const QString text = box->text();
    QMetaObject::invokeMethod(
        this,
        [this, index, text] {
            std::int16_t cancel = 0;
            QString newText = text;
            // The handler may run events (its question) in which the tree goes.
            const QPointer<CTreeView> alive(this);
            // The handler can ask EditedItem() which node is ending its edit. The earlier value is
            // kept and put back afterwards, so an edit that ends while another handler's question
            // is open does not wipe out the outer one.
            const QPersistentModelIndex outer = std::exchange(m_endingEdit, index);
            emit AfterLabelEdit(cancel, newText);
            // No member may be touched once the tree is gone, not even to restore m_endingEdit.
            if (!alive)
                return;
            m_endingEdit = outer;
            // newText may have been changed by the handler, and the index is invalid if the node
            // was removed while the handler ran.
            if (!cancel && index.isValid())
                model()->setData(index, newText, Qt::EditRole);
        },
        Qt::QueuedConnection);
}

// Gives a node only while AfterLabelEdit is being handled; at other times the index is invalid and
// the result is null.
CNode* CTreeView::EditedItem() const
{
    if (!m_endingEdit.isValid())
        return nullptr;
    return m_nodes.NodeOf(itemFromIndex(m_endingEdit));
}

void CTreeView::mousePressEvent(QMouseEvent* event)
{
    // Qt handles the press first, so handlers of MouseDown see the selection the press produced.
    QTreeWidget::mousePressEvent(event);
    const QPoint at = event->position().toPoint();
    emit MouseDown(ButtonOf(event->buttons() | event->button()), ax::ShiftCodeOf(event->modifiers()), Twips(at.x()),
                   Twips(at.y()));
}

void CTreeView::mouseReleaseEvent(QMouseEvent* event)
{
    QTreeWidget::mouseReleaseEvent(event);
    emit Click();
}

void CTreeView::mouseDoubleClickEvent(QMouseEvent* event)
{
    QTreeWidget::mouseDoubleClickEvent(event);
    emit DblClick();
}

void CTreeView::keyPressEvent(QKeyEvent* event)
{
    // The code goes to the handler by reference; a handler that sets it to 0 keeps the key from
    // Qt. Keys without a code raise no event and go straight to the base class.
    std::int16_t code = ax::KeyCodeOf(event->key());
    if (code) {
        emit KeyDown(code, ax::ShiftCodeOf(event->modifiers()));
        if (code == 0)
            return; // the handler took the key
    }
    QTreeWidget::keyPressEvent(event);
}

// Hands back the previous hook so that a caller can restore it.
CTreeView::DragHook CTreeView::SetDragHook(DragHook hook)
{
    DragHook previous = std::move(Hook());
    Hook() = std::move(hook);
    return previous;
}

void CTreeView::OLEDrag()
{
    // drag->exec runs events until the drop, and a handler may ask for a drag again in that time;
    // the flag makes such a call do nothing.
    if (m_dragging)
        return;
    m_dragging = true;
    CDataObject data(this);
    std::int32_t allowed = 0;
    // The handler fills in the data and the allowed effects. If allowed keeps its 0, the Qt drag
    // below is offered only IgnoreAction.
    emit OLEStartDrag(data, allowed);
    std::int32_t effect = 0;
    if (Hook()) {
        // The hook takes the place of the whole Qt drag, and the effect reported at the end stays
        // 0.
        Hook()(*this, data);
    } else {
        auto* drag = new QDrag(this);
        auto* mime = new QMimeData;
        if (data.GetFormat(CDataObject::vbCFText))
            mime->setText(data.GetData());
        drag->setMimeData(mime);
        setAcceptDrops(true);
        viewport()->setAcceptDrops(true);
        const Qt::DropAction done = drag->exec(allowed & vbDropEffectCopy ? Qt::CopyAction : Qt::IgnoreAction);
        effect = done == Qt::CopyAction ? vbDropEffectCopy : 0;
    }
    // Cleared before OLECompleteDrag, so that handler may start another drag.
    m_dragging = false;
    emit OLECompleteDrag(effect);
}

// The effect starts as copy, the OLEDragOver handler may change it, and OLEGiveFeedback receives
// the result.
void CTreeView::DragOverAt(CDataObject& data, float x, float y, std::int16_t state)
{
    std::int32_t effect = vbDropEffectCopy;
    emit OLEDragOver(data, effect, 1, 0, x, y, state);
    bool defaultCursors = true;
    emit OLEGiveFeedback(effect, defaultCursors);
}

void CTreeView::DropAt(CDataObject& data, float x, float y)
{
    std::int32_t effect = vbDropEffectCopy;
    emit OLEDragDrop(data, effect, 1, 0, x, y);
}

namespace {

// The drag data of a Qt drag: its text, and the tree it started in.
CDataObject DataOf(const QDropEvent& event)
{
    // Qt gives a null source when the drag began in another application.
    CDataObject data(event.source());
    if (event.mimeData() && event.mimeData()->hasText())
        data.SetData(event.mimeData()->text());
    return data;
}

} // namespace

void CTreeView::dragEnterEvent(QDragEnterEvent* event)
{
    // Qt sends no move or drop events to a widget that has not accepted the enter event.
    event->acceptProposedAction();
}

void CTreeView::dragMoveEvent(QDragMoveEvent* event)
{
    // The data object is rebuilt for each event, so text a handler sets on it here does not reach
    // dropEvent.
    CDataObject data = DataOf(*event);
    const QPoint at = event->position().toPoint();
    DragOverAt(data, Twips(at.x()), Twips(at.y()));
    event->acceptProposedAction();
}

void CTreeView::dropEvent(QDropEvent* event)
{
    CDataObject data = DataOf(*event);
    const QPoint at = event->position().toPoint();
    DropAt(data, Twips(at.x()), Twips(at.y()));
    event->acceptProposedAction();
}

} // namespace vrlZeph
