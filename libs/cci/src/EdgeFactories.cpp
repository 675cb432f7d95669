// The edge of each edge family.
#include "cci/EdgeFactories.h"

#include "cci/AppletEdge.h"
#include "cci/EdgeProbe.h"
#include "cci/FileEdge.h"
#include "cci/GscisEdge.h"

namespace cci {

const CEdgeFactory EdgeFactories[3] = {
    CFileEdge::Make, // 1 file system: edge type 1
    MakeAppletEdge, // 2 applet: edge types 2, 3
    CGscisEdge::Make, // 3 GSC-IS: edge types 4..7
};

std::unique_ptr<CCardEdge> MakeEdge(CEdgeCard& card, int edgeType)
{
    return EdgeFactories[EdgeFamily(edgeType) - 1](card, edgeType);
}

} // namespace cci
