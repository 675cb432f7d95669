/*
 * Measures texts and places in a window with Qt's font metrics and style rectangles and turns each
 * misfit into a line of text. LayoutFaults activates the layouts, then a Walker goes down the
 * widget tree, testing the children's places among their siblings and their texts by widget type,
 * and TextsOverControls compares labels with controls across branches. LayoutFaultsOfEveryTab
 * repeats that while switching tabs, drops fault lines already known and puts the tab names in
 * front. The results depend on the fonts, style and window size in force, so those must be set
 * beforehand.
 */
#include "qttesting/Layout.h"

#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QRadioButton>
#include <QScrollArea>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionFrame>
#include <QStyleOptionGroupBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTextDocument>
#include <QTreeView>

#include <set>

namespace qttesting {

namespace {

// An ampersand is dropped and the character after it kept, whatever it is; a lone one at the end
// vanishes. So "&Save && E&xit" gives "Save & Exit".
QString WithoutMnemonic(const QString& text)
{
    QString plain;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'&' && i + 1 < text.size())
            ++i;
        else if (text[i] == u'&')
            continue;
        plain += text[i];
    }
    return plain;
}

// Blanks at a line's end take no room that shows.
QString WithoutTrailingBlanks(QString line)
{
    while (line.endsWith(u' '))
        line.chop(1);
    return line;
}

// "frmMain/fraPins/chkUnblock(0)" with the class of the widget.
std::string Describe(const QWidget& widget)
{
    // The path stops at the nearest window, and a widget without an object name appears by its
    // class. EveryTab takes equal lines for the same fault, so object names keep similar siblings
    // apart.
    QStringList path;
    for (const QWidget* w = &widget; w; w = w->isWindow() ? nullptr : w->parentWidget())
        path.prepend(w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : w->objectName());
    return (path.join(u'/') + " (" + widget.metaObject()->className() + ")").toStdString();
}

std::string Quoted(const QString& text) { return ("\"" + QString(text).replace(u'\n', u' ') + "\"").toStdString(); }

class Walker {
public:
    std::vector<std::string> faults;

    // Tests the children's places in the parent, then their texts, then goes into those that
    // Descends lets through. The parent's own text is not tested here, so the window given to the
    // first call serves only as the frame for its children.
    void Walk(const QWidget& parent)
    {
        const QList<QWidget*> children = parent.findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
        QList<const QWidget*> shown;
        // isVisibleTo asks whether the child would show if the parent did, so a window not yet on
        // screen can be walked too. The pages of a tab widget that are not current are hidden and
        // drop out.
        for (const QWidget* child : children)
            if (!child->isWindow() && child->isVisibleTo(&parent) && !child->isHidden())
                shown << child;
        for (qsizetype i = 0; i < shown.size(); ++i) {
            const QWidget& child = *shown[i];
            // Only the place tests are skipped for these names. Qt gives them to a scroll area's
            // viewport and to a tab widget's bar and page stack, so Check and Walk below must
            // still run on them, or whole pages would go unread.
            if (!child.objectName().startsWith("qt_") && !IsScrollAreaWidget(parent, child)) {
                if (!parent.rect().contains(child.geometry()))
                    Fault(child, "cut off by its parent's edge: at " + Rect(child.geometry()) + " in " +
                                     std::to_string(parent.width()) + "x" + std::to_string(parent.height()));
                // Children are listed bottom to top, so only later siblings can lie in front. One
                // sibling must hide the child by itself; two that cover half each are not
                // reported.
                for (qsizetype j = i + 1; j < shown.size(); ++j)
                    if (Covers(*shown[j]) && shown[j]->geometry().contains(child.geometry()))
                        Fault(child, "covered by " + Describe(*shown[j]));
            }
            Check(child);
            if (Descends(child))
                Walk(child);
        }
    }

    // A menu's items lie inside it, each as wide as its text.
    void CheckMenu(const QMenu& menu)
    {
        for (QAction* action : menu.actions()) {
            if (action->isSeparator() || !action->isVisible())
                continue;
            // The menu draws its items itself, so Walk does not find them as child widgets and
            // their places have to come from the menu.
            const QRect place = menu.actionGeometry(action);
            const QString text = WithoutMnemonic(action->text());
            const int needed = menu.fontMetrics().horizontalAdvance(text);
            if (!menu.rect().contains(place))
                Fault(menu, "item " + Quoted(text) + " at " + Rect(place) + " lies outside the menu's " +
                                Rect(menu.rect()));
            else if (needed > place.width())
                Fault(menu, "item " + Quoted(text) + " needs " + std::to_string(needed) + " pixels, has " +
                                std::to_string(place.width()));
        }
    }

private:
    static std::string Rect(const QRect& r)
    {
        return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
               std::to_string(r.height());
    }

