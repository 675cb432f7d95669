/*
 * Builds the QApplication on the first call and returns that same object afterwards; the
 * environment is set first, because Qt reads it while constructing.
 */
#include "qttesting/Application.h"

#include "qtapp/Font.h"

#include <QApplication>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace qttesting {

QApplication& Application()
{
    static QApplication* application = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        if (!std::getenv("XDG_RUNTIME_DIR")) {
            std::string folder = (std::filesystem::temp_directory_path() / "qt-runtime-XXXXXX").string();
            if (mkdtemp(folder.data()))
                setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
        }
        // QApplication holds argc by reference and keeps argv, so both must outlive it; plain
        // locals of the lambda would dangle.
        static int argc = 1;
        static char name[] = "test";
        static char* argv[] = {name, nullptr};
        auto* made = new QApplication(argc, argv);
        qtapp::UseFormFont(*made);
        return made;
    }();
    return *application;
}

} // namespace qttesting

// Fontconfig keeps caches for the life of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
