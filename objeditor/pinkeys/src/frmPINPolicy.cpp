/*
 * Shows a card's PIN rules as read-only text in a modal dialog. ShowPinPolicy creates the form,
 * fills it through Init, runs it and frees it.
 */
#include "vrlZeph/frmPINPolicy.h"

#include "Procedure.h"

#include "ax/StdControls.h"

#include <QLabel>
#include <QPlainTextEdit>

namespace vrlZeph {

frmPINPolicy::frmPINPolicy(Zeph& owner) : ZephDialog(owner, "frmPINPolicy", "PIN Policy", 6720, 4080)
{
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    lblMain = new ax::Label(this);
    lblMain->SetName("lblMain");
    lblMain->Move(120, 90, 6360, 480);
    lblMain->setWordWrap(true);
    lblMain->SetCaption("This new PIN must meet the following requirements on this smart card:");
    txtDescription = new QPlainTextEdit(this);
    txtDescription->setObjectName("txtDescription");
    ax::SetTwipsGeometry(*txtDescription, 120, 630, 6360, 2400);
    txtDescription->setReadOnly(true);
    // Without wrapping, each line of the description stays on one row, and the scroll bar reaches
    // the long ones.
    txtDescription->setLineWrapMode(QPlainTextEdit::NoWrap);
    txtDescription->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    txtDescription->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    txtDescription->viewport()->setCursor(Qt::ArrowCursor);
    picLogo = new QLabel(this);
    picLogo->setObjectName("picLogo");
    picLogo->setToolTip("Vorlent");
    // The size must be set before the pixmap, which is scaled to picLogo's current size.
    ax::SetTwipsGeometry(*picLogo, 120, 3150, 480, 420);
    if (owner.picLogo)
        picLogo->setPixmap(owner.picLogo->pixmap().scaled(picLogo->size(), Qt::KeepAspectRatio));
    cmdMain = AddButton("cmdMain", -1, "&OK", 5280, 3150, 1200, 375);
    cmdMain->setToolTip("Click to close PIN Policy");
    SetDefaultButton(cmdMain);
    connect(cmdMain, &QPushButton::clicked, this, [this] {
        Procedure("frmPINPolicy.cmdMain_Click", [&] {
            hide();
            // Deletion is deferred because the clicked signal of a child button is still being
            // delivered.
            deleteLater();
        });
    });
}

void frmPINPolicy::Init(const QString& strPINDescription)
{
    Procedure("frmPINPolicy.Init", [&] { txtDescription->setPlainText(strPINDescription); });
}

void ShowPinPolicy(Zeph& z, const QString& text)
{
    // The OK handler also schedules a deletion. QPointer turns null if that has already happened,
    // and deleting null does nothing, so the dialog is freed once whichever way it closes.
    QPointer<frmPINPolicy> dialog = new frmPINPolicy(z);
    dialog->Init(text);
    dialog->ShowModal();
    delete dialog.data();
}

} // namespace vrlZeph
