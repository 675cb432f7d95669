// The control's entry to the remove-personalisation dialog and its notice.
#include "vrlZeph/Zeph.h"

#include "vrlZeph/frmRemovePerso.h"

#include "../../shell/src/Procedure.h"

#include <QPointer>

namespace vrlZeph {

void Zeph::RemovePerso(const QString& strReader)
{
    Procedure("RemovePerso", [&] {
        if (m_interfaceStyle != AdminStyle)
            return;
        // The QPointer turns null if the dialog is destroyed while Init runs, so the second test
        // keeps ShowModal off a dead object. Release follows whether or not the dialog was shown.
        QPointer<frmRemovePerso> dialog = &frmRemovePerso::Instance(*this);
        if (dialog->Init(strReader, *this) && dialog)
            dialog->ShowModal();
        frmRemovePerso::Release();
    });
}

void Zeph::PersoRemovedProc()
{
    Procedure("PersoRemovedProc", [&] { emit PersoRemoved(); });
}

} // namespace vrlZeph
