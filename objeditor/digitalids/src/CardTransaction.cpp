#include "CardTransaction.h"

#include "vrlZeph/Zeph.h"

namespace vrlZeph {

// Without a card object (the system status failed) there is no card to hold.
void BeginCardTransaction(Zeph& zeph)
{
    if (zeph.m_cciCard)
        zeph.BeginTransaction();
}

void EndCardTransaction(Zeph& zeph)
{
    if (zeph.m_cciCard)
        zeph.EndTransaction();
}

} // namespace vrlZeph