    // A caption laid over a picture or shape, a label without a background
    // of its own, is meant to lie in front of it.
    static bool Covers(const QWidget& widget)
    {
        if (widget.objectName().startsWith("qt_"))
            return false;
        const auto* label = qobject_cast<const QLabel*>(&widget);
        return !label || label->autoFillBackground();
    }

    // A scroll area's widget may be larger than the viewport it sits in, since the rest can be
    // scrolled to, so being cut off there is no fault. The parent seen here is the viewport, hence
    // the step up to reach the area.
    static bool IsScrollAreaWidget(const QWidget& parent, const QWidget& child)
    {
        const auto* area = qobject_cast<const QScrollArea*>(parent.parentWidget());
        return area && area->widget() == &child;
    }

    // The parts a widget makes of itself are its own affair; a scroll area
    // shows its widget, an item view only its rows and header.
    static bool Descends(const QWidget& widget)
    {
        // QScrollArea is itself a QAbstractScrollArea, so this test has to come first; otherwise
        // its contents would be skipped along with the item views.
        if (qobject_cast<const QScrollArea*>(&widget))
            return true;
        return !qobject_cast<const QAbstractScrollArea*>(&widget) && !qobject_cast<const QAbstractSpinBox*>(&widget) &&
               !qobject_cast<const QComboBox*>(&widget) && !qobject_cast<const QTabBar*>(&widget) &&
               !qobject_cast<const QLineEdit*>(&widget);
    }

    void Fault(const QWidget& widget, const std::string& what) { faults.push_back(Describe(widget) + ": " + what); }

    void TextFault(const QWidget& widget, const QString& text, int needed, int room)
    {
        Fault(widget, Quoted(text) + " needs " + std::to_string(needed) + " pixels, has " + std::to_string(room));
    }

    void Check(const QWidget& widget)
    {
        if (const auto* label = qobject_cast<const QLabel*>(&widget))
            CheckLabel(*label);
        else if (const auto* button = qobject_cast<const QAbstractButton*>(&widget))
            CheckButton(*button);
        else if (const auto* box = qobject_cast<const QGroupBox*>(&widget))
            CheckGroupBox(*box);
        else if (const auto* tabs = qobject_cast<const QTabBar*>(&widget))
            CheckTabs(*tabs);
        else if (const auto* edit = qobject_cast<const QLineEdit*>(&widget))
            CheckLineEdit(*edit);
        // Walk does not enter item views, so their headers are checked from here. Rows are
        // measured even under a hidden header, because its section sizes still set the column
        // widths.
        if (const auto* tree = qobject_cast<const QTreeView*>(&widget)) {
            if (!tree->isHeaderHidden())
                CheckHeader(*tree->header(), Scrolls(*tree));
            CheckRows(*tree, *tree->header());
        } else if (const auto* table = qobject_cast<const QTableView*>(&widget)) {
            if (table->horizontalHeader()->isVisible())
                CheckHeader(*table->horizontalHeader(), Scrolls(*table));
            CheckRows(*table, *table->horizontalHeader());
        }
    }

    // The rows' texts of each column show whole: a column whose rows are
    // wider than it is (unless the view shortens them in the middle or at
    // their start on purpose, as for paths), or whose rows end behind the
    // edge of a view that cannot scroll to them.
    void CheckRows(const QAbstractItemView& view, const QHeaderView& header)
    {
        if (!view.model() || view.model()->rowCount(view.rootIndex()) == 0)
            return;
        const bool shortened = view.textElideMode() == Qt::ElideMiddle || view.textElideMode() == Qt::ElideLeft;
        const int room = view.viewport()->width();
        for (int i = 0; i < header.count(); ++i) {
            if (header.isSectionHidden(i) || header.sectionSize(i) == 0)
                continue;
            const int needed = view.sizeHintForColumn(i);
            const int size = header.sectionSize(i);
            const QString name = view.model()->headerData(i, Qt::Horizontal).toString().trimmed();
            // Only the text has to end inside the view, not the column. In a view 200 wide, a
            // column at 150 that is 100 wide passes when its rows need 40, ending at 190, and is a
            // fault when they need 60, ending at 210. For a shortened text wider than its column,
            // min() takes the column's size.
            if (needed > size && !shortened)
                Fault(view, "the rows of column " + Quoted(name) + " need " + std::to_string(needed) +
                                " pixels, have " + std::to_string(size));
            else if (!Scrolls(view) && header.sectionViewportPosition(i) + std::min(needed, size) > room)
                Fault(view, "the rows of column " + Quoted(name) + " end behind the view's edge at " +
                                std::to_string(header.sectionViewportPosition(i) + std::min(needed, size)) +
                                ", the view is " + std::to_string(room) + " wide");
        }
    }

