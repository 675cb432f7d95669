#include "CardTransaction.h"

#include "vrlZeph/Zeph.h"

namespace vrlZeph {

void BeginCardTransaction(Zeph& zeph)
{
    if (zeph.m_bConnected && zeph.m_cciCard)
        zeph.m_cciCard->GetIOPCard()->BeginTransaction();
}

void EndCardTransaction(Zeph& zeph)
{
    try {
        if (zeph.m_bConnected && zeph.m_cciCard)
            zeph.m_cciCard->GetIOPCard()->EndTransaction();
    } catch (...) {
        // a card gone meanwhile holds no transaction
    }
}

} // namespace vrlZeph
