// The GSC-IS edge over a recording proxy card object: what the edge asks of
// the proxy for its files, key containers and certificate containers.
#include "Causes.h"

#include "cci/GscisEdge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace {

std::string Hex(const unsigned char* bytes, std::size_t length)
{
    return scu::AsHexString(scu::Blob(bytes, length));
}
std::string Hex(const scu::Blob& bytes) { return Hex(bytes.data(), bytes.size()); }
std::string Hex(const scu::SecureBytes& bytes) { return Hex(bytes.data(), bytes.size()); }

// Records each call as one line; containers answer from a table.
class CRecordingProxy : public gsc::IProxyCard, public gsc::ICard, public gsc::IAccessControl {
public:
    // One row of the table the proxy answers from. Empty `Properties` stand for a container whose
    // properties the card does not give, which is different from a key length of 0.
    struct Container {
        std::uint16_t Id;
        std::optional<gsc::ContainerProperties> Properties;
        bool HasCertificate = false;
    };

    // Not every call lands here: Properties, ListContainers and ReadTagBuffer, among others,
    // answer silently, so exact comparisons do not depend on how often the edge asks them.
    std::vector<std::string> Calls;
    std::vector<Container> Containers;
    scu::Blob CardProperties = {0, 0, 0, 0x01, 0x02};
    std::vector<gsc::ContainerRecord> Records;
    bool RecordsFail = false;

    void Initialize(iop::CSmartCard&, bool) override {}
    // One object plays the proxy, its card and its access control, so calls recorded through these
    // interfaces land in one ordered list.
    gsc::ICard& Card() override { return *this; }

    void SelectApplet(const scu::Blob& aid) override { Calls.push_back("select applet " + Hex(aid)); }
    scu::Blob GetProperties(std::uint8_t, const scu::Blob&) override { return CardProperties; }
    scu::Blob GetChallenge(std::size_t count) override { return scu::Blob(count, 0x77); }
    void SelectContainer(const scu::Blob& id) override
    {
        Calls.push_back("select " + Hex(id));
        m_selected = static_cast<std::uint16_t>(id[0] << 8 | id[1]);
    }
    std::optional<gsc::ContainerProperties> Properties(std::uint16_t id) override
    {
        return Find(id) ? Find(id)->Properties : std::nullopt;
    }
    std::vector<std::uint16_t> ListContainers() override
    {
        std::vector<std::uint16_t> ids;
        for (const Container& container : Containers)
            ids.push_back(container.Id);
        return ids;
    }
    std::size_t ListContainerRecords(gsc::ContainerRecord* records, std::size_t count) override
    {
        Calls.push_back("records");
        if (RecordsFail)
            throw iop::CSmartCard::Exception(0x6D00);
        // Copies no more than the caller has room for but returns the full count, so a caller can
        // tell that its array was too small.
        std::copy_n(Records.begin(), std::min(count, Records.size()), records);
        return Records.size();
    }
    scu::Blob ReadBuffer(gsc::BufferType type, std::uint16_t offset, std::uint16_t length) override
    {
        Calls.push_back("read " + std::to_string(type) + " at " + std::to_string(offset) + " " +
                        std::to_string(length));
        return scu::Blob(length, 0xAB);
    }
    void UpdateBuffer(int, gsc::BufferType type, std::uint16_t offset, const scu::Blob& bytes) override
    {
        Calls.push_back("update " + std::to_string(type) + " at " + std::to_string(offset) + " " + Hex(bytes));
    }
    scu::Blob ReadElement(std::uint8_t tag) override
    {
        Calls.push_back("element " + Hex(scu::Blob{tag}));
        return {};
    }
    scu::Blob ReadTagBuffer(int) override
    {
        const Container* container = Find(m_selected);
        return container && container->HasCertificate ? scu::Blob{0x70} : scu::Blob{};
    }
    int FindTag(std::uint8_t tag, const scu::Blob& tagBuffer) override
    {
        return std::find(tagBuffer.begin(), tagBuffer.end(), tag) != tagBuffer.end() ? 1 : 0;
    }
    void AddElement(std::uint8_t tag, const scu::Blob& value, scu::Blob& tagBuffer, scu::Blob& valueBuffer) override
    {
        // The length is one byte, so values must stay under 256 bytes; an eight-byte date under
        // tag 71 adds 71 08.
        tagBuffer += scu::Blob{tag, static_cast<unsigned char>(value.size())};
        valueBuffer += value;
    }
    std::uint8_t CheckByte(const scu::Blob&) override { return 0xCC; }
    scu::SecureBytes Compute(const scu::SecureBytes& input) override
    {
        Calls.push_back("compute " + Hex(input));
        // Echoes the input, so a test sees whether the edge turns the byte order both on the way
        // in and on the way out.
        return input;
    }
    void Finish() override { Calls.push_back("finish"); }
    void VerifyPin(const scu::SecureBytes&) override {}
    gsc::IAccessControl& AccessControl() override { return *this; }

