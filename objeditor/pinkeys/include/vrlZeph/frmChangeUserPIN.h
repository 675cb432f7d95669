// "Change User PIN": the old, the new and the confirmed user PIN; a change
// the card accepts is reported, the new PIN kept in the editor's
// m_strUserPIN and the dialog unloaded. The opener takes a non-empty
// m_strUserPIN as success.
#pragma once

#include "vrlZeph/PinChangeDialog.h"

namespace vrlZeph {

class frmChangeUserPIN : public PinChangeDialog {
    Q_OBJECT

public:
    explicit frmChangeUserPIN(Zeph& owner);

protected:
    bool CardStep(const QString& first, const QString& newPin) override;
    QString RefusalText() override;
};

} // namespace vrlZeph
