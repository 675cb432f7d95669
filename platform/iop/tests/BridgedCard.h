// A test fixture for a simulated card in vsmartcard-vpcd's virtual reader
// through a real pcscd: the card bridge plugs the card image in. Needs the
// pcscd test fixture (pcscd runs as root); the test skips otherwise. The test
// program defines VRL_CARD_BRIDGE and VRL_PCSC_WAIT.
#pragma once

#include "Processes.h"

#include "cardsim/SimulatedCard.h"
#include "iop/IOP.h"
#include "iop/testing/VirtualReader.h"
#include "win/root.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>

namespace iop::testing {

class CBridgedCardTest : public ::testing::Test {
protected:
    // skipHint follows the skip message when pcscd shows no virtual reader.
    explicit CBridgedCardTest(std::string skipHint = {}) : m_skipHint(std::move(skipHint)) {}

    // Claims the virtual reader, waits until it is empty, then InsertCard.
    void SetUp() override
    {
        m_claim = std::make_unique<CVirtualReaderLock>();
        auto readers = CIOP::ListReaders();
        if (std::find(readers.begin(), readers.end(), kVirtualReader) == readers.end())
            GTEST_SKIP() << "pcscd with the virtual reader \"" << kVirtualReader << "\" is not running"
                         << m_skipHint;
        ASSERT_TRUE(Wait("absent")) << "another card program holds the virtual reader";
        InsertCard();
    }

    void TearDown() override
    {
        Remove();
        m_claim.reset();
    }

    // The card of every test of the fixture; none by default.
    virtual void InsertCard() {}

    // Writes the model's image under the test's root and plugs it in.
    void Insert(const cardsim::CCardModel& model, const std::string& name = "pcsc.card")
    {
        std::filesystem::path image = videvov::RootDir() / name;
        cardsim::CSimulatedCard::Create(image, model);
        InsertImage(image);
    }

    void InsertImage(const std::filesystem::path& image)
    {
        m_image = image;
        m_bridge = std::make_unique<CProcess>(std::vector<std::string>{VRL_CARD_BRIDGE, "--image", m_image});
        ASSERT_EQ(m_bridge->ReadLine(), "inserted");
        ASSERT_TRUE(Wait("present"));
    }

    // Ends the bridge and waits until the reader is empty.
    void Remove()
    {
        if (m_bridge) {
            m_bridge.reset();
            Wait("absent");
        }
    }

    // Whether the virtual reader reaches the state ("present", "absent") within 10 s.
    static bool Wait(const char* state) { return testing::Run({VRL_PCSC_WAIT, kVirtualReader, state, "10"}) == 0; }

    const std::filesystem::path& Image() const { return m_image; }
    CProcess& Bridge() { return *m_bridge; }

private:
    std::string m_skipHint;
    std::unique_ptr<CVirtualReaderLock> m_claim;
    std::unique_ptr<CProcess> m_bridge;
    std::filesystem::path m_image;
};

} // namespace iop::testing
