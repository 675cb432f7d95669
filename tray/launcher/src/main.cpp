// vrlSysTray: the suite's notification-area program.
#include "systray/SysTrayWindow.h"

int main(int argc, char** argv) { return systray::RunSysTray(argc, argv); }