    void Logout() override { Calls.push_back("logout"); }
    scu::Blob PinStatus(std::uint8_t) override { return {0x02}; }
    void VerifyPin(std::uint8_t, const scu::SecureBytes&) override {}
    void ChangePin(std::uint8_t, const scu::SecureBytes&, const scu::SecureBytes&) override {}
    void SetPin(const scu::SecureBytes&, const scu::Blob&) override {}
    void SetPinWithReference(std::uint8_t, const scu::SecureBytes&, const scu::Blob&) override {}
    void UnblockPin(const scu::SecureBytes&, const scu::SecureBytes&, const scu::Blob&) override {}
    scu::Blob ReadPolicy(std::uint8_t) override { return scu::Blob(32, 0); }
    void WritePolicy(std::uint8_t, std::uint8_t, const scu::Blob&) override {}
    void WriteKey(int, const scu::SecureBytes& p, const scu::SecureBytes& q, const scu::SecureBytes&,
                  const scu::SecureBytes&, const scu::SecureBytes&) override
    {
        Calls.push_back("write key " + Hex(p) + " " + Hex(q));
    }
    scu::Blob GenerateKey(const scu::Blob& exponent, std::uint8_t algorithm) override
    {
        Calls.push_back("generate " + Hex(exponent) + " " + Hex(scu::Blob{algorithm}));
        scu::Blob modulus(128, 0x11);
        // A first byte unlike the rest shows whether the edge reverses the modulus: it must end up
        // last.
        modulus[0] = 0xC1;
        return modulus;
    }
    void EraseKey(int) override { Calls.push_back("erase key"); }
    scu::Blob GetChallenge() override { return scu::Blob(8, 0x77); }
    void ExternalAuthenticate(const scu::Blob&) override {}
    void ResetPin(const scu::SecureBytes&, const scu::Blob&) override {}
    bool HasXAuthKey() override { return false; }

private:
    const Container* Find(std::uint16_t id) const
    {
        auto it = std::find_if(Containers.begin(), Containers.end(),
                               [id](const Container& container) { return container.Id == id; });
        return it == Containers.end() ? nullptr : &*it;
    }

    std::uint16_t m_selected = 0;
};

// The key length is in units of eight bytes: the tests use 16 for keys with 128-byte operands
// (size code 3) and 32 for size code 4.
gsc::ContainerProperties Props(std::uint8_t keyLength, bool inUse = false, std::uint16_t size = 1000)
{
    return gsc::ContainerProperties{size, keyLength, inUse};
}

class GscisEdgeTest : public ::testing::Test {
protected:
    // The proxy is handed to the edge through CGscProxyCardPtr, and the fixture keeps only a plain
    // pointer that it never deletes. `m_proxy` has to be declared before `m_edge`, whose
    // initialiser reads it.
    GscisEdgeTest() : m_proxy(new CRecordingProxy), m_edge(nullptr, cci::CGscProxyCardPtr(m_proxy)) {}

    std::vector<std::string> TakeCalls() { return std::exchange(m_proxy->Calls, {}); }

    CRecordingProxy* m_proxy;
    cci::CGscisEdge m_edge;
};

