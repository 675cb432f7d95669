// The older small card's layout as a blank card receives it: the command
// trace of the personalisation and the card's files afterwards.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace oldformat {

using Lines = std::vector<std::string>;

// Line by line, so that a failure names the line.
inline void ExpectLines(const Lines& actual, const Lines& expected)
{
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i)
        EXPECT_EQ(actual[i].substr(0, 200), expected[i].substr(0, 200)) << "line " << i;
    EXPECT_EQ(actual, expected);
}

inline Lines WithoutSecrets(const Lines& files)
{
    Lines out;
    for (const std::string& line : files)
        if (line.rfind("secret ", 0) != 0)
            out.push_back(line);
    return out;
}

inline std::string Zeros(int bytes) { return std::string(static_cast<std::size_t>(bytes) * 2, '0'); }

// The writes of a file of n zero bytes, in commands of at most 255 data bytes.
inline Lines ZeroWrites(int n)
{
    Lines out;
    for (int offset = 0; offset < n; offset += 255) {
        const int chunk = std::min(255, n - offset);
        char head[32];
        std::snprintf(head, sizeof head, "00D6%04X%02X", offset, chunk);
        out.push_back(head + Zeros(chunk));
    }
    return out;
}

// The personalisation's commands on a blank card: the key, the seven creates
// (each after the select that does not find the file and the parent's), the five writes.
inline Lines GoldenTrace()
{
    Lines t = {"80200001080102030405060708", "00A40000023F0000",
               "00A4080002000200", "00A40000023F0000", "F0E0FF0010000000080002010004FFFF0103000000",
               "00A4080002000000", "00A40000023F0000", "F0E0FF00100000001700000100F4FF440103111111",
               "00A40800023F1100", "00A40000023F0000", "F0E0FF0010000003D43F1138000010000103000000",
               "00A40800043F11001200", "00A40800023F1100", "F0E0FF00100000028800120100F1FFFF0103000000",
               "00A40800043F11001500", "00A40800023F1100", "F0E0FF00100000012C0015010001FF110103000000",
               "00A4080002000500", "00A40000023F0000", "F0E0FF0010000000280005010001FF110103000000",
               "00A4080002001500", "00A40000023F0000", "F0E0FF0010000006D00015010001FF110103000000"};
    const Lines writes = [] {
        Lines w = {"00A4080002000000", "00D600001701FFFF34383236313533370A0A37333935303238340A0A",
                   "00A40800043F11001200"};
        for (const std::string& line : ZeroWrites(648))
            w.push_back(line);
        w.push_back("00A40800043F11001500");
        for (const std::string& line : ZeroWrites(300))
            w.push_back(line);
        w.push_back("00A4080002000500");
        w.push_back("00D60000284D79507269766174654B6579" + Zeros(28));
        w.push_back("00A4080002001500");
        for (const std::string& line : ZeroWrites(1744))
            w.push_back(line);
        return w;
    }();
    t.insert(t.end(), writes.begin(), writes.end());
    return t;
}

inline std::string Ef(const char* path, const char* conditions, const std::string& data, bool keyFile = false)
{
    return std::string("ef ") + path + " conditions=" + conditions + " data=" + data + " keyfile=" +
           (keyFile ? "1" : "0") + " read=always ruled=1 sfi=0 status=1 update=always use=chv1";
}

// The card's files after a run: CHV 1 and its unblocking key taken from the
// CHV file by the PIN check after the reconnect, the transport key and serial unchanged.
inline Lines GoldenFiles(const std::string& chv = "01FFFF34383236313533370A0A37333935303238340A0A")
{
    return {"df 3F00 acl=0100000067000000 name=- ruled=1",
            Ef("3F00/0002", "0004FFFF000000", Zeros(8)),
            Ef("3F00/0000", "00F4FF44111111", chv),
            "df 3F00/3F11 acl=0100000067000000 conditions=00001000000000 memory=980 name=- ruled=1 status=1",
            Ef("3F00/3F11/0012", "00F1FFFF000000", Zeros(648), true),
            Ef("3F00/3F11/0015", "0001FF11000000", Zeros(300)),
            Ef("3F00/0005", "0001FF11000000", "4D79507269766174654B6579" + Zeros(28)),
            Ef("3F00/0015", "0001FF11000000", Zeros(1744)),
            "editor kind=1 memory=4096",
            "secret 01 max=10 tries=10 value=" + chv.substr(6, 16),
            "secret 20 max=10 tries=10 value=0102030405060708",
            "secret 81 max=10 tries=10 value=" + chv.substr(26, 16),
            "serial value=5644560045440001"};
}

// The personalisation's part of a trace: up to its last write.
inline Lines UpToLastWrite(const Lines& trace)
{
    std::size_t end = 0;
    for (std::size_t i = 0; i < trace.size(); ++i)
        if (trace[i].rfind("00D6", 0) == 0)
            end = i + 1;
    return Lines(trace.begin(), trace.begin() + static_cast<std::ptrdiff_t>(end));
}

} // namespace oldformat
