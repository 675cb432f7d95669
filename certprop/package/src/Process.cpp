// What lives once per process in the loaded package.
#include "certprop/ScCertProp.h"

CScCertProp*& TheScCertProp()
{
    static CScCertProp* object = nullptr;
    return object;
}
