// A control library for the loader's tests: serves "Probe.Control" with a
// control named after the file it came from; a copy of it in another file is
// loaded as a library of its own.
#include "ax/Control.h"

#include <QString>

#include <cstring>

#include <dlfcn.h>

namespace {

class Probe : public ax::Control {
public:
    Probe() : Control("Probe") {}
    ax::DispTable Dispids() const override { return {}; }
};

} // namespace

extern "C" ax::Control* AxCreateControl(const char* progId, QWidget* parent)
{
    if (std::strcmp(progId, "Probe.Control") != 0)
        return nullptr;
    Dl_info info{};
    dladdr(reinterpret_cast<void*>(&AxCreateControl), &info);
    auto* control = new Probe;
    control->setParent(parent);
    control->setObjectName(QString::fromLocal8Bit(info.dli_fname ? info.dli_fname : ""));
    return control;
}
