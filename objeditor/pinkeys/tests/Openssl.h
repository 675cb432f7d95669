// The openssl command line as the reference for the tests' keys and blocks.
#pragma once

#include "win/root.h"

#include <QByteArray>
#include <QString>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace openssl {

inline std::vector<std::uint8_t> ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline void WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<std::uint8_t> FromHex(const QString& hex)
{
    QByteArray bytes = QByteArray::fromHex(hex.toLatin1());
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

inline QString ToHex(const std::vector<std::uint8_t>& bytes)
{
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(bytes.data()),
                                          static_cast<qsizetype>(bytes.size())).toHex().toUpper());
}

// Runs "openssl <arguments> -in <input> -out <output>" in the test's root;
// the output's bytes, empty when the command failed.
inline std::vector<std::uint8_t> Run(const std::string& arguments, const std::vector<std::uint8_t>& input)
{
    std::string folder = videvov::RootDir().string();
    std::string in = folder + "/openssl-in", out = folder + "/openssl-out";
    WriteFile(in, input);
    std::remove(out.c_str());
    std::string command = "openssl " + arguments + " -in '" + in + "' -out '" + out + "' 2>&1";
    if (std::system(command.c_str()) != 0)
        return {};
    return ReadFile(out);
}

// E(D1) || E(D2) under the two-key master key, as 32 upper-case digits.
inline QString CardKey(const QString& master, const QString& derivation)
{
    return ToHex(Run("enc -des-ede-ecb -nopad -K " + master.toStdString(), FromHex(derivation)));
}

} // namespace openssl
