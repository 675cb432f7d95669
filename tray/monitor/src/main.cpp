// vrlScMon: keeps the readers' card-change markers current while the session is attached.
#include "scmon/ScMonProgram.h"

int main() { return scmon::RunScMon(); }
