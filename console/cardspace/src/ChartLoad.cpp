// The program's side of the chart library: loaded once, at the first chart,
// so that Qt Charts and its OpenGL widgets are not loaded with the program.
// Found along the program's run path, as its linked libraries are.
#include "ChartKit.h"

#include "scu/OsException.h"
#include "win/errors.h"

#include <dlfcn.h>

namespace ksvchart {
namespace {

using Maker = QWidget* (*)(const CChartParams&, const CChartTable&, QWidget*);

Maker LoadMaker()
{
    // Kept for the process once found; a failed load is tried again at the next chart.
    static Maker maker = nullptr;
    if (maker)
        return maker;
    void* library = dlopen("libvrlKSVChart.so", RTLD_NOW | RTLD_LOCAL);
    if (!library)
        throw scu::OsException(static_cast<unsigned long>(ERROR_MOD_NOT_FOUND));
    maker = reinterpret_cast<Maker>(dlsym(library, "vrlKSVChartMake"));
    if (!maker) {
        dlclose(library);
        throw scu::OsException(static_cast<unsigned long>(ERROR_PROC_NOT_FOUND));
    }
    return maker;
}

} // namespace

QWidget* MakeChart(const CChartParams& params, const CChartTable& table, QWidget* parent)
{
    return LoadMaker()(params, table, parent);
}

} // namespace ksvchart
