// The PKCS#11 types with their standard names, in the Linux ABI.
#pragma once

#define CRYPTOKI_COMPAT
#include <p11-kit/pkcs11.h>