    void CheckLabel(const QLabel& label)
    {
        if (label.text().isEmpty())
            return;
        // The room is the contents rectangle less the margin on each side and less the indent: a
        // width of 100 with margin 2 and indent 4 leaves 92. A negative indent means the label
        // chooses it, which is half the width of an x with a frame and none without.
        QRect room = label.contentsRect().adjusted(label.margin(), label.margin(), -label.margin(), -label.margin());
        const QFontMetrics metrics(label.font());
        int indent = label.indent();
        if (indent < 0)
            indent = label.frameWidth() > 0 ? metrics.horizontalAdvance(u'x') / 2 : 0;
        if (indent > 0)
            room.setWidth(room.width() - indent);
        const bool rich = label.textFormat() == Qt::RichText ||
                          (label.textFormat() == Qt::AutoText && Qt::mightBeRichText(label.text()));
        QString text = label.text();
        if (rich) {
            // Font metrics would measure the tags as text, so a document lays the rich text out.
            // Its width is fixed only for a wrapping label; otherwise it takes the width its lines
            // ask for.
            QTextDocument document;
            document.setDefaultFont(label.font());
            document.setDocumentMargin(0);
            document.setHtml(text);
            if (label.wordWrap())
                document.setTextWidth(room.width());
            const QSizeF size = document.size();
            // Document sizes are fractional, so up to half a pixel too wide passes, and the last
            // line's descenders may go past the lower edge.
            if (size.width() > room.width() + 0.5 || size.height() - metrics.descent() > room.height())
                Fault(label, Quoted(document.toPlainText()) + " needs " + Rect(QRect(QPoint(), size.toSize())) +
                                 ", has " + Rect(room));
            return;
        }
        // Only a label with a buddy treats the ampersand as a mnemonic; in others it is drawn and
        // takes room.
        if (label.buddy())
            text = WithoutMnemonic(text);
        int widest = 0;
        // A wrapping label breaks between words, so its widest word decides whether the width is
        // enough; without wrapping its widest line does.
        const QStringList parts = label.wordWrap() ? text.split(QRegularExpression("\\s+"), Qt::SkipEmptyParts)
                                                   : text.split(u'\n');
        // Blanks at a line's end take no room that shows.
        for (const QString& part : parts)
            widest = std::max(widest, metrics.horizontalAdvance(WithoutTrailingBlanks(part)));
        if (widest > room.width()) {
            TextFault(label, text, widest, room.width());
            return;
        }
        // The tall rectangle lets the text take as many lines as it wants, and the height is
        // rounded to whole lines. With a spacing of 16 and an ascent of 12, a height of 47 gives
        // (47 + 8) / 16 = 3 lines, which need 2 * 16 + 12 = 44 pixels. A single line is not tested
        // for height.
        const int flags = label.wordWrap() ? Qt::TextWordWrap : 0;
        const int height = metrics.boundingRect(QRect(0, 0, room.width(), 100000), flags, text).height();
        const int lines = std::max(1, (height + metrics.lineSpacing() / 2) / metrics.lineSpacing());
        // A line counts as shown when its baseline is: the descenders of the
        // last one may touch the edge.
        const int needed = (lines - 1) * metrics.lineSpacing() + metrics.ascent();
        if (lines > 1 && needed > room.height())
            Fault(label, Quoted(text) + " takes " + std::to_string(lines) + " lines, " + std::to_string(needed) +
                             " pixels high, has " + std::to_string(room.height()));
    }

