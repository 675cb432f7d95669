// Calls one entry of a diagnostic plug-in loaded from its build file.
#pragma once

#include "win/oleauto.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <string>

namespace diagtest {

using Entry = void (*)(BSTR*, UINT*);
using InputEntry = void (*)(BSTR*, UINT*, BSTR);

// The report of library's entry; length must equal the string's own.
inline std::u16string Report(const char* library, const char* entry)
{
    void* module = dlopen(library, RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(module, nullptr) << dlerror();
    if (!module)
        return {};
    auto call = reinterpret_cast<Entry>(dlsym(module, entry));
    EXPECT_NE(call, nullptr) << entry;
    std::u16string report;
    if (call) {
        BSTR result = reinterpret_cast<BSTR>(1);
        UINT length = 12345;
        call(&result, &length);
        EXPECT_NE(result, nullptr);
        if (result) {
            EXPECT_EQ(SysStringLen(result), length);
            report.assign(result, length);
            SysFreeString(result);
        }
    }
    dlclose(module);
    return report;
}

// The report of library's entry with an input text, which the entry must
// leave as it was.
inline std::u16string ReportWithInput(const char* library, const char* entry, const std::u16string& input)
{
    void* module = dlopen(library, RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(module, nullptr) << dlerror();
    if (!module)
        return {};
    auto call = reinterpret_cast<InputEntry>(dlsym(module, entry));
    EXPECT_NE(call, nullptr) << entry;
    std::u16string report;
    if (call) {
        BSTR text = SysAllocStringLen(input.data(), static_cast<UINT>(input.size()));
        BSTR result = reinterpret_cast<BSTR>(1);
        UINT length = 12345;
        call(&result, &length, text);
        EXPECT_EQ(std::u16string(text, SysStringLen(text)), input);
        SysFreeString(text);
        EXPECT_NE(result, nullptr);
        if (result) {
            EXPECT_EQ(SysStringLen(result), length);
            report.assign(result, length);
            SysFreeString(result);
        }
    }
    dlclose(module);
    return report;
}

} // namespace diagtest
