/*
 * Simulates a smart card that answers APDU commands on data containers, RSA keys, PINs and a
 * challenge-response authentication. Execute takes each command and routes it by what is selected
 * first, then by class and instruction, so container commands need an applet selected and buffer
 * and key commands a container as well. Selections, verified PINs, the challenge and the channel
 * are session state that OnReset drops. Containers, PINs and keys outlive a reset; StoreLines
 * writes them as image lines and RestoreLines reads them back. Status words report failures to the
 * host, while a bad image line fails the whole restore.
 */
#include "cardsim/GscisEdgeCard.h"

#include "GscisEdgeInternal.h"
#include "PinClasses.h"
#include "Rsa.h"
#include "TripleDes.h"

#include "cardsim/NativeFiles.h"

#include <openssl/bn.h>
#include <openssl/rand.h>

#include <algorithm>
#include <memory>

namespace cardsim {

using namespace gscisedge;

namespace {

// Counts the length header too, so the content that fits is smaller by kLengthHeader.
constexpr std::size_t kContainerSize = 2048;
// Serves both as the index into m_secretKeys and as the P2 value an external authentication must
// carry.
constexpr std::uint8_t kXAuthKey = 1;
// In bytes: one Triple DES block, so the expected response has the same size as the challenge.
constexpr std::size_t kXAuthChallenge = 8;
// Private key slots by key size index: the key containers of 1024 and 2048 bits.
constexpr unsigned kGscisKeySlots[4] = {0, 0, 4, 1};
const char* const kPackages[] = {"GSCAuth", "GSCShare", "GSCACA", "GSCSrv"};

// A buffer of the given size whose length header covers the rest.
Bytes FullBuffer(std::size_t size)
{
    // The size must be at least kLengthHeader, or the subtraction wraps. The header is stored low
    // byte first: for 2048 bytes and a two-byte header the rest is 2046, or 0x07FE, written as FE
    // 07.
    Bytes buffer(size, 0);
    buffer[0] = static_cast<std::uint8_t>(size - kLengthHeader);
    buffer[1] = static_cast<std::uint8_t>((size - kLengthHeader) >> 8);
    return buffer;
}

// A container that holds a native file: the file fills its value buffer.
CGscisEdgeCard::Container FileContainer(const Bytes& file)
{
    // Only the size is given; the other fields keep the defaults of the struct.
    CGscisEdgeCard::Container container{kContainerSize};
    container.values = FullBuffer(kContainerSize);
    // The copy checks no bounds, so the file must fit into the container size less the header. A
    // shorter file leaves zeros behind it, and the header still counts them.
    std::copy(file.begin(), file.end(), container.values.begin() + kLengthHeader);
    return container;
}

// Parts each preceded by a one-byte length; empty when malformed.
std::vector<Bytes> Lengthed(const Bytes& data, std::size_t from, std::size_t count)
{
    // With from 0 and count 2, the bytes 02 AA BB 01 CC give the parts AA BB and CC. A zero length
    // byte gives an empty part, which is accepted.
    std::vector<Bytes> parts;
    std::size_t at = from;
    bool fits = true;
    while (fits && parts.size() < count && at < data.size()) {
        std::size_t length = data[at++];
        // Tested before the iterators are formed, so a length byte that points past the end stops
        // the loop instead of reading beyond the data.
        fits = at + length <= data.size();
        if (fits)
            parts.emplace_back(data.begin() + static_cast<long>(at), data.begin() + static_cast<long>(at + length));
        at += length;
    }
    // Bytes left over count as malformed, just like a missing part. Callers ask for two or five
    // parts, so an empty result can't be mistaken for success.
    if (fits && parts.size() == count && at == data.size())
        return parts;
    // Parts cut out before the error showed may already hold a PIN, so they are zeroed before they
    // are freed.
    for (Bytes& part : parts)
        WipeBytes(part);
    return {};
}

// The parts of a PIN command, zeroed when they go.
struct WipedParts {
    std::vector<Bytes> parts;
    // Implicit, so that a caller can initialise it straight from the result of Lengthed. The
    // vector is moved in, which leaves no second copy of the parts to wipe.
    WipedParts(std::vector<Bytes> values) : parts(std::move(values)) {} // NOLINT: wraps the parts
    // A copy would duplicate the secret bytes. Initialising from a function result still works, as
    // C++17 builds the object in place.
    WipedParts(const WipedParts&) = delete;
    WipedParts& operator=(const WipedParts&) = delete;
    // Runs on each way out of the command handler, and may write to the parts even though callers
    // declare the object const.
    ~WipedParts()
    {
        for (Bytes& part : parts)
            WipeBytes(part);
    }
    bool empty() const { return parts.empty(); }
    const Bytes& operator[](std::size_t i) const { return parts[i]; }
};

// No lengths are kept between the parts. RestoreLines cuts a joined PIN history by the length of
// the current PIN value, so the entries must share that length.
Bytes Joined(const std::vector<Bytes>& parts)
{
    Bytes joined;
    for (const Bytes& part : parts)
        joined.insert(joined.end(), part.begin(), part.end());
    return joined;
}

// Removes trailing FF padding so that StorePin measures and classifies just the typed characters:
// 31 32 33 34 FF FF FF FF becomes four bytes. A value of nothing but FF becomes empty. The result
// is a plain PIN that the caller has to wipe.
Bytes UnpaddedPin(const Bytes& pin)
{
    Bytes plain = pin;
    while (!plain.empty() && plain.back() == 0xFF)
        plain.pop_back();
    return plain;
}

// Builds a PIN with a full retry counter and a policy that StorePin and PinCommand read by byte
// position.
CGscisEdgeCard::Pin MakePin(const std::string& digits, std::uint8_t tries)
{
    CGscisEdgeCard::Pin pin;
    pin.value.assign(digits.begin(), digits.end());
    // The stored form is padded to eight bytes, the same as the card's maximum length below; Check
    // pads what it is given to match. More than eight digits would be cut here.
    pin.value.resize(8, 0xFF);
    pin.tries = pin.maxTries = tries;
    // Bytes not set below stay zero. StorePin takes a zero mask, repeat limit or effective history
    // length to mean that the check is off.
    pin.policy.assign(kPolicyLength, 0);
    pin.policy[pbFlags] = 0x07; // change allowed, unblock limit present, written
    // This right is what lets command 0x2C set a new user PIN against the unblock PIN.
    pin.policy[pbRights] = kChangeWithPuk;
    pin.policy[2] = 5;
    pin.policy[pbMinLength] = 4;
    pin.policy[pbMaxLength] = 8;
    // StorePin refuses a character whose class shares no bit with this mask.
    pin.policy[pbClasses] = 0x04;
    pin.policy[pbMaxTries] = tries;
    pin.policy[pbCardMaxLength] = 8;
    // An upper bound only: StorePin uses the smaller of this and the history length.
    pin.policy[pbHistoryCapacity] = 4;
    return pin;
}

} // namespace

// Multiplies two big-endian numbers. The result carries no leading zero bytes, so its size is the
// true byte length of the product, which KeyCommand compares with the key length; a zero product
// gives an empty result.
Bytes gscisedge::Product(const Bytes& p, const Bytes& q)
{
    std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> context(BN_CTX_new(), BN_CTX_free);
    std::unique_ptr<BIGNUM, decltype(&BN_free)> a(BN_bin2bn(p.data(), static_cast<int>(p.size()), nullptr), BN_free);
    std::unique_ptr<BIGNUM, decltype(&BN_free)> b(BN_bin2bn(q.data(), static_cast<int>(q.size()), nullptr), BN_free);
    std::unique_ptr<BIGNUM, decltype(&BN_free)> n(BN_new(), BN_free);
    BN_mul(n.get(), a.get(), b.get(), context.get());
    Bytes out(static_cast<std::size_t>(BN_num_bytes(n.get())));
    BN_bn2bin(n.get(), out.data());
    return out;
}

// Sets up the factory card. The order of the AddContainer calls becomes m_order, and so the order
// in which the container lists are reported. RestoreLines also starts from a card built here.
CGscisEdgeCard::CGscisEdgeCard()
{
    SetAtr(MakeAtr("VDV-GSC EDGE"));
    SetSerialNumber({0x56, 0x44, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x02});
    AddContainer(0xA000, FileContainer(NativeHeaderFile(kGscisKeySlots, kNoPublicKeySlots, "GSC-IS edge card")));
    for (std::uint16_t id : {0xA001, 0xA002, 0xA003, 0xA004})
        AddContainer(id, FileContainer(EmptyZoneFile(kContainerSize - kLengthHeader)));
    // The second number is the key length in units of eight bytes: 16 means 128 bytes, a 1024-bit
    // key.
    for (std::uint16_t id : {0x0101, 0x0102, 0x0103, 0x0104})
        AddContainer(id, {kContainerSize, 16});
    // 32 units of eight bytes make 256 bytes, a 2048-bit key.
    AddContainer(0x0201, {kContainerSize, 32});
    m_pins[kUserPin] = MakePin("12345678", 3);
    m_pins[kUnblockPin] = MakePin("87654321", 10);
    m_keys = FactoryKeys();
    m_packages.assign(std::begin(kPackages), std::end(kPackages));
    m_instances = {{kAccessControlAid, itAccessControl, "GSCACA"}, {kEdgeAid, itService, "GSCSrv"}};
    Container capabilities{kContainerSize};
    capabilities.inUse = true;
    capabilities.values = EmptyBuffer(kContainerSize);
    AddContainer(kCapabilityContainer, capabilities);
    // Has to follow the last AddContainer: it looks the capability container up by id, and lists
    // the containers known at that moment, itself included.
    WriteCapabilities(0);
}

// Rewrites the capability container from m_order. It must be called again when the set of
// containers or their applets change, since nothing updates the content otherwise. The lookup
// throws if the container is absent.
void CGscisEdgeCard::WriteCapabilities(std::uint8_t dataModel)
{
    Container& capabilities = m_containers.at(kCapabilityContainer);
    // Two leading bytes, then two words for each container. Eleven containers give 2 + 11 * 4 = 46
    // bytes, so the header becomes 2E 00. The count has a single byte, which limits it to 255.
    Bytes content = {dataModel, static_cast<std::uint8_t>(m_order.size())};
    for (std::uint16_t id : m_order) {
        PutWord(content, id);
        PutWord(content, m_containers.at(id).applet);
    }
    // Clears the whole buffer first, so that a list shorter than the last one leaves no old
    // entries behind it.
    capabilities.values.assign(capabilities.valueBufferSize, 0);
    capabilities.values[0] = static_cast<std::uint8_t>(content.size());
    capabilities.values[1] = static_cast<std::uint8_t>(content.size() >> 8);
    std::copy(content.begin(), content.end(), capabilities.values.begin() + kLengthHeader);
}

// The whole id must match; a leading part of an applet id is not enough.
bool CGscisEdgeCard::Knows(const Bytes& aid) const
{
    return std::any_of(m_instances.begin(), m_instances.end(), [&](const Instance& i) { return i.aid == aid; });
}

// Adding an id that exists replaces the container but keeps its place, so m_order holds each id
// once.
void CGscisEdgeCard::AddContainer(std::uint16_t id, const Container& container)
{
    if (!m_containers.count(id))
        m_order.push_back(id);
    Container& added = m_containers[id] = container;
    // Empty buffers are filled to their declared size, as Buffer checks offsets against the real
    // size of the vectors. Buffers that already have content are taken as they are.
    if (added.tags.empty())
        added.tags.assign(added.tagBufferSize, 0);
    if (added.values.empty())
        added.values = FullBuffer(added.valueBufferSize);
}

// Relies on m_selected being present in m_containers while m_containerSelected is set; at() throws
// otherwise. Callers test for null before use.
CGscisEdgeCard::Container* CGscisEdgeCard::Selected()
{
    return m_containerSelected ? &m_containers.at(m_selected) : nullptr;
}

ResponseApdu CGscisEdgeCard::Execute(const CommandApdu& c)
{
    // Comes before the other checks, so that a host can select something on a fresh card and can
    // leave the card manager again.
    if (c.cla == kIsoClass && c.ins == 0xA4)
        return Select(c);
    // While the manager is selected it receives the remaining commands whatever their class,
    // including those that would otherwise open the channel below.
    if (m_managerSelected)
        return ManagerCommand(c);
    if (!m_appletSelected)
        return swConditionsNotSatisfied;
    if (c.cla == 0x80 && c.ins == 0x50)
        return InitializeUpdate(c);
    if (c.cla == 0x84 && c.ins == 0x82)
        return ExternalAuthenticate(c);
    // Under the secure class just two PIN instructions exist. Others are refused before the
    // channel is looked at, so they leave it as it was.
    if (c.cla == 0x84) {
        if (c.ins != 0x2A && c.ins != 0x30)
            return swClaNotSupported;
        if (!m_channel.Open()) {
            m_channel.Close();
            return swSecurityNotSatisfied;
        }
        std::optional<Bytes> data = Unwrapped(c);
        if (!data)
            return swSecurityNotSatisfied;
        // The command is rebuilt with the plain class and the unwrapped data, so PinCommand needs
        // one set of cases. The flag passed along is the sole sign that it came through the
        // channel.
        CommandApdu plain = c;
        plain.cla = kGscClass;
        plain.data = *data;
        return PinCommand(plain, true);
    }
    // Must stand before the general challenge below. Otherwise the access control applet would
    // answer with bytes that are not remembered, and no external authentication could succeed.
    if (m_accessControlSelected &&
        ((c.cla == kIsoClass && (c.ins == 0x84 || c.ins == 0x82)) || (c.cla == kGscClass && c.ins == 0xE3)))
        return XAuthCommand(c);
    // With another applet selected, the challenge is a fixed pattern as long as the host asked
    // for, and it is not stored.
    if (c.cla == kIsoClass && c.ins == 0x84)
        return Bytes(c.ne, 0x5A);
    // These instructions are taken whatever their class, which is why the class test follows.
    // Conversely, an ISO class command that has got this far goes to PinCommand even if its
    // instruction is meant for a buffer or a key.
    if (c.cla == kIsoClass || c.ins == 0x2A || c.ins == 0xE2 || c.ins == 0x2E || c.ins == 0x30 || c.ins == 0x32)
        return PinCommand(c, false);
    if (c.cla != kGscClass)
        return swClaNotSupported;
    switch (c.ins) {
    case 0x56: {
        if (c.p1 != 0x02)
            return swWrongParameters;
        Bytes reply = {0x00, 0x00, 0x00};
        PutWord(reply, m_version);
        return reply;
    }
    // Reports the properties of one container without selecting it. The last byte tells whether a
    // key is present, judged by the modulus.
    case 0x5A: {
        if (c.data.size() != 2)
            return swWrongLength;
        auto it = m_containers.find(Word(c.data[0], c.data[1]));
        if (it == m_containers.end())
            return swFileNotFound;
        const Container& container = it->second;
        Bytes reply;
        PutWord(reply, container.valueBufferSize);
        reply.push_back(container.keyLength);
        reply.push_back(container.inUse);
        PutWord(reply, container.tagBufferSize);
        reply.insert(reply.end(), container.rules.begin(), container.rules.end());
        reply.push_back(container.n.empty() ? 0 : 1);
        return reply;
    }
    // Lists the applets, each as type, id length and id, so the host can step through ids of
    // different lengths.
    case 0x5B: {
        Bytes reply;
        for (const Instance& instance : m_instances) {
            reply.push_back(instance.type);
            reply.push_back(static_cast<std::uint8_t>(instance.aid.size()));
            reply.insert(reply.end(), instance.aid.begin(), instance.aid.end());
        }
        return reply;
    }
    // One loop serves both lists: 0x5C gives two bytes per container, 0x5E three, the last being
    // the flag.
    case 0x5C:
    case 0x5E: {
        Bytes reply;
        for (std::uint16_t id : m_order) {
            PutWord(reply, id);
            if (c.ins == 0x5E)
                reply.push_back(m_containers.at(id).flag);
        }
        return reply;
    }
    case 0x52:
    case 0x58:
        return Buffer(c);
    default:
        return KeyCommand(c);
    }
}

// P1 0x04 selects an applet by id, 0x02 a container inside the selected applet. Neither form
// touches the verified PINs, which stay verified across selections.
ResponseApdu CGscisEdgeCard::Select(const CommandApdu& c)
{
    if (c.p1 == 0x04) {
        if (c.data == kManagerAid) {
            m_managerSelected = true;
            m_appletSelected = false;
            m_accessControlSelected = false;
            m_xAuthChallenge.clear();
            m_xAuthenticated = false;
            m_containerSelected = false;
            return swOk;
        }
        // An unknown id returns before anything is changed, so the earlier selection remains in
        // force.
        if (!Knows(c.data))
            return swFileNotFound;
        m_managerSelected = false;
        m_appletSelected = true;
        // Selecting an applet, even the same one again, drops the container selection.
        m_containerSelected = false;
        const bool accessControl = std::any_of(m_instances.begin(), m_instances.end(), [&](const Instance& i) {
            return i.aid == c.data && i.type == itAccessControl;
        });
        // The challenge and its result belong to the access control applet. They survive selecting
        // that applet again, but not a move to another one.
        if (!accessControl) {
            m_xAuthChallenge.clear();
            m_xAuthenticated = false;
        }
        m_accessControlSelected = accessControl;
        return swOk;
    }
    if (c.p1 != 0x02 || !m_appletSelected)
        return swFileNotFound;
    // A failed container selection leaves the previous container selected.
    if (c.data.size() != 2 || !m_containers.count(Word(c.data[0], c.data[1])))
        return swFileNotFound;
    m_selected = Word(c.data[0], c.data[1]);
    m_containerSelected = true;
    return swOk;
}

// Reads (0x52) or writes a piece of the selected container. The first data byte picks the tag
// buffer (1) or the value buffer (2), and P1 and P2 give the offset. To read, the second byte is
// the count: offset 2 with data 02 10 returns value bytes 2 to 17.
ResponseApdu CGscisEdgeCard::Buffer(const CommandApdu& c)
{
    Container* container = Selected();
    if (!container)
        return swConditionsNotSatisfied;
    if (c.data.empty() || (c.data[0] != 1 && c.data[0] != 2))
        return swWrongParameters;
    Bytes& buffer = c.data[0] == 1 ? container->tags : container->values;
    std::size_t offset = Word(c.p1, c.p2);
    if (c.ins == 0x52) {
        if (c.data.size() != 2)
            return swWrongLength;
        // The sum is made in size_t and can't wrap. In a buffer of 2048 bytes, offset 2040 allows
        // a count of 8, but 9 is refused.
        if (offset + c.data[1] > buffer.size())
            return swWrongOffset;
        return Bytes(buffer.begin() + static_cast<long>(offset), buffer.begin() + static_cast<long>(offset + c.data[1]));
    }
    // The one taken off is the selector byte, which the check above has shown to be there. Buffers
    // do not grow, and the length header is not adjusted: the host writes it as ordinary data.
    if (offset + c.data.size() - 1 > buffer.size())
        return swNotEnoughMemory;
    std::copy(c.data.begin() + 1, c.data.end(), buffer.begin() + static_cast<long>(offset));
    MarkChanged();
    return swOk;
}

// Works on the key of the selected container. As Execute sends unrecognised instructions here,
// those are answered with file not found too, unless a container with a key length is selected.
ResponseApdu CGscisEdgeCard::KeyCommand(const CommandApdu& c)
{
    Container* container = Selected();
    if (!container || !container->keyLength)
        return swFileNotFound;
    const std::size_t length = std::size_t{container->keyLength} * 8;
    switch (c.ins) {
    case 0x42: {
        // The user PIN itself must be verified; another verified PIN does not count. This comes
        // first, so without it the host does not learn here whether a key is present.
        if (!m_verified.count(kUserPin))
            return swSecurityNotSatisfied;
        if (container->n.empty())
            return swDataNotFound;
        if (c.data.size() != length)
            return swWrongLength;
        // The container keeps no private exponent, so the operation has to work from the primes
        // and the CRT values.
        RsaKey key{container->n, container->e, {}, container->p, container->q,
                   container->dp, container->dq, container->qinv};
        std::optional<Bytes> result = RsaPrivate(key, c.data);
        if (!result)
            return swWrongData;
        return *result;
    }
    // The parts arrive as p, q, qinv, dp, dq, while the container stores qinv last; hence the
    // crossed indexes below.
    case 0xD8: {
        const WipedParts parts = Lengthed(c.data, 0, 5);
        if (parts.empty())
            return swWrongData;
        // The host doesn't send the modulus, so it is computed. The public exponent is unknown
        // here and is left empty.
        Bytes n = Product(parts[0], parts[1]);
        // Rejects primes that don't fit the container: 256 bytes are needed where the key length
        // is 32. Nothing has been stored yet, so an older key survives a refused import.
        if (n.size() != length)
            return swWrongLength;
        *container = Container{container->valueBufferSize, container->keyLength, container->inUse, container->flag,
                               container->tags, container->values, n, {}, parts[0], parts[1], parts[3],
                               parts[4], parts[2], container->tagBufferSize, container->applet, container->rules};
        MarkChanged();
        return swOk;
    }
    case 0x46: {
        if (c.p1 != kRsaAlgorithm || c.data.size() != 4)
            return swWrongParameters;
        // Replaces an existing key without asking. The other container fields are carried over one
        // by one, so a field added to the struct must be added to this list and to the import
        // above.
        RsaKey key = RsaGenerate(length, Trimmed(c.data));
        *container = Container{container->valueBufferSize, container->keyLength, container->inUse, container->flag,
                               container->tags, container->values, key.n, key.e, key.p, key.q, key.dp, key.dq,
                               key.qinv, container->tagBufferSize, container->applet, container->rules};
        MarkChanged();
        // Only the modulus goes back: the host chose the exponent itself, and the private parts
        // stay in the container.
        return key.n;
    }
    // Removes the key but keeps the buffers and the key length, so a new key can be put in the
    // same container. The empty modulus is what the other commands take as no key.
    case 0xDA:
        container->n.clear();
        container->e.clear();
        container->p.clear();
        container->q.clear();
        container->dp.clear();
        container->dq.clear();
        container->qinv.clear();
        MarkChanged();
        return swOk;
    case 0x5F:
        return swOk;
    default:
        return swInsNotSupported;
    }
}

// Compares a PIN and keeps both its retry counter and its verified mark up to date.
ResponseApdu CGscisEdgeCard::Check(Pin& pin, const Bytes& value, std::uint8_t code)
{
    // A blocked PIN is refused before the comparison, so the right value doesn't help either.
    // StorePin refills the counter.
    if (pin.tries == 0)
        return swAuthenticationBlocked;
    Bytes presented = value; // compared as stored: padded with FF
    CWipeOnExit wiped(presented);
    // Only a shorter value is padded: 31 32 33 34 matches a stored 31 32 33 34 FF FF FF FF. A
    // longer one stays as it is and fails.
    if (presented.size() < pin.value.size())
        presented.resize(pin.value.size(), 0xFF);
    if (presented != pin.value) {
        --pin.tries;
        // A wrong attempt also takes back an earlier successful verification.
        m_verified.erase(code);
        MarkChanged();
        // The tries left go into the low bits of the status word: from 3 tries, a first failure
        // reports 2.
        return static_cast<std::uint16_t>(swVerifyFailed | pin.tries);
    }
    // Marks the card changed just when the counter really moves, so a correct PIN with full tries
    // changes no stored data.
    if (pin.tries != pin.maxTries) {
        pin.tries = pin.maxTries;
        MarkChanged();
    }
    m_verified.insert(code);
    return swOk;
}

// A new PIN as the host padded it, checked against its policy.
ResponseApdu CGscisEdgeCard::StorePin(std::uint8_t code, const Bytes& value, std::uint8_t state)
{
    // The lookup throws for an unknown code, so callers make sure first that the PIN exists. The
    // checks below each have their own status word, and the first one that fails decides; until
    // they pass, the old PIN stays untouched.
    Pin& pin = m_pins.at(code);
    const Bytes& policy = pin.policy;
    Bytes plain = UnpaddedPin(value);
    CWipeOnExit wipedPlain(plain);
    if (plain.size() < policy[pbMinLength])
        return std::uint16_t{0x6401};
    // The second test covers the value with its padding, so the resize to the card's maximum
    // length can add bytes but not cut them.
    if (plain.size() > policy[pbMaxLength] || value.size() > policy[pbCardMaxLength])
        return std::uint16_t{0x6402};
    for (std::uint8_t character : plain)
        if (!(ClassOf(character) & policy[pbClasses]))
            return std::uint16_t{0x6403};
    // Eight optional rules, each a class mask with a minimum count. A mask of 0x04 with a minimum
    // of 2 asks for two characters with that class bit; a zero mask switches its rule off.
    for (std::size_t i = 0; i < 8; ++i) {
        const auto count = std::count_if(plain.begin(), plain.end(),
                                         [&](std::uint8_t character) { return ClassOf(character) & policy[pbMasks + i]; });
        if (policy[pbMasks + i] && count < policy[pbMinima + i])
            return std::uint16_t{0x6404};
    }
    std::size_t run = 0;
    for (std::size_t i = 0; i < plain.size(); ++i) {
        // Length of the current run of equal characters. For 112223 it goes 1, 2, 1, 2, 3, 1, so a
        // limit of 2 refuses it at the third 2.
        run = i > 0 && plain[i] == plain[i - 1] ? run + 1 : 1;
        if (policy[pbMaxRepeat] && run > policy[pbMaxRepeat])
            return std::uint16_t{0x6405};
    }
    Bytes stored;
    CWipeOnExit wipedStored(stored);
    // Reserves the final size at once. Otherwise the resize could move the bytes to new memory and
    // free the old block with the PIN still in it.
    stored.reserve(std::max<std::size_t>(value.size(), policy[pbCardMaxLength]));
    stored.assign(value.begin(), value.end());
    stored.resize(policy[pbCardMaxLength], 0xFF);
    // The current PIN counts as one entry of the history. With a history of 4, the current value
    // and the three before it are refused.
    const std::size_t history = std::min(policy[pbHistoryLength], policy[pbHistoryCapacity]);
    if (history && (stored == pin.value ||
                    std::find(pin.history.begin(), pin.history.end(), stored) != pin.history.end()))
        return std::uint16_t{0x6406};
    if (history) {
        pin.history.insert(pin.history.begin(), pin.value);
        // Newest first, so the resize drops the oldest. A history of 1 leaves the list empty, and
        // just the current PIN is compared.
        pin.history.resize(std::min(pin.history.size(), history - 1));
    }
    // If the new value doesn't fit, the assignment frees the old block, so that is zeroed first.
    // With enough capacity the bytes are overwritten in place. The history must have taken its
    // copy before this.
    if (pin.value.capacity() < stored.size())
        WipeBytes(pin.value);
    pin.value = stored;
    // Storing a PIN also unblocks it.
    pin.tries = pin.maxTries;
    pin.state = state;
    MarkChanged();
    return swOk;
}

// Handles the PIN commands from both plain and secure messages; secure tells that the data came
// through the channel.
ResponseApdu CGscisEdgeCard::PinCommand(const CommandApdu& c, bool secure)
{
    std::uint8_t code = c.p2;
    // These three don't take a PIN code from P2: 0x2C works on the fixed user and unblock PINs,
    // 0x2E on none in particular, and 0x30 names its PIN in P1.
    if (c.ins != 0x2C && c.ins != 0x2E && c.ins != 0x30 && !m_pins.count(code))
        return swDataNotFound;
    switch (c.ins) {
    case 0x20:
        return Check(m_pins.at(code), c.data, code);
    case 0x24: {
        const WipedParts parts = Lengthed(c.data, 0, 2);
        if (parts.empty())
            return swWrongData;
        // Tested before the old PIN, so a change that the policy forbids costs no try.
        if (!(m_pins.at(code).policy[pbFlags] & kChangeWithPin))
            return swSecurityNotSatisfied;
        // A wrong old PIN uses up a try. A right one stays verified even if StorePin then refuses
        // the new value.
        ResponseApdu checked = Check(m_pins.at(code), parts[0], code);
        return checked.sw == swOk ? StorePin(code, parts[1], kPinInUse) : checked;
    }
    case 0x2A: {
        // In plain form one verified PIN is required, whichever it is. Through the channel none is
        // needed, but the value must then be enciphered as well.
        if (!secure && m_verified.empty())
            return swSecurityNotSatisfied;
        if (c.data.empty())
            return swWrongLength;
        // The first byte is the state to store with the PIN; the rest is the value.
        Bytes sent(c.data.begin() + 1, c.data.end());
        CWipeOnExit wipedSent(sent);
        if (!secure)
            return StorePin(code, sent, c.data[0]);
        std::optional<Bytes> value = Deciphered(sent);
        if (!value)
            return swWrongData;
        CWipeOnExit wipedValue(*value);
        return StorePin(code, *value, c.data[0]);
    }
    case 0x2C: {
        if (c.p1 == 0x02) {
            // The reset that an external authentication allows, once.
            if (!m_xAuthenticated)
                return swSecurityNotSatisfied;
            // Used up before the data is checked, so a malformed reset or a PIN that breaks the
            // policy costs the authentication too.
            m_xAuthenticated = false;
            if (!m_pins.count(kUserPin))
                return swDataNotFound;
            if (c.data.size() < 2)
                return swWrongLength;
            Bytes sent(c.data.begin() + 1, c.data.end());
            CWipeOnExit wipedSent(sent);
            return StorePin(kUserPin, sent, c.data[0]);
        }
        if (!m_pins.count(kUserPin) || !m_pins.count(kUnblockPin))
            return swDataNotFound;
        // Skips the state byte in front; then come the unblock PIN and the new user PIN, each with
        // its length.
        const WipedParts parts = Lengthed(c.data, 1, 2);
        if (parts.empty())
            return swWrongData;
        Pin& user = m_pins.at(kUserPin);
        if (!(user.policy[pbRights] & kChangeWithPuk))
            return swSecurityNotSatisfied;
        // A limit of FF means no limit. Tested before the unblock PIN, so reaching the limit costs
        // none of that PIN's tries.
        if ((user.policy[pbFlags] & kUnblockLimitPresent) && user.policy[pbUnblockLimit] != 0xFF &&
            user.unblocks >= user.policy[pbUnblockLimit])
            return swAuthenticationBlocked;
        ResponseApdu checked = Check(m_pins.at(kUnblockPin), parts[0], kUnblockPin);
        if (checked.sw != swOk)
            return checked;
        ResponseApdu stored = StorePin(kUserPin, parts[1], c.data[0]);
        // Counts just the unblocks that really stored a new PIN; a value refused by the policy is
        // free.
        if (stored.sw == swOk)
            ++user.unblocks;
        return stored;
    }
    case 0xE2:
        return Bytes{m_pins.at(code).state, m_pins.at(code).tries};
    case 0x2E:
        m_verified.clear();
        return swOk;
    case 0x32:
        return m_pins.at(code).policy;
    case 0x30: {
        if (!m_pins.count(c.p1) || c.data.size() != kPolicyLength)
            return swWrongData;
        // The retry limit, the allocations (bytes 29 to 31) and the first-use
        // right are the card's own; the rights and bytes 24 to 28 change
        // only under the secure channel.
        Bytes& policy = m_pins.at(c.p1).policy;
        Bytes written = c.data;
        // Takes the rights from the command but keeps the first-use bit as the card has it.
        if (secure)
            written[pbRights] = static_cast<std::uint8_t>((written[pbRights] & ~kFirstUse) | (policy[pbRights] & kFirstUse));
        else
            std::copy(policy.begin() + pbExtra, policy.begin() + pbMaxTries, written.begin() + pbExtra);
        if (!secure)
            written[pbRights] = policy[pbRights];
        // Stops before the retry limit, so that byte and those after it keep the card's values
        // whatever was sent. A policy without its full length has already been refused.
        std::copy(written.begin(), written.begin() + pbMaxTries, policy.begin());
        MarkChanged();
        return swOk;
    }
    default:
        return swInsNotSupported;
    }
}

// Installs the key and refills its counter, so this also lifts a block.
void CGscisEdgeCard::SetXAuthKey(const Bytes& key, std::uint8_t maxTries)
{
    m_secretKeys[kXAuthKey] = key;
    m_xAuthTries = m_xAuthMaxTries = maxTries;
    MarkChanged();
}

// Get challenge (0x84) and external authenticate (0x82) work as a pair: the first stores random
// bytes, the second expects them back enciphered under the key. Success sets a flag that
// PinCommand uses up for one PIN reset.
ResponseApdu CGscisEdgeCard::XAuthCommand(const CommandApdu& c)
{
    const auto key = m_secretKeys.find(kXAuthKey);
    if (c.ins == 0x84) {
        m_xAuthenticated = false;
        // A request of the wrong length also voids a challenge given out earlier.
        if (c.ne != kXAuthChallenge) {
            m_xAuthChallenge.clear();
            return swWrongLength;
        }
        m_xAuthChallenge.assign(kXAuthChallenge, 0);
        RAND_bytes(m_xAuthChallenge.data(), static_cast<int>(m_xAuthChallenge.size()));
        return m_xAuthChallenge;
    }
    // A challenge is handed out even without a key; its absence shows when the tries are read or
    // an answer comes in.
    if (key == m_secretKeys.end())
        return swDataNotFound;
    // Reading the counters stands before the next step, so it disturbs neither a pending challenge
    // nor a success.
    if (c.ins == 0xE3)
        return Bytes{m_xAuthTries, m_xAuthMaxTries};
    m_xAuthenticated = false;
    if (c.p1 != 0x00 || c.p2 != kXAuthKey)
        return swWrongParameters;
    const bool unlimited = m_xAuthMaxTries == kUnlimitedTries;
    if (!unlimited && m_xAuthTries == 0)
        return swAuthenticationBlocked;
    // The challenge is taken away before the answer is judged, so it serves one attempt at most. A
    // missing challenge or an answer of the wrong length costs no try.
    const Bytes challenge = std::move(m_xAuthChallenge);
    // A moved-from vector has no guaranteed content, so it is emptied explicitly.
    m_xAuthChallenge.clear();
    if (challenge.empty())
        return swConditionsNotSatisfied;
    if (c.data.size() != kXAuthChallenge)
        return swWrongLength;
    if (c.data != TripleDesEcb(key->second, challenge, true)) {
        // Without a limit the counter is left alone and the status word carries no number of
        // tries.
        if (unlimited)
            return std::uint16_t{0x6300};
        --m_xAuthTries;
        MarkChanged();
        return static_cast<std::uint16_t>(swVerifyFailed | m_xAuthTries);
    }
    if (m_xAuthTries != m_xAuthMaxTries) {
        m_xAuthTries = m_xAuthMaxTries;
        MarkChanged();
    }
    m_xAuthenticated = true;
    return swOk;
}

// Drops what a card forgets when power goes. Stored data is untouched, so the card is not marked
// changed.
void CGscisEdgeCard::OnReset()
{
    m_accessControlSelected = false;
    m_xAuthChallenge.clear();
    m_xAuthenticated = false;
    m_managerSelected = false;
    m_channel.Close();
    m_loadingName.clear();
    m_loading.clear();
    m_appletSelected = false;
    m_containerSelected = false;
    m_verified.clear();
}

// Writes the lasting state as keyword lines. RestoreLines rejects an unknown keyword, so a new
// line or attribute has to be added on both sides.
void CGscisEdgeCard::StoreLines(std::vector<CImageLine>& lines) const
{
    lines.push_back(CImageLine("version").SetNumber("value", m_version));
    lines.push_back(CImageLine("manager")
                        .SetHex("auth", m_keys.auth)
                        .SetHex("mac", m_keys.mac)
                        .SetHex("kek", m_keys.kek)
                        .SetNumber("readonly", m_readOnly ? 1 : 0));
    for (const std::string& package : m_packages)
        lines.push_back(CImageLine("package", {package}));
    for (const Instance& instance : m_instances)
        lines.push_back(CImageLine("instance", {ToHex(instance.aid)})
                            .SetNumber("type", instance.type)
                            .Set("package", instance.package));
    for (const auto& [reference, key] : m_secretKeys) {
        CImageLine line("secretkey", {ToHex({reference})});
        line.SetHex("value", key);
        if (reference == kXAuthKey)
            line.SetNumber("tries", m_xAuthTries).SetNumber("max", m_xAuthMaxTries);
        lines.push_back(line);
    }
    // Written only when a modulus is set. The positions in the array follow the list of names in
    // RestoreLines and must stay the same there.
    if (!m_protection[0].empty())
        lines.push_back(CImageLine("protection")
                            .SetHex("n", m_protection[0])
                            .SetHex("p", m_protection[1])
                            .SetHex("q", m_protection[2])
                            .SetHex("qinv", m_protection[3])
                            .SetHex("dp", m_protection[4])
                            .SetHex("dq", m_protection[5]));
    // Walks m_order rather than the map, so that restoring the lines in sequence rebuilds the same
    // order.
    for (std::uint16_t id : m_order) {
        const Container& c = m_containers.at(id);
        // The id is written high byte first, so 0xA001 becomes the bytes A0 01.
        lines.push_back(CImageLine("container", {ToHex({static_cast<std::uint8_t>(id >> 8), static_cast<std::uint8_t>(id)})})
                            .SetNumber("size", c.valueBufferSize)
                            .SetNumber("keylength", c.keyLength)
                            .SetNumber("inuse", c.inUse)
                            .SetNumber("flag", c.flag)
                            .SetNumber("tagsize", c.tagBufferSize)
                            .SetNumber("applet", c.applet)
                            .SetHex("rules", c.rules)
                            .SetHex("tags", c.tags)
                            .SetHex("values", c.values)
                            .SetHex("n", c.n)
                            .SetHex("e", c.e)
                            .SetHex("p", c.p)
                            .SetHex("q", c.q)
                            .SetHex("dp", c.dp)
                            .SetHex("dq", c.dq)
                            .SetHex("qinv", c.qinv));
    }
    for (const auto& [code, pin] : m_pins)
        lines.push_back(CImageLine("pin", {ToHex({code})})
                            .SetHex("value", pin.value)
                            .SetNumber("tries", pin.tries)
                            .SetNumber("max", pin.maxTries)
                            .SetNumber("state", pin.state)
                            .SetHex("policy", pin.policy)
                            .SetNumber("unblocks", pin.unblocks)
                            .SetHex("history", Joined(pin.history)));
}

void CGscisEdgeCard::RestoreLines(const std::vector<CImageLine>& lines)
{
    // The image is read into a separate card and moved over at the end, so a line that fails
    // leaves this card as it was. What the image doesn't mention, such as the version or the
    // manager keys, keeps its factory value.
    CGscisEdgeCard fresh;
    fresh.m_order.clear();
    fresh.m_containers.clear();
    fresh.m_pins.clear();
    fresh.m_packages.clear();
    fresh.m_instances.clear();
    for (const auto& line : lines) {
        const std::string& keyword = line.Keyword();
        if (keyword == "manager") {
            fresh.m_keys = {line.HexAttr("auth"), line.HexAttr("mac"), line.HexAttr("kek")};
            if (fresh.m_keys.auth.size() != 16 || fresh.m_keys.mac.size() != 16 || fresh.m_keys.kek.size() != 16)
                line.Fail("card manager keys of the wrong size");
            fresh.m_readOnly = line.NumberAttr("readonly", 1) != 0;
        } else if (keyword == "package") {
            fresh.m_packages.push_back(line.Arg(0));
        } else if (keyword == "instance") {
            std::optional<Bytes> aid = FromHex(line.Arg(0));
            // The value is used right after this check, here and in the cases below, so Fail must
            // not return. Five bytes is the shortest applet id, the length of a registered
            // provider id.
            if (!aid || aid->size() < 5)
                line.Fail("bad applet id");
            fresh.m_instances.push_back({*aid, static_cast<std::uint8_t>(line.NumberAttr("type", 0xFF)),
                                         line.Attr("package")});
        } else if (keyword == "secretkey") {
            std::optional<Bytes> reference = FromHex(line.Arg(0));
            if (!reference || reference->size() != 1)
                line.Fail("bad key reference");
            fresh.m_secretKeys[(*reference)[0]] = line.HexAttr("value");
            if ((*reference)[0] == kXAuthKey) {
                // An image without these attributes gets three tries and a full counter.
                fresh.m_xAuthMaxTries = static_cast<std::uint8_t>(line.HasAttr("max") ? line.NumberAttr("max", 0xFF) : 3);
                fresh.m_xAuthTries =
                    static_cast<std::uint8_t>(line.HasAttr("tries") ? line.NumberAttr("tries", 0xFF) : fresh.m_xAuthMaxTries);
            }
        } else if (keyword == "protection") {
            const char* names[] = {"n", "p", "q", "qinv", "dp", "dq"};
            for (std::size_t i = 0; i < 6; ++i)
                fresh.m_protection[i] = line.HexAttr(names[i]);
        } else if (keyword == "version") {
            fresh.m_version = static_cast<std::uint16_t>(line.NumberAttr("value", 0xFFFF));
        } else if (keyword == "container") {
            std::optional<Bytes> id = FromHex(line.Arg(0));
            if (!id || id->size() != 2)
                line.Fail("bad container id");
            // The fields after qinv keep their defaults here and are replaced below just when the
            // line has them, so an absent attribute doesn't turn into zero.
            Container c{static_cast<std::uint16_t>(line.NumberAttr("size", 0xFFFF)),
                        static_cast<std::uint8_t>(line.NumberAttr("keylength", 0xFF)),
                        line.NumberAttr("inuse", 1) != 0,
                        static_cast<std::uint8_t>(line.NumberAttr("flag", 0xFF)),
                        line.HexAttr("tags"), line.HexAttr("values"), line.HexAttr("n"), line.HexAttr("e"),
                        line.HexAttr("p"), line.HexAttr("q"), line.HexAttr("dp"), line.HexAttr("dq"),
                        line.HexAttr("qinv")};
            if (line.HasAttr("tagsize"))
                c.tagBufferSize = static_cast<std::uint16_t>(line.NumberAttr("tagsize", 0xFFFF));
            if (line.HasAttr("applet"))
                c.applet = static_cast<std::uint16_t>(line.NumberAttr("applet", 0xFFFF));
            if (line.HasAttr("rules"))
                c.rules = line.HexAttr("rules");
            // The declared sizes must match the real ones, because the host is told the first
            // while Buffer works with the second.
            if (c.values.size() != c.valueBufferSize || c.tags.size() != c.tagBufferSize || c.rules.size() != 5)
                line.Fail("buffer of the wrong size");
            fresh.AddContainer(Word((*id)[0], (*id)[1]), c);
        } else if (keyword == "pin") {
            std::optional<Bytes> code = FromHex(line.Arg(0));
            if (!code || code->size() != 1)
                line.Fail("bad PIN code");
            // A maximum of 15 keeps the count within the four low bits that Check puts into its
            // status word.
            Pin pin{line.HexAttr("value"), static_cast<std::uint8_t>(line.NumberAttr("tries", 15)),
                    static_cast<std::uint8_t>(line.NumberAttr("max", 15)),
                    static_cast<std::uint8_t>(line.NumberAttr("state", 0xFF)), line.HexAttr("policy")};
            if (pin.policy.size() != kPolicyLength)
                line.Fail("policy of the wrong size");
            if (line.HasAttr("unblocks"))
                pin.unblocks = static_cast<std::uint8_t>(line.NumberAttr("unblocks", 0xFF));
            if (line.HasAttr("history")) {
                Bytes history = line.HexAttr("history");
                // An empty PIN value is refused first, as it would make the remainder a division
                // by zero. With an eight-byte PIN, 24 bytes of history split into three entries.
                if (pin.value.empty() || history.size() % pin.value.size())
                    line.Fail("history of the wrong size");
                for (std::size_t at = 0; at < history.size(); at += pin.value.size())
                    pin.history.emplace_back(history.begin() + static_cast<long>(at),
                                             history.begin() + static_cast<long>(at + pin.value.size()));
            }
            // A second line for the same code replaces the first.
            fresh.m_pins[(*code)[0]] = pin;
        } else {
            line.Fail("unknown line");
        }
    }
    // Just the stored data moves over; session state such as verified PINs and the selected applet
    // stays as it is.
    m_version = fresh.m_version;
    m_order = std::move(fresh.m_order);
    m_containers = std::move(fresh.m_containers);
    m_pins = std::move(fresh.m_pins);
    m_keys = std::move(fresh.m_keys);
    m_readOnly = fresh.m_readOnly;
    m_packages = std::move(fresh.m_packages);
    m_instances = std::move(fresh.m_instances);
    m_secretKeys = std::move(fresh.m_secretKeys);
    m_xAuthTries = fresh.m_xAuthTries;
    m_xAuthMaxTries = fresh.m_xAuthMaxTries;
    std::move(std::begin(fresh.m_protection), std::end(fresh.m_protection), std::begin(m_protection));
    // The selected container may not exist in the new image, and Selected would then throw on its
    // lookup.
    if (m_containerSelected && !m_containers.count(m_selected))
        m_containerSelected = false;
}

} // namespace cardsim