    void CheckButton(const QAbstractButton& button)
    {
        if (button.text().isEmpty())
            return;
        // The style is asked for the room, because what a check mark or a push button's frame
        // leaves for the caption differs from style to style.
        QStyleOptionButton option;
        option.initFrom(&button);
        option.text = button.text();
        option.icon = button.icon();
        option.iconSize = button.iconSize();
        QStyle::SubElement contents;
        if (qobject_cast<const QCheckBox*>(&button))
            contents = QStyle::SE_CheckBoxContents;
        else if (qobject_cast<const QRadioButton*>(&button))
            contents = QStyle::SE_RadioButtonContents;
        else if (qobject_cast<const QPushButton*>(&button))
            contents = QStyle::SE_PushButtonContents;
        else
            return;
        const QRect area = button.style()->subElementRect(contents, &option, &button);
        int room = area.width();
        // Icon and text share the contents rectangle: of 100 pixels, an icon 16 wide and the gap
        // of 4 leave 80 for the text.
        if (!button.icon().isNull())
            room -= button.iconSize().width() + 4;
        const QString text = WithoutMnemonic(button.text());
        const QFontMetrics metrics = button.fontMetrics();
        // QAbstractButton has no wordWrap of its own, so the property is read by name; a button
        // without it reads as false and counts as not wrapping.
        if (!button.property("wordWrap").toBool()) {
            // A caption of several lines needs room for its widest and
            // height for all of them.
            const QStringList lines = text.split(u'\n');
            int needed = 0;
            for (const QString& line : lines)
                needed = std::max(needed, metrics.horizontalAdvance(WithoutTrailingBlanks(line)));
            if (needed > room)
                TextFault(button, text, needed, room);
            else if (const int height = (int(lines.size()) - 1) * metrics.lineSpacing() + metrics.ascent();
                     lines.size() > 1 && height > area.height())
                Fault(button, Quoted(text) + " takes " + std::to_string(lines.size()) + " lines, " +
                                  std::to_string(height) + " pixels high, has " + std::to_string(area.height()));
            return;
        }
        // A button that wraps its caption needs room for its widest word and
        // height for its lines.
        int widest = 0;
        for (const QString& word : text.split(QRegularExpression("\\s+"), Qt::SkipEmptyParts))
            widest = std::max(widest, metrics.horizontalAdvance(word));
        if (widest > room) {
            TextFault(button, text, widest, room);
            return;
        }
        // The caption is wrapped to the room left beside the icon, so an icon can cost lines as
        // well as width.
        const int height = metrics.boundingRect(QRect(0, 0, room, 100000), Qt::TextWordWrap, text).height();
        if (height - metrics.descent() > area.height())
            Fault(button, Quoted(text) + " wraps to " + std::to_string(height) + " pixels, has " +
                              std::to_string(area.height()));
    }

