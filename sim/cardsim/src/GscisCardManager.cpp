// The GSC-IS card's card manager: its secure channel and the commands that
// personalise the card (layouts in GscisEdgeCard.h).
#include "cardsim/GscisEdgeCard.h"

#include "ByteStrings.h"
#include "GscisEdgeInternal.h"
#include "Rsa.h"
#include "TripleDes.h"


#include <algorithm>

namespace cardsim {

using namespace gscisedge;

namespace {

constexpr std::uint8_t kKeyVersion = 0x01;
const Bytes kDiversification = {0x56, 0x44, 0x56, 0x00, 0x47, 0x53, 0x43, 0x00, 0x00, 0x01};

} // namespace

// All three keys hold the same 16 bytes, 0x40 up to 0x4F.
CGscisEdgeCard::Keys CGscisEdgeCard::FactoryKeys()
{
    Keys keys;
    for (std::uint8_t i = 0; i < 16; ++i) {
        keys.auth.push_back(static_cast<std::uint8_t>(0x40 + i));
        keys.mac.push_back(static_cast<std::uint8_t>(0x40 + i));
        keys.kek.push_back(static_cast<std::uint8_t>(0x40 + i));
    }
    return keys;
}

// Clear leaves the packages alone, so a card without them needs the extra step below. With
// withPackages set, the card keeps whatever packages a newly constructed one has.
CGscisEdgeCard CGscisEdgeCard::Blank(const Keys& keys, bool withPackages, bool readOnly)
{
    CGscisEdgeCard card;
    card.Clear();
    card.m_keys = keys;
    card.m_readOnly = readOnly;
    if (!withPackages)
        card.m_packages.clear();
    return card;
}

// Wipes the personalised state but keeps m_keys, m_packages, m_readOnly and m_channel. Delete also
// calls this in the middle of a session, and the host can then install again from the packages
// still present.
void CGscisEdgeCard::Clear()
{
    m_order.clear();
    m_containers.clear();
    m_pins.clear();
    m_instances.clear();
    m_secretKeys.clear();
    for (Bytes& part : m_protection)
        part.clear();
    m_appletSelected = false;
    m_containerSelected = false;
    m_verified.clear();
}

ResponseApdu CGscisEdgeCard::InitializeUpdate(const CommandApdu& c)
{
    return m_channel.InitializeUpdate(c, {m_keys.auth, m_keys.mac, m_keys.kek}, kKeyVersion, kDiversification);
}

std::optional<Bytes> CGscisEdgeCard::Unwrapped(const CommandApdu& c) { return m_channel.Unwrapped(c); }

// Every later command carries a C-MAC, whatever the security level asked.
ResponseApdu CGscisEdgeCard::ExternalAuthenticate(const CommandApdu& c) { return m_channel.ExternalAuthenticate(c, true); }

// Decrypts with the key-encryption key in ECB mode, which works on whole blocks only, so empty or
// partial-block input gives nullopt. The 80 padding is then stripped. PutPin and PutKey both also
// reject an empty result.
std::optional<Bytes> CGscisEdgeCard::Deciphered(const Bytes& secret) const
{
    if (secret.empty() || secret.size() % kDesBlock)
        return std::nullopt;
    return Unpadded80(TripleDesEcb(m_keys.kek, secret, false));
}

// The two handshake commands come first because they are what opens the channel. Everything after
// them needs an open channel and goes through Unwrapped once. The handlers must therefore use the
// data passed to them and take only the header bytes, such as p1 and p2, from c.
ResponseApdu CGscisEdgeCard::ManagerCommand(const CommandApdu& c)
{
    if (c.cla == kGscClass && c.ins == 0x50)
        return InitializeUpdate(c);
    if (c.cla == COpSecureChannel::kSecureClass && c.ins == 0x82)
        return ExternalAuthenticate(c);
    if (!m_channel.Open()) {
        m_channel.Close();
        return swSecurityNotSatisfied;
    }
    std::optional<Bytes> data = Unwrapped(c);
    if (!data)
        return swSecurityNotSatisfied;
    switch (c.ins) {
    case 0xE8:
        return Load(c, *data);
    case 0xE6:
        return Install(*data);
    case 0xE0:
        return Create(*data);
    case 0xD8:
        return PutPin(c, *data);
    case 0xDA:
        return PutKey(c, *data);
    // With p1 0x40 the reply lists instances as type, AID length and AID, so a 5-byte AID takes 7
    // bytes. Any other p1 lists package names, each after its length.
    case 0xF2: {
        Bytes reply;
        if (c.p1 == 0x40) {
            for (const Instance& instance : m_instances) {
                reply.push_back(instance.type);
                reply.push_back(static_cast<std::uint8_t>(instance.aid.size()));
                reply.insert(reply.end(), instance.aid.begin(), instance.aid.end());
            }
            return reply;
        }
        for (const std::string& name : m_packages) {
            reply.push_back(static_cast<std::uint8_t>(name.size()));
            reply.insert(reply.end(), name.begin(), name.end());
        }
        return reply;
    }
    case 0xE4:
        return Delete(c, *data);
    default:
        return swInsNotSupported;
    }
}

// Collects a package over several commands. A block with p2 zero starts afresh, dropping any
// unfinished load, and carries the name before its first data; other blocks append. Bit 0x80 of p1
// marks the last one, so p1 0x00, p2 0 followed by p1 0x80, p2 1 is a complete load in two blocks.
ResponseApdu CGscisEdgeCard::Load(const CommandApdu& c, const Bytes& data)
{
    const bool last = (c.p1 & 0x80) != 0;
    if (c.p2 == 0) {
        std::size_t at = 0;
        std::optional<Bytes> name = Take(data, at);
        if (!name || name->empty())
            return swWrongData;
        m_loadingName.assign(name->begin(), name->end());
        m_loading = Slice(data, at, data.size() - at);
    } else {
        if (m_loadingName.empty())
            return swConditionsNotSatisfied;
        m_loading.insert(m_loading.end(), data.begin(), data.end());
    }
    if (!last)
        return swOk;
    // Forgetting the name means further blocks are refused until a new first block arrives.
    if (m_loading.empty()) {
        m_loadingName.clear();
        return swWrongData;
    }
    // Only the name is kept, since Install looks packages up by it. Loading a known name again
    // succeeds without adding a second entry.
    if (std::find(m_packages.begin(), m_packages.end(), m_loadingName) == m_packages.end())
        m_packages.push_back(m_loadingName);
    m_loadingName.clear();
    m_loading.clear();
    MarkChanged();
    return swOk;
}

ResponseApdu CGscisEdgeCard::Install(const Bytes& data)
{
    // Byte 0 is the type, so parsing starts at 1 with the package name and then the AID, and
    // nothing may follow.
    std::size_t at = 1;
    std::optional<Bytes> package = Take(data, at);
    std::optional<Bytes> aid = Take(data, at);
    if (data.empty() || !package || !aid || at != data.size() || aid->size() < 5 || aid->size() > 16)
        return swWrongData;
    const std::uint8_t type = data[0];
    if (type != itAccessControl && type != itService && type != itOther && type != itPinService)
        return swWrongParameters;
    const std::string name(package->begin(), package->end());
    if (std::find(m_packages.begin(), m_packages.end(), name) == m_packages.end())
        return swDataNotFound;
    // AIDs must stay unique because Delete finds an instance by AID alone, and the manager's own
    // AID is reserved.
    if (Knows(*aid) || *aid == kManagerAid)
        return swWrongData;
    m_instances.push_back({*aid, type, name});
    MarkChanged();
    return swOk;
}

// After the AID come exactly 14 bytes: id (2), flag (1), tag buffer size (2), value buffer size
// (2), rules (5), key length (1) and the in-use byte (1). The id must be new, and nothing is
// stored until all checks have passed.
ResponseApdu CGscisEdgeCard::Create(const Bytes& data)
{
    std::size_t at = 0;
    std::optional<Bytes> aid = Take(data, at);
    if (!aid || data.size() - at != 14)
        return swWrongData;
    if (aid->size() < 2)
        return swWrongData;
    const std::uint16_t id = Word(data[at], data[at + 1]);
    if (m_containers.count(id))
        return swWrongData;
    Container container;
    container.tagBufferSize = Word(data[at + 3], data[at + 4]);
    container.valueBufferSize = Word(data[at + 5], data[at + 6]);
    // Each buffer must at least hold its own length header, even when empty.
    if (container.tagBufferSize < kLengthHeader || container.valueBufferSize < kLengthHeader)
        return swWrongData;
    container.rules = Slice(data, at + 7, 5);
    container.keyLength = data[at + 12];
    container.inUse = data[at + 13] != 0;
    // A container is tied to its applet by the last two AID bytes. Delete derives the same word to
    // find the containers that go with an instance.
    container.applet = Word((*aid)[aid->size() - 2], (*aid)[aid->size() - 1]);
    container.flag = data[at + 2];
    container.tags = EmptyBuffer(container.tagBufferSize);
    container.values = EmptyBuffer(container.valueBufferSize);
    AddContainer(id, container);
    MarkChanged();
    return swOk;
}

// Data is the state byte, the try limit, the enciphered PIN and the policy block. An access
// control instance must exist first, and deleting that instance drops the PINs again. An existing
// PIN under the same code is replaced.
ResponseApdu CGscisEdgeCard::PutPin(const CommandApdu& c, const Bytes& data)
{
    const std::uint8_t code = c.p2;
    if (code != kUserPin && code != kUnblockPin)
        return swWrongParameters;
    if (!Knows(kAccessControlAid))
        return swConditionsNotSatisfied;
    std::size_t at = 2;
    std::optional<Bytes> secret = Take(data, at);
    if (data.size() < 2 || !secret || data.size() - at != kPolicyLength)
        return swWrongData;
    std::optional<Bytes> value = Deciphered(*secret);
    Bytes policy = Slice(data, at, kPolicyLength);
    if (!value || value->empty() || value->size() > policy[pbCardMaxLength] || data[1] == 0)
        return swWrongData;
    Pin pin;
    pin.value = *value;
    // The stored PIN is padded to the policy's maximum length, so 4 bytes under a maximum of 8
    // gain four 0xFF bytes. The check above ensures that resize never cuts a PIN short.
    pin.value.resize(policy[pbCardMaxLength], 0xFF);
    pin.state = data[0];
    pin.tries = pin.maxTries = data[1];
    // The try limit in the command overrides the one in the policy block, so the two agree.
    policy[pbMaxTries] = data[1];
    pin.policy = policy;
    m_pins[code] = pin;
    MarkChanged();
    return swOk;
}

ResponseApdu CGscisEdgeCard::PutKey(const CommandApdu& c, const Bytes& data)
{
    if (c.p1 == 3 && c.p2 == kRsaAlgorithm) {
        if (data.empty() || data.size() > 4)
            return swWrongData;
        RsaKey key = RsaGenerate(128, Trimmed(data));
        // This order must match the slot numbers that p2 selects in the import branch below, with
        // the modulus in slot 0.
        Bytes parts[6] = {key.n, key.p, key.q, key.qinv, key.dp, key.dq};
        std::copy(std::begin(parts), std::end(parts), std::begin(m_protection));
        MarkChanged();
        return key.n;
    }
    std::optional<Bytes> value = Deciphered(data);
    if (!value || value->empty())
        return swWrongData;
    // For p1 1, p2 is the try limit rather than a key number: 5 allows five tries and 0 stands for
    // three. For p1 2, p2 must be 0.
    if (c.p1 == 1 || (c.p1 == 2 && c.p2 == 0)) {
        if (value->size() != 16)
            return swWrongLength;
        m_secretKeys[c.p1] = *value;
        if (c.p1 == 1)
            m_xAuthTries = m_xAuthMaxTries = c.p2 == 0 ? std::uint8_t{3} : c.p2;
    } else if (c.p1 == 3 && c.p2 >= 1 && c.p2 <= 5) {
        m_protection[c.p2] = *value;
        // The modulus is never sent; it is computed as soon as both primes are present, in
        // whichever order they arrive. Replacing one prime recomputes it with the other one still
        // stored, so it is final only after both new primes are in.
        if (!m_protection[1].empty() && !m_protection[2].empty())
            m_protection[0] = Product(m_protection[1], m_protection[2]);
    } else {
        return swWrongParameters;
    }
    MarkChanged();
    return swOk;
}

// p1 selects the scope: 0x80 everything, 0x01 one container by id, 0 one instance by AID. A
// read-only card refuses all three.
ResponseApdu CGscisEdgeCard::Delete(const CommandApdu& c, const Bytes& data)
{
    if (m_readOnly)
        return swConditionsNotSatisfied;
    if (c.p1 == 0x80) {
        if (m_instances.empty() && m_containers.empty() && m_pins.empty())
            return swDataNotFound;
        Clear();
        MarkChanged();
        return swOk;
    }
    if (c.p1 == 0x01) {
        if (data.size() != 2 || !m_containers.count(Word(data[0], data[1])))
            return swDataNotFound;
        const std::uint16_t id = Word(data[0], data[1]);
        m_containers.erase(id);
        // The id must be in m_order whenever it is in m_containers, since erasing the end iterator
        // is undefined.
        m_order.erase(std::find(m_order.begin(), m_order.end(), id));
        m_containerSelected = false;
        MarkChanged();
        return swOk;
    }
    std::size_t at = 0;
    std::optional<Bytes> aid = Take(data, at);
    if (c.p1 != 0 || !aid || at != data.size())
        return swWrongParameters;
    auto it = std::find_if(m_instances.begin(), m_instances.end(), [&](const Instance& i) { return i.aid == *aid; });
    if (it == m_instances.end())
        return swDataNotFound;
    // Install accepts no AID shorter than 5 bytes, so an instance it added has these two.
    const std::uint16_t applet = Word((*aid)[aid->size() - 2], (*aid)[aid->size() - 1]);
    if (it->type == itAccessControl) {
        m_pins.clear();
        m_verified.clear();
    } else {
        // Erasing from m_order yields the next position, so the iterator advances by itself only
        // when a container is kept. The map entry goes first, while the iterator still points at
        // its id.
        for (auto id = m_order.begin(); id != m_order.end();) {
            if (m_containers.at(*id).applet == applet) {
                m_containers.erase(*id);
                id = m_order.erase(id);
            } else {
                ++id;
            }
        }
    }
    m_instances.erase(it);
    // The selection may refer to what was just removed, so the host has to select again.
    m_appletSelected = false;
    m_containerSelected = false;
    MarkChanged();
    return swOk;
}

} // namespace cardsim
