// Certificates made with the openssl command line in the test case's root folder.
#pragma once

#include "testing/root.h"

#include "scu/Strings.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

namespace videvov::certstore::testing {

// A self-signed certificate of `subject` ("/CN=..."), with the extensions
// given as openssl -addext arguments, under one RSA key shared by the test case.
inline scu::Blob MakeCertificate(const std::string& subject, const std::string& extensions = "")
{
    static int serial = 0;
    const auto root = videvov::testing::CurrentRoot();
    const std::string out = "cert" + std::to_string(++serial) + ".der";
    const std::string key = std::filesystem::exists(root / "key.pem")
                                ? "-key key.pem"
                                : "-newkey rsa:1024 -nodes -keyout key.pem";
    const std::string command = "cd '" + root.string() + "' && openssl req -x509 -utf8 " + key +
                                " -subj '" + subject + "' -days 30 -set_serial " +
                                std::to_string(serial) + " " + extensions +
                                " -outform DER -out " + out + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    char buffer[4096];
    std::string output;
    for (std::size_t n; pipe && (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        output.append(buffer, n);
    if (!pipe || pclose(pipe) != 0)
        ADD_FAILURE() << command << "\n" << output;
    std::ifstream file(root / out, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    return scu::AsBlob(bytes);
}

inline scu::Blob MakeEndEntity(const std::string& subject, const std::string& extensions = "")
{
    return MakeCertificate(subject, "-addext basicConstraints=CA:FALSE " + extensions);
}

} // namespace videvov::certstore::testing