    void CheckGroupBox(const QGroupBox& box)
    {
        if (box.title().isEmpty())
            return;
        QStyleOptionGroupBox option;
        option.initFrom(&box);
        option.text = box.title();
        option.lineWidth = 1;
        option.midLineWidth = 0;
        option.textAlignment = Qt::Alignment(box.alignment());
        option.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
        if (box.isCheckable())
            option.subControls |= QStyle::SC_GroupBoxCheckBox;
        if (box.isFlat())
            option.features |= QStyleOptionFrame::Flat;
        const QRect label = box.style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, &box);
        // right() is the last pixel inside, so in a box 200 wide a title ending at 199 fits and
        // one ending at 200 is a fault.
        if (label.right() >= box.width() || label.left() < 0)
            Fault(box, "title " + Quoted(WithoutMnemonic(box.title())) + " ends at " + std::to_string(label.right()) +
                           ", the box is " + std::to_string(box.width()) + " wide");
    }

    void CheckTabs(const QTabBar& tabs)
    {
        // The style's padding is part of what a tab needs: 50 pixels of text with a padding of 24
        // need 74, and an icon 16 wide raises that to 94.
        const int space = tabs.style()->pixelMetric(QStyle::PM_TabBarTabHSpace, nullptr, &tabs);
        for (int i = 0; i < tabs.count(); ++i) {
            if (!tabs.isTabVisible(i))
                continue;
            const QRect rect = tabs.tabRect(i);
            const QString text = WithoutMnemonic(tabs.tabText(i));
            int needed = tabs.fontMetrics().horizontalAdvance(text) + space;
            if (!tabs.tabIcon(i).isNull())
                needed += tabs.iconSize().width() + 4;
            if (rect.width() < needed)
                TextFault(tabs, text, needed, rect.width());
            else if (rect.right() >= tabs.width())
                Fault(tabs, "tab " + Quoted(text) + " ends at " + std::to_string(rect.right()) + ", the bar is " +
                                std::to_string(tabs.width()) + " wide");
        }
    }

    // A view a person can scroll sideways shows what lies past its edge.
    static bool Scrolls(const QAbstractItemView& view)
    {
        return view.horizontalScrollBarPolicy() != Qt::ScrollBarAlwaysOff;
    }

    void CheckHeader(const QHeaderView& header, bool scrolls)
    {
        const QAbstractItemModel* model = header.model();
        if (!model)
            return;
        const int margin = header.style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, &header);
        const int view = header.viewport()->width();
        for (int i = 0; i < header.count(); ++i) {
            if (header.isSectionHidden(i) || header.sectionSize(i) == 0)
                continue;
            // Blanks at its end take no room that shows.
            QString text = model->headerData(i, header.orientation()).toString();
            while (text.endsWith(u' '))
                text.chop(1);
            if (text.isEmpty())
                continue;
            // The margin stands on both sides of the title: 40 pixels of text with a margin of 4
            // need 48. The same sum serves for the view's edge, so a wide column may run past it
            // while its title still shows.
            const int needed = QFontMetrics(header.font()).horizontalAdvance(text) + 2 * margin;
            const int at = header.sectionViewportPosition(i);
            if (header.sectionSize(i) < needed)
                Fault(header, "column " + Quoted(text) + " needs " + std::to_string(needed) + " pixels, has " +
                                  std::to_string(header.sectionSize(i)));
            else if (!scrolls && at + needed > view)
                Fault(header, "column " + Quoted(text) + " ends behind the view's edge at " +
                                  std::to_string(at + needed) + ", the view is " + std::to_string(view) + " wide");
        }
    }

    void CheckLineEdit(const QLineEdit& edit)
    {
        const QString text = edit.displayText();
        if (text.isEmpty())
            return;
        QStyleOptionFrame option;
        option.initFrom(&edit);
        option.lineWidth = edit.hasFrame() ? edit.style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, &edit) : 0;
        const QMargins margins = edit.textMargins();
        // QLineEdit keeps two pixels beside its text.
        const int room = edit.style()->subElementRect(QStyle::SE_LineEditContents, &option, &edit).width() -
                         margins.left() - margins.right() - 4;
        const int needed = edit.fontMetrics().horizontalAdvance(text);
        // Outside the Normal echo mode the message gives the number of characters and not the
        // text, as in "4 hidden characters".
        if (needed > room)
            TextFault(edit, edit.echoMode() == QLineEdit::Normal ? text : QString("%1 hidden characters").arg(text.size()),
                      needed, room);
    }
};

// The controls a person works with: a text drawn over one of them hides it.
bool IsControl(const QWidget& widget)
{
    return qobject_cast<const QAbstractButton*>(&widget) || qobject_cast<const QLineEdit*>(&widget) ||
           qobject_cast<const QComboBox*>(&widget) || qobject_cast<const QAbstractSpinBox*>(&widget) ||
           qobject_cast<const QAbstractScrollArea*>(&widget);
}

bool Inside(const QWidget* widget, const QWidget& ancestor)
{
    for (; widget; widget = widget->parentWidget())
        if (widget == &ancestor)
            return true;
    return false;
}

// True when a paints over b: at their lowest common ancestor, a's branch lies
// later in the stacking order (children are listed bottom to top).
bool PaintsOver(const QWidget& a, const QWidget& b)
{
    // The chain runs from the topmost ancestor down to a. Going up from b, the first parent found
    // in it is the common ancestor, and there the children leading to a and to b are compared.
    // With window children [row, status], a label in status paints over a button in row, since 1
    // is greater than 0.
    QList<const QWidget*> chain;
    for (const QWidget* w = &a; w; w = w->parentWidget())
        chain.prepend(w);
    const QWidget* belowB = &b;
    for (const QWidget* w = b.parentWidget(); w; belowB = w, w = w->parentWidget()) {
        const qsizetype at = chain.indexOf(w);
        // This parent is not on the chain, or it is a itself, which has no next link to compare,
        // so the search goes one level up.
        if (at < 0 || at + 1 >= chain.size())
            continue;
        const QObjectList& children = w->children();
        return children.indexOf(chain[at + 1]) > children.indexOf(belowB);
    }
    return false;
}