TEST_F(GscisEdgeTest, EdgeFilesAreContainersWhoseBytesStartAtOffsetTwo)
{
    m_proxy->Containers = {{0xA001, Props(0, false, 2048)}};
    EXPECT_EQ(CauseOf([&] { m_edge.SelectFile(0x34); }), cci::ccUnrecognizedCard);
    EXPECT_EQ(CauseOf([&] { m_edge.FileSize(0x21); }), cci::ccUnrecognizedCard);
    EXPECT_TRUE(TakeCalls().empty());

    m_edge.SelectFile(0x30);
    EXPECT_EQ(m_edge.ReadBinary(0, 10), scu::Blob(10, 0xAB));
    m_edge.WriteBinary(5, {0x01, 0x02});
    // File 30 lives in A001, and its bytes follow two others: offset 0 is read at 2 and offset 5
    // written at 7. The container is selected again before each access, and the usable size is
    // 2048 - 2 = 2046.
    EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"select A001", "select A001", "read 2 at 2 10", "select A001",
                                                     "update 2 at 7 0102"}));
    EXPECT_EQ(m_edge.FileSize(0x30), 2046);
    // A container without properties is not a file of 65534 bytes.
    EXPECT_EQ(CauseOf([&] { m_edge.FileSize(0x33); }), cci::ccCorruptValue);
}

TEST_F(GscisEdgeTest, AKeyIsTheSlotthContainerOfItsKeyLength)
{
    // Slots count only containers of the wanted length, in list order. For length 16 that gives
    // 0101, 0102, 0103, 0104, so slot 2 is 0103 although 0201 and 0300 stand before it; slot 4
    // would be a fifth and is not found.
    m_proxy->Containers = {{0x0101, Props(16)}, {0x0201, Props(32)}, {0x0102, Props(16)}, {0x0300, std::nullopt},
                           {0x0103, Props(16)}, {0x0104, Props(16)}};
    EXPECT_EQ(m_edge.FindKeyContainer(0, 3), 0x0101);
    EXPECT_EQ(m_edge.FindKeyContainer(2, 3), 0x0103);
    EXPECT_EQ(m_edge.FindKeyContainer(0, 4), 0x0201);
    EXPECT_EQ(CauseOf([&] { m_edge.FindKeyContainer(4, 3); }), cci::ccKeyNotFound);
    EXPECT_EQ(CauseOf([&] { m_edge.FindKeyContainer(0, 1); }), cci::ccKeyNotFound);

    // Numbers cross the edge least significant byte first and the proxy big-endian.
    scu::SecureBytes data(128, 0x00);
    data[0] = 0x01;
    TakeCalls();
    // The size code comes first here and the slot second, the reverse of FindKeyContainer. The
    // leading 01 reaches the proxy as the last of 128 bytes, after 127 zero bytes (254 digits),
    // and the echoed answer is turned back.
    scu::SecureBytes result = m_edge.PrivateKeyOperation(3, 2, data);
    EXPECT_EQ(Hex(result), Hex(data));
    EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"select 0103", "compute " + std::string(254, '0') + "01"}));
    EXPECT_EQ(CauseOf([&] { m_edge.PrivateKeyOperation(3, 2, scu::SecureBytes(127, 1)); }), cci::ccBadLength);
}

TEST_F(GscisEdgeTest, KeysAreGeneratedAndWrittenInTheKeysContainer)
{
    m_proxy->Containers = {{0x0101, Props(16)}, {0x0102, Props(16)}};
    cci::CRsaPublicKeyValue generated = m_edge.GenerateKeyPair({0x01, 0x00, 0x01}, 1, 3, false);
    EXPECT_EQ(generated.Modulus.back(), 0xC1);
    EXPECT_EQ(generated.PublicExponent, (scu::Blob{0x01, 0x00, 0x01}));
    // Slot 1 is 0102. The three-byte exponent is widened to four bytes, 00010001; one of five
    // bytes is refused below.
    EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"select 0102", "generate 00010001 41", "finish"}));
    EXPECT_EQ(CauseOf([&] { m_edge.GenerateKeyPair(scu::Blob(5, 1), 1, 3, false); }), cci::ccBadLength);

    cci::CRsaPrivateKeyValue key;
    key.Prime1 = key.Prime2 = key.Exponent1 = key.Exponent2 = key.Coefficient = scu::SecureBytes(64, 0x01);
    key.Prime1[0] = 0x02;
    TakeCalls();
    m_edge.WritePrivateKey(key, 0);
    const std::string ones = Hex(scu::Blob(63, 0x01));
    // Each prime is reversed, so the 02 at the front of Prime1 arrives at the end.
    EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"select 0101", "write key " + ones + "02 " + ones + "01",
                                                     "finish"}));
    // An incomplete key has to be turned down before a container is selected, so nothing on the
    // card is touched.
    key.Exponent2 = {};
    EXPECT_EQ(CauseOf([&] { m_edge.WritePrivateKey(key, 0); }), cci::ccInvalidArgument);
    EXPECT_TRUE(TakeCalls().empty());
}

