// The card pane's refresh, the size of a card directory and the space pie,
// which the card pane's work builds: for now each records its call in
// m_cardPaneCalls, and the directory size is 0.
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

void Zeph::DrawPie(QWidget* pic, ax::Shape* shp0, ax::Shape* shp1, float pctFree, bool fClear)
{
    Procedure("DrawPie", [&] {
        m_cardPaneCalls << QString("DrawPie %1 %2 %3 %4 %5")
                               .arg(pic ? pic->objectName() : QString(), shp0 ? shp0->objectName() : QString(),
                                    shp1 ? shp1->objectName() : QString())
                               .arg(static_cast<double>(pctFree))
                               .arg(fClear ? "True" : "False");
    });
}

} // namespace vrlZeph