// A caption without a background of its own may lie over a picture, but its
// text must not lie over a control of another branch of the window (a status
// line over a row of buttons).
void TextsOverControls(QWidget& window, std::vector<std::string>& faults)
{
    const QList<QLabel*> labels = window.findChildren<QLabel*>();
    const QList<QWidget*> widgets = window.findChildren<QWidget*>();
    for (const QLabel* label : labels) {
        // isVisible also needs the ancestors to be shown, so this test finds nothing in a window
        // that is not on screen. Rich text is left out, as font metrics would measure its tags.
        if (label->text().trimmed().isEmpty() || !label->isVisible() || label->objectName().startsWith("qt_") ||
            label->textFormat() == Qt::RichText || Qt::mightBeRichText(label->text()))
            continue;
        // Only the rectangle of the text counts, so the empty part of a wide label may reach over
        // a button. The alignment is passed because it places that rectangle, and clipping to the
        // contents leaves out what lies beyond the label.
        const int flags = int(label->alignment()) | (label->wordWrap() ? Qt::TextWordWrap : 0);
        QRect text = label->fontMetrics().boundingRect(label->contentsRect(), flags, label->text().trimmed());
        text = text.intersected(label->contentsRect());
        const QRect onWindow(label->mapTo(&window, text.topLeft()), text.size());
        for (const QWidget* control : widgets) {
            if (control == label || !control->isVisible() || !IsControl(*control) ||
                control->objectName().startsWith("qt_") || Inside(control, *label) || Inside(label, *control))
                continue;
            const QRect place(control->mapTo(&window, QPoint()), control->size());
            if (onWindow.intersects(place) && PaintsOver(*label, *control))
                faults.push_back(Describe(*label) + ": its text " + Quoted(label->text().trimmed()) + " lies over " +
                                 Describe(*control));
        }
    }
}

} // namespace

std::vector<std::string> LayoutFaults(QWidget& window)
{
    // A window not shown yet has not placed its children.
    window.ensurePolished();
    // The window is put first so that its own layout is activated before those of its children,
    // whose sizes follow from it.
    QList<QWidget*> widgets = window.findChildren<QWidget*>();
    widgets.prepend(&window);
    for (QWidget* widget : widgets)
        if (QLayout* layout = widget->layout())
            layout->activate();
    Walker walker;
    if (const auto* menu = qobject_cast<const QMenu*>(&window))
        walker.CheckMenu(*menu);
    walker.Walk(window);
    TextsOverControls(window, walker.faults);
    return walker.faults;
}

namespace {

// Reports what shows now, then switches each visible tab widget not yet in seen through its other
// tabs and calls itself for each. The whole recursion shares seen, so an inner call does not start
// again on a tab widget that an outer one is switching, and the recursion ends. A nested tab
// widget is taken up on the page where it first becomes visible.
void EveryTab(QWidget& window, const QString& where, std::set<const QTabWidget*>& seen, std::set<std::string>& known,
              std::vector<std::string>& faults)
{
    // known holds the lines without their tab prefix, so a fault outside the tabs is named once
    // although it is found again on each page. Faults that show before the first switch get no
    // prefix.
    for (std::string& fault : LayoutFaults(window))
        if (known.insert(fault).second)
            faults.push_back(where.toStdString() + fault);
    for (QTabWidget* tabs : window.findChildren<QTabWidget*>()) {
        if (!tabs->isVisible() || !seen.insert(tabs).second)
            continue;
        const int shown = tabs->currentIndex();
        for (int i = 0; i < tabs->count(); ++i) {
            if (i == shown || !tabs->isTabEnabled(i) || !tabs->isTabVisible(i))
                continue;
            tabs->setCurrentIndex(i);
            // The new page needs its pending show and layout events before it is measured.
            QApplication::processEvents();
            // Nested tabs chain their names: a fault on a tab "Pins" inside a tab "Card" begins
            // "Card: Pins: ".
            EveryTab(window, where + WithoutMnemonic(tabs->tabText(i)) + ": ", seen, known, faults);
        }
        // Put back before the next tab widget is taken, so that its pages are not measured with
        // this one left on its last tab.
        tabs->setCurrentIndex(shown);
        QApplication::processEvents();
    }
}

} // namespace

std::vector<std::string> LayoutFaultsOfEveryTab(QWidget& window)
{
    std::set<const QTabWidget*> seen;
    std::set<std::string> known;
    std::vector<std::string> faults;
    EveryTab(window, QString(), seen, known, faults);
    return faults;
}

} // namespace qttesting