TEST_F(GscisEdgeTest, ACertificateWithoutKeyGoesToTheFreeContainerWithTheSmallestKeyLength)
{
    // Only 0103 and 0104 qualify, and the first wins: A000 has no key length, 0201 is for longer
    // keys, 0101 is in use, 0102 has a certificate and 0900 has no properties.
    m_proxy->Containers = {{0xA000, Props(0)},        {0x0201, Props(32)},        {0x0101, Props(16, true)},
                           {0x0102, Props(16), true}, {0x0103, Props(16)},        {0x0104, Props(16)},
                           {0x0900, std::nullopt}};
    const cci::Date notBefore = cci::DateFromText("20260101000000");
    const cci::Date notAfter = cci::DateFromText("20271231235959");
    EXPECT_EQ(m_edge.StoreCertificate({0x01, 0xCE}, notBefore, notAfter), 0x0103);
    // Only the last two calls are compared, since the search for a free container comes first. The
    // tag buffer gives lengths 2, 8, 8 and 1, so the value buffer is 19 bytes: the certificate,
    // both dates cut to year, month and day, and the check byte.
    std::vector<std::string> calls = TakeCalls();
    // Elements 70, 71 and 72, then the check byte as FE; the tag buffer first.
    EXPECT_EQ(std::vector<std::string>(calls.end() - 2, calls.end()),
              (std::vector<std::string>{"update 1 at 0 700271087208FE01",
                                        "update 2 at 0 01CE" + Hex(scu::AsBlob("2026010120271231")) + "CC"}));
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "select A000"), 0) << "the header file is no free container";

    // Fills 0103 and 0104 and marks 0201 as in use, so even the larger key length offers nothing
    // free.
    m_proxy->Containers[4].HasCertificate = m_proxy->Containers[5].HasCertificate = true;
    m_proxy->Containers[1].Properties->InUse = true;
    EXPECT_EQ(CauseOf([&] { m_edge.StoreCertificate({0x01}, notBefore, notAfter); }),
              cci::ccKeyFunctionNotPermitted);
}

TEST_F(GscisEdgeTest, InitializeReadsTheVersionAndContainersAvailableIsAskedOnce)
{
    // The version comes from the last two property bytes, 01 02 giving 0x0102; a card reporting 02
    // 00 is refused.
    m_edge.Initialize();
    EXPECT_EQ(m_edge.Version(), 0x0102);
    m_proxy->CardProperties = {0, 0, 0, 0x02, 0x00};
    EXPECT_EQ(CauseOf([&] { m_edge.Initialize(); }), cci::ccUnrecognizedCard);

    // A failed query counts as available but is not remembered: the next call asks again and gets
    // false. That answer is kept, so changing the flag afterwards has no effect and sends no
    // `records` call.
    m_proxy->RecordsFail = true;
    EXPECT_TRUE(m_edge.ContainersAvailable());
    m_proxy->RecordsFail = false;
    m_proxy->Records = {{0xA000, 0}, {0x0101, 0}};
    EXPECT_FALSE(m_edge.ContainersAvailable());
    m_proxy->Records[1].Flag = 1;
    TakeCalls();
    EXPECT_FALSE(m_edge.ContainersAvailable());
    EXPECT_TRUE(TakeCalls().empty());
}

TEST_F(GscisEdgeTest, KeyPinsAndKeysOutsideTheUserZoneAreRefused)
{
    // The two kinds of refusal are told apart: ccBadIndex for the PINs, ccNotSupported for the key
    // slots.
    EXPECT_EQ(CauseOf([&] { m_edge.MakeKeyPin(3, 0); }), cci::ccBadIndex);
    EXPECT_EQ(CauseOf([&] { m_edge.MakePin(1); }), cci::ccBadIndex);
    EXPECT_EQ(CauseOf([&] { m_edge.AllocateKeySlot(3, 2, 0, false, true, true); }), cci::ccNotSupported);
    EXPECT_EQ(CauseOf([&] { m_edge.AllocateKeySlot(3, 1, 1, false, true, true); }), cci::ccNotSupported);
}

} // namespace
