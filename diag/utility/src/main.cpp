// vrlDiag: the diagnostic utility of the suite.
#include "Start.h"

#include "win/window.h"

int main(int argc, char** argv)
{
    const UINT instanceMessage = RegisterWindowMessageA(diag::kInstanceMessageName);
    return diag::Run(argc, argv, instanceMessage);
}
