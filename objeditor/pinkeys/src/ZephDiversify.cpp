// Zeph.GetDiversifiedKeys: the derivation on m_cciCard's card, its messages
// through handleMsgBox.
#include "vrlZeph/Zeph.h"

#include "vrlZeph/Diversify.h"

#include "MsgBoxMembers.h"
#include "Procedure.h"

namespace vrlZeph {
namespace {

constexpr const char* kDiversifyTitle = "Zeph -Get Diversified Keys";
constexpr std::int32_t kOk = 0;           // msOk

} // namespace

bool Zeph::GetDiversifiedKeys(QString& strFileName, QString& strAUTKey, QString& strMACKey, QString& strKEKKey)
{
    return Procedure("GetDiversifiedKeys", [&] {
        // The card is looked up when the derivation asks for it, not when this lambda is made; a
        // null result stands for no card.
        DiversifyCardSource card = [this]() -> std::unique_ptr<DiversifyCard> {
            if (!m_cciCard)
                return nullptr;
            return DiversifyCardOf(m_cciCard->GetIOPCard());
        };
        MessageReporter report = [this](const QString& message) {
            handleMsgBox(*this, ksmMsgBox, mwsOk, RecordValue(MsgKind::StandardError), ErrorMsg, 1, message,
                         kExclamation, kOk, 0, kDiversifyTitle, kDiversifyTitle, true);
        };
        // The file name and m_strLoaderAID go in, and the three key references carry the results
        // out. On false, frmChangeKeys::Diversify adds its own message to those already shown
        // through report.
        return DeriveDiversifiedKeys(strFileName, m_strLoaderAID, card, report, strAUTKey, strMACKey, strKEKKey);
    });
}

} // namespace vrlZeph
