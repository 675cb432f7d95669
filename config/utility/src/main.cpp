// vrlConfig: the configuration utility of the suite.
#include "Start.h"

#include "win/window.h"

int main(int argc, char** argv)
{
    const UINT instanceMessage = RegisterWindowMessageA(config::kInstanceMessageName);
    return config::Run(argc, argv, instanceMessage);
}
