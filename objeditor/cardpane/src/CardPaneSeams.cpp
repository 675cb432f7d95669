// The card pane's refresh and the size of a card directory, which the card
// pane's work builds: for now each records its call in m_cardPaneCalls, and
// the directory size is 0.
#include "vrlZeph/Zeph.h"

#include "Procedure.h"

namespace vrlZeph {

void Zeph::RefreshCardPane()
{
    Procedure("RefreshCardPane", [&] { m_cardPaneCalls << "RefreshCardPane"; });
}

std::int32_t Zeph::GetCardDirTotalSize(IOPLib::FileSystem&, const QString& strDir)
{
    return Procedure("GetCardDirTotalSize", [&] {
        m_cardPaneCalls << "GetCardDirTotalSize " + strDir;
        return std::int32_t{0};
    });
}

} // namespace vrlZeph
