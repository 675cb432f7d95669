// vrlMakeLoadFiles: writes the suite's applet load files (cardsim/SuiteLoadFiles.h).
//
//   vrlMakeLoadFiles FOLDER
#include "cardsim/SuiteLoadFiles.h"

#include <cstdio>
#include <exception>

// Writes the load files into the folder named by the single argument and, once that has succeeded,
// prints their names one per line; exits with 2 on wrong usage, 1 when writing throws.
int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fputs("usage: vrlMakeLoadFiles FOLDER\n", stderr);
        return 2;
    }
    try {
        cardsim::WriteSuiteLoadFiles(argv[1]);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "vrlMakeLoadFiles: %s\n", error.what());
        return 1;
    }
    for (const cardsim::SuiteLoadFile& entry : cardsim::SuiteLoadFiles())
        std::printf("%s\n", entry.file);
    return 0;
}
