// The crypto applet's instructions, of its edge and of its PIN commands.
#pragma once

#include <cstdint>

namespace cci {

enum AppletIns : std::uint8_t {
    insVersion = 0xE6,
    insSelect = 0xA4,
    insFileSize = 0x12,
    insRead = 0xB0,
    insWrite = 0xD6,
    insAllocateSlot = 0x3A,
    insFreeSlot = 0x3C,
    insPrivateKey = 0x88,
    insSign = 0x8A,
    insKeyHeader = 0xE8,
    insKeyPart = 0xEA,
    insGenerate = 0xD2,
    insLogout = 0xF0,
    insRandom = 0xF4,
    insObject = 0xDA,
    insReadValue = 0xCA,
    insVerify = 0x20,
    insSetPin = 0x24,
    insStatus = 0xE2,
    insReadPolicy = 0x32,
    insWritePolicy = 0x30,
    insMaxPinLength = 0xEC,
    insRetryCounts = 0xE4,
};

} // namespace cci
