// vrlKSV: the management console of the suite.
#include "MyApp.h"

int main(int argc, char** argv) { return ksv::WinMain(argc, argv); }
