// vrlConfig: the configuration utility of the suite.
#include "Start.h"

#include "qtapp/ImageCollection.h"
#include "win/window.h"

namespace {

// Registered before main runs, as the guard and the application both read it.
const UINT g_instanceMessage = RegisterWindowMessageA(config::kInstanceMessageName);

struct ImageCollectionLifetime {
    ImageCollectionLifetime() { config::InitImages(); }
    ~ImageCollectionLifetime() { CleanupImageCollection(); }
} g_images;

} // namespace

int main(int argc, char** argv) { return config::Run(argc, argv, g_instanceMessage); }
