// The space pie, which later work draws: for now it records its call in
// m_cardPaneCalls.
#include "vrlZeph/Zeph.h"

#include "Procedure.h"

namespace vrlZeph {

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
