// A card edge over files in memory, with a log of the writes it was given.
#pragma once

#include "cci/CardEdge.h"
#include "cci/Errors.h"

#include <map>

namespace fake {

// Tests fill Files directly and read the public logs to see what reached the edge. File access
// beyond the contents throws a card status, while operations that are not modelled throw
// ccNotSupported through NotHere, so a test that strays into one fails with a clear cause.
class MemoryEdge : public cci::CCardEdge {
public:
    explicit MemoryEdge(cci::CEdgeCard* card = nullptr) : CCardEdge(card) {}

    std::map<std::uint16_t, scu::Blob> Files;
    unsigned int Writes = 0;
    std::uint16_t Selected = 0;

    // A missing file throws before Selected changes, so the earlier selection stays.
    void SelectFile(std::uint16_t fileId) override {
        if (!Files.count(fileId))
            throw iop::CSmartCard::Exception(0x6A82);
        Selected = fileId;
    }
    // Selects the file as a side effect, so a following read or write goes to it.
    std::uint16_t FileSize(std::uint16_t fileId) override {
        SelectFile(fileId);
        return static_cast<std::uint16_t>(Files[fileId].size());
    }
    using CCardEdge::ReadBinary;
    using CCardEdge::WriteBinary;
    // A read may end exactly at the end of the file; one byte more throws instead of returning a
    // short result.
    scu::Blob ReadBinary(std::uint16_t offset, std::uint16_t length) override {
        const scu::Blob& file = Current();
        if (offset + length > file.size())
            throw iop::CSmartCard::Exception(0x6B00);
        return file.substr(offset, length);
    }
    void WriteBinary(std::uint16_t offset, const scu::Blob& bytes) override {
        scu::Blob& file = Current();
        if (offset + bytes.size() > file.size())
            throw iop::CSmartCard::Exception(0x6B00);
        // The replaced range and the new bytes have the same length, so a write never grows the
        // file. Only writes that get this far are counted.
        file.replace(offset, bytes.size(), bytes);
        ++Writes;
    }
    std::uint8_t AllocateKeySlot(int, int, int, bool, bool, bool) override { return NotHere<std::uint8_t>(); }
    void FreeKeySlot(int sizeIndex, std::uint8_t slot) override { FreedSlots.emplace_back(sizeIndex, slot); }
    // Returns the operand unchanged and keeps a copy in LastOperand for tests to look at.
    scu::SecureBytes PrivateKeyOperation(int, std::uint8_t, const scu::SecureBytes& data) override {
        LastOperand = scu::Blob(data.data(), data.size());
        return data;
    }
    void WritePrivateKey(const cci::CRsaPrivateKeyValue& key, std::uint8_t slot) override {
        WrittenKeys.emplace_back(key.KeyLength, slot);
    }
    void ClearPrivateKey(int sizeIndex, std::uint8_t slot) override { ClearedSlots.emplace_back(sizeIndex, slot); }
    void WritePublicKey(const cci::CRsaPublicKeyValue&, std::uint8_t) override { NotHere<int>(); }
    cci::CRsaPublicKeyValue GenerateKeyPair(const scu::Blob&, std::uint8_t, int, bool) override {
        return NotHere<cci::CRsaPublicKeyValue>();
    }
    cci::CPin* MakePin(int) override { return NotHere<cci::CPin*>(); }
    cci::CPin* MakeKeyPin(int, std::uint8_t) override { return NotHere<cci::CPin*>(); }
    void Logout() override { ++Logouts; }
    scu::Blob GenerateRandom(std::size_t count) override { return scu::Blob(count, 0x5A); }

    std::vector<std::pair<int, std::uint8_t>> FreedSlots;
    std::vector<std::pair<int, std::uint8_t>> ClearedSlots;
    std::vector<std::pair<std::uint32_t, std::uint8_t>> WrittenKeys;
    scu::Blob LastOperand;
    unsigned int Logouts = 0;

private:
    // Throws std::out_of_range if no file with the selected id exists, as before the first
    // SelectFile when there is no file 0.
    scu::Blob& Current() { return Files.at(Selected); }
    template <typename T> T NotHere() { throw cci::Exception(cci::ccNotSupported); }
};

} // namespace fake
