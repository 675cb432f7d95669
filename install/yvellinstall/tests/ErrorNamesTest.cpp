/*
 * Checks the text that yvell::SetupErrorName gives for known setup error codes, and the null
 * pointer it gives for codes without a name.
 */
#include "ErrorNames.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(SetupErrorNames, CodesGiveTheirNamesAndTheCurrentNamesWin) {
    const struct {
        DWORD code;
        const char* name;
    } rows[] = {
        {0xE0000000, "ERROR_EXPECTED_SECTION_NAME"},
        {0xE0000003, "ERROR_GENERAL_SYNTAX"},
        {0xE0000100, "ERROR_WRONG_INF_STYLE"},
        {0xE0000101, "ERROR_SECTION_NOT_FOUND"},
        {0xE0000102, "ERROR_LINE_NOT_FOUND"},
        {0xE0000200, "ERROR_NO_ASSOCIATED_CLASS"},
        {0xE000020B, "ERROR_NO_SUCH_DEVINST"},
        {0xE000021A, "ERROR_NO_DEFAULT_DEVICE_INTERFACE"},
        {0xE000021C, "ERROR_DEVICE_INTERFACE_REMOVED"},
        {0xE0000225, "ERROR_NO_SUCH_DEVICE_INTERFACE"},
        {0xE000022C, "ERROR_INVALID_FILTER_DRIVER"},
        {0xE0001000, "ERROR_NOT_INSTALLED"},
        {0x103, "ERROR_NO_MORE_ITEMS"},
        {0x50, "ERROR_FILE_EXISTS"},
    };
    for (const auto& row : rows) {
        const char* name = yvell::SetupErrorName(row.code);
        // A null name ends the test here; the code is printed in hex, as the table writes it.
        ASSERT_NE(name, nullptr) << std::hex << row.code;
        EXPECT_STREQ(name, row.name);
    }
    // Gaps next to named codes have no name either: 0xE0000103 follows the named 0xE0000102, and 5
    // gets null although 0x50 has a name.
    for (DWORD code : {0xE0000004u, 0xE0000103u, 0xE000022Du, 0u, 5u})
        EXPECT_EQ(yvell::SetupErrorName(code), nullptr) << std::hex << code;
}

} // namespace
