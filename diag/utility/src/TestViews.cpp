#include "TestViews.h"

#include "TestPageWidgets.h"

#include <QGridLayout>
#include <QSplitter>
#include <QTextEdit>
#include <QTreeWidget>

namespace diag {
namespace {

using testpages::PlaceList;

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
    lstIOPConnect->setSortingEnabled(true);
    lstIOPConnect->sortByColumn(0, Qt::AscendingOrder);
    layout->addWidget(lstIOPConnect, 0, 0);
}
void IOPConnect::reject() { qWarning("IOPConnect::reject(): Not implemented yet"); }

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
    connect(lstCSPAccess, &QTreeWidget::currentItemChanged, this, [this] { OnCardSelection(); });
}
void CSPAccess::reject() {}
void CSPAccess::OnCardSelection() {}

void ImplCSPAccess::reject() {}
void ImplCSPAccess::OnCardSelection()
{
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
void ImplCSPSignature::OnCardSelect()
{
    QTreeWidgetItem* row = lstCSPSignature->currentItem();
    if (!row)
        return;
    txtCSPSignature->setPlainText(RunReportWithInput("vrlCspDiag", "CSPSignDiag", row->text(0)));
}

} // namespace diag
