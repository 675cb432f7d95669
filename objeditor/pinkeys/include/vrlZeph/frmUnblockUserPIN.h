// "Unblock User PIN": the unblock PIN, the new and the confirmed user PIN; an
// unblock the card accepts is reported, the new PIN kept in the editor's
// m_strUserPIN and the dialog unloaded. The opener takes a non-empty
// m_strUserPIN as success.
#pragma once

#include "vrlZeph/PinChangeDialog.h"

namespace vrlZeph {

class frmUnblockUserPIN : public PinChangeDialog {
    Q_OBJECT

public:
    explicit frmUnblockUserPIN(Zeph& owner);

protected:
    bool CardStep(const QString& first, const QString& newPin) override;
    QString RefusalText() override;
};

} // namespace vrlZeph
