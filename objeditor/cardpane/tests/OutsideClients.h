// The outside PKCS#11 clients over a card in the simulated reader. They are
// not built with the sanitizers, so they load the (sanitized) module with its
// runtime preloaded. pkcs11-dump lists the slot; its token dump needs a
// session, which the module does not open yet, so the token's label is read
// by PyKCS11. The test program defines VRL_SANITIZER_RUNTIME, VRL_CK_MODULE
// and VRL_SLOTS_SCRIPT.
#pragma once

#include "Processes.h"
#include "iop/testing/SimulatedCard.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

inline void ExpectOutsideClientsSeeToken(const std::string& label)
{
    if (*VRL_SANITIZER_RUNTIME) {
        setenv("LD_PRELOAD", VRL_SANITIZER_RUNTIME, 1);
        setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    }
    setenv("PCSCLITE_CSOCK_NAME", "/nonexistent/pcscd.comm", 1); // the simulated reader alone
    std::string slotList, tokens;
    const int dumped = iop::testing::Run({"pkcs11-dump", "slotlist", VRL_CK_MODULE}, &slotList);
    const int read = iop::testing::Run({"/usr/bin/python3", VRL_SLOTS_SCRIPT, VRL_CK_MODULE}, &tokens);
    unsetenv("PCSCLITE_CSOCK_NAME");
    unsetenv("LD_PRELOAD");
    EXPECT_EQ(dumped, 0) << slotList;
    EXPECT_NE(slotList.find(std::string("1\t") + iop::testing::kReader), std::string::npos) << slotList;
    EXPECT_EQ(read, 0) << tokens;
    EXPECT_NE(tokens.find("token 1 [" + label + "]"), std::string::npos) << tokens;
}
