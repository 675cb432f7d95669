#include "CardTransaction.h"

#include "vrlZeph/Zeph.h"

namespace vrlZeph {

void BeginCardTransaction(Zeph& zeph)
{
    zeph.BeginTransaction();
}

void EndCardTransaction(Zeph& zeph)
{
    zeph.EndTransaction();
}

} // namespace vrlZeph
