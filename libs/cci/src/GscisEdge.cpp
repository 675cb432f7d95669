/*
 * Turns file, key and certificate operations into commands on the card's containers, sent through
 * a proxy. Files reach their container through a fixed table, while a key slot is found by walking
 * the card's container list and counting the containers whose key length fits. The card has one
 * current container, so selecting one as a file clears the note of a selected key container, and
 * the other way round. What a walk learnt is shared per reader by the edges of the process and
 * holds only while the card's markers stay the same. Writes to files, keys and certificates move
 * the content marker before the command goes out.
 */
#include "cci/GscisEdge.h"

#include "CardNumbers.h"
#include "cci/EdgeCard.h"
#include "cci/EdgeHelpers.h"
#include "cci/Errors.h"
#include "cci/GscisEdgePin.h"
#include "iop/SmartCard.h"
#include "scu/Strings.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <string>

namespace cci {
namespace {

// The first two bytes of a file container's value buffer are not part of the file. Reads, writes
// and sizes all leave them out: file offset 10 is buffer offset 12.
constexpr std::uint16_t kDataOffset = 2;
constexpr std::uint8_t kPropertiesRequest = 0x02;
constexpr std::size_t kMajorVersionByte = 3;
constexpr std::uint8_t kRsaAlgorithm = 0x41;
// In bytes. The modulus is taken as twice the first prime, so 256 bytes is the largest that
// WritePrivateKey lets through.
constexpr std::size_t kMaxPrimeLength = 128;
constexpr std::size_t kExponentLength = 4;
constexpr int kKeyReference = 0;
constexpr unsigned int kUnitLength = 8; // the unit of a container's key length
// One above the largest value a byte can hold, so even a key length of 255 beats it as the first
// candidate.
constexpr unsigned int kNoKeyLengthYet = 256;

// Certificate elements of a container.
enum Element : std::uint8_t {
    geCertificate = 0x70,
    geNotBefore = 0x71,
    geNotAfter = 0x72,
    geCheck = 0xFE,
};

// Each pair is a file id and the container that holds the file. The containers named here are also
// kept out of the search for a free certificate container, so a new entry changes both.
constexpr std::uint16_t kFileContainers[][2] = {
    {0x0020, 0xA000}, {0x0030, 0xA001}, {0x0031, 0xA002}, {0x0032, 0xA003}, {0x0033, 0xA004},
};

// High byte first: 0xA001 becomes A0 01.
scu::Blob IdBytes(std::uint16_t id)
{
    return scu::Blob{static_cast<unsigned char>(id >> 8), static_cast<unsigned char>(id)};
}

// "YYYYMMDD"
scu::Blob DateElement(const Date& date) { return scu::AsBlob(DateToText(date).substr(0, 8)); }

bool HoldsEdgeFile(std::uint16_t id)
{
    return std::any_of(std::begin(kFileContainers), std::end(kFileContainers),
                       [id](const auto& entry) { return entry[1] == id; });
}

// The container of an edge file; another file id raises ccUnrecognizedCard.
std::uint16_t ContainerOfFile(std::uint16_t fileId)
{
    for (const auto& [file, container] : kFileContainers)
        if (file == fileId)
            return container;
    throw Exception(ccUnrecognizedCard);
}

// A container's key length is fixed when the container is made. What the
// edges of this process learnt of a reader's card: its container list and, in
// list order, the key-length values asked for so far (0 for a container
// without properties). Kept while the card's card and content markers stay as
// they were, so a new connection to the same card need not ask again.
struct KnownContainers {
    iop::CMarker card{iop::mtCard};
    iop::CMarker content{iop::mtContent};
    // Tells a card with an empty container list from one whose list has not been asked for.
    bool listed = false;
    std::vector<std::uint16_t> ids;
    // Entry n belongs to ids[n]. The vector may be shorter than ids, and its size is then the
    // index of the next container to ask about.
    std::vector<std::uint8_t> keyLengths;
};

// Never destroyed: edges held by objects of static storage may still look
// while the program exits.
struct KnownCards {
    // Guards byReader and is held just for a lookup or a store, not during card commands. Two
    // edges may therefore walk the same card at once, and the later store replaces the earlier.
    std::mutex mutex;
    std::map<std::string, KnownContainers> byReader;
};
KnownCards& Known()
{
    static auto* known = new KnownCards;
    return *known;
}

// What is known of the card in the reader while its markers stay; else
// nothing but the markers that a new walk is taken under.
KnownContainers KnownContainersOf(const iop::CSmartCard& card)
{
    // The markers are taken before the walk and kept with its result. If the card's content marker
    // moves meanwhile, the stored entry no longer matches at the next lookup and the card is asked
    // again.
    KnownContainers current;
    current.card = card.Marker(iop::mtCard);
    current.content = card.Marker(iop::mtContent);
    KnownCards& known = Known();
    std::lock_guard<std::mutex> hold(known.mutex);
    auto kept = known.byReader.find(card.ReaderName());
    // Both markers must match: a changed card or changed content makes the entry useless. The
    // caller gets a copy, which it can extend without holding the mutex.
    if (kept != known.byReader.end() && kept->second.card == current.card && kept->second.content == current.content)
        return kept->second;
    return current;
}

void KeepContainers(const iop::CSmartCard& card, KnownContainers containers)
{
    KnownCards& known = Known();
    std::lock_guard<std::mutex> hold(known.mutex);
    known.byReader[card.ReaderName()] = std::move(containers);
}

} // namespace

std::unique_ptr<CCardEdge> CGscisEdge::Make(CEdgeCard& card, int) { return std::make_unique<CGscisEdge>(card); }

CGscisEdge::CGscisEdge(CEdgeCard& card) : CGscisEdge(&card, MakeGscProxyCard(*card.SmartCard())) {}

// Takes a ready proxy, and the card may be null. Key search and write announcements allow for
// that, but AllocateKeySlot, FreeKeySlot and MakePin need a card.
CGscisEdge::CGscisEdge(CEdgeCard* card, CGscProxyCardPtr proxy) : CCardEdge(card), m_proxy(std::move(proxy)) {}

CGscisEdge::~CGscisEdge() = default;

void CGscisEdge::SelectApplet()
{
    GscisCall([&] { Proxy().SelectApplet(kGscisEdgeAid); });
}

void CGscisEdge::Initialize()
{
    SelectApplet();
    scu::Blob properties = GscisCall([&] { return Proxy().GetProperties(kPropertiesRequest, scu::Blob{0x01}); });
    // The version takes the bytes at index 3 and 4, so a reply of fewer than five bytes cannot be
    // used.
    if (properties.size() <= kMajorVersionByte + 1)
        throw Exception(ccBadCommand);
    if (properties[kMajorVersionByte] > 1)
        throw Exception(ccUnrecognizedCard);
    // Major byte high, the byte after it low: 1 and 5 give 0x0105.
    m_version = static_cast<std::uint16_t>(properties[kMajorVersionByte] << 8 | properties[kMajorVersionByte + 1]);
}

// Clears both flags, because the card's current selection can no longer be relied on. The PIN code
// calls this too when it changes applets. The file id itself stays, and ReadBinary and WriteBinary
// use it to select the file again.
void CGscisEdge::OnFirstLock()
{
    m_fileSelected = false;
    m_containerSelected = false;
}

void CGscisEdge::SelectFile(std::uint16_t fileId)
{
    // An unknown file id throws here, before the card or the selection state is touched.
    std::uint16_t container = ContainerOfFile(fileId);
    try {
        GscisCall([&] { Proxy().SelectContainer(IdBytes(container)); });
    } catch (...) {
        m_fileSelected = false;
        throw;
    }
    m_selectedFile = fileId;
    m_fileSelected = true;
    // The file's container is now the current one. With the flag left set, SelectContainer could
    // skip its command and later commands would work on the file's container.
    m_containerSelected = false;
}

std::uint16_t CGscisEdge::FileSize(std::uint16_t fileId)
{
    std::uint16_t container = ContainerOfFile(fileId);
    std::optional<gsc::ContainerProperties> properties = PropertiesOf(container);
    // A buffer smaller than the two reserved bytes would make the subtraction below wrap round to
    // a huge size. A buffer of 514 bytes gives a file of 512, and one of 2 an empty file.
    if (!properties || properties->ValueBufferSize < kDataOffset)
        throw Exception(ccCorruptValue);
    return static_cast<std::uint16_t>(properties->ValueBufferSize - kDataOffset);
}

scu::Blob CGscisEdge::ReadBinary(std::uint16_t offset, std::uint16_t length)
{
    // Selects again on every read, since key and certificate work in between may have moved the
    // card to another container.
    SelectFile(m_selectedFile);
    return GscisCall([&] {
        return Proxy().ReadBuffer(gsc::btValue, static_cast<std::uint16_t>(offset + kDataOffset), length);
    });
}

// Moves the content marker, which also makes the kept container lists stale. Callers do this
// before the card command, so a write that fails partway has been announced all the same.
void CGscisEdge::AnnounceWrite()
{
    // An edge without its card (the tests' own proxies) has nobody to tell.
    if (Card() && Card()->SmartCard())
        Card()->SmartCard()->UpdateMarker(iop::mtContent);
}

void CGscisEdge::WriteBinary(std::uint16_t offset, const scu::Blob& bytes)
{
    SelectFile(m_selectedFile);
    AnnounceWrite();
    GscisCall([&] { Proxy().UpdateBuffer(0, gsc::btValue, static_cast<std::uint16_t>(offset + kDataOffset), bytes); });
}

std::vector<std::uint16_t> CGscisEdge::ListContainers()
{
    return GscisCall([&] { return Proxy().ListContainers(); });
}

std::optional<gsc::ContainerProperties> CGscisEdge::PropertiesOf(std::uint16_t container)
{
    return GscisCall([&] { return Proxy().Properties(container); });
}

// Sends nothing when the container is already current, which lets methods that build on one
// another each select for themselves.
void CGscisEdge::SelectContainer(std::uint16_t container)
{
    if (m_containerSelected && m_selectedContainer == container)
        return;
    // Cleared before the command, so a failed select does not leave the old container noted as
    // current.
    m_containerSelected = false;
    GscisCall([&] { Proxy().SelectContainer(IdBytes(container)); });
    m_selectedContainer = container;
    m_containerSelected = true;
    m_fileSelected = false;
}

// Returns the container of a key slot, where slots count from 0 through the containers of one key
// length in list order. For a modulus of 128 bytes the key length must be 16: with lengths 0, 16,
// 32, 16, slot 1 is the fourth container. Each size thus has its own numbering, and the walk stops
// at the match, leaving later containers unasked.
std::uint16_t CGscisEdge::FindKeyContainer(std::uint8_t slot, int sizeIndex)
{
    const std::size_t modulusLength = KeyLength(sizeIndex);
    // An edge without its card (the tests' own proxies) asks every time.
    iop::CSmartCard* smartCard = Card() ? Card()->SmartCard() : nullptr;
    KnownContainers known = smartCard ? KnownContainersOf(*smartCard) : KnownContainers{};
    if (!known.listed) {
        known.ids = ListContainers();
        known.listed = true;
    }
    std::optional<std::uint16_t> found;
    unsigned int matching = 0;
    for (std::size_t at = 0; at < known.ids.size() && !found; ++at) {
        // Asks the card only when the walk passes the end of what is known, and adds one entry
        // each time, which keeps the two vectors in step.
        if (at == known.keyLengths.size()) {
            std::optional<gsc::ContainerProperties> properties = PropertiesOf(known.ids[at]);
            // A container without properties still needs an entry, or later lengths would shift to
            // the wrong container. The test below passes over the 0.
            known.keyLengths.push_back(properties ? properties->KeyLength : 0);
        }
        const unsigned int keyLength = known.keyLengths[at];
        // The increment stands last in the condition, so only containers of the right length are
        // counted.
        if (keyLength != 0 && std::size_t{keyLength} * kUnitLength == modulusLength && matching++ == slot)
            found = known.ids[at];
    }
    // Stored even when the slot was not found, so asking again for a missing slot costs no further
    // walk while the markers stay.
    if (smartCard)
        KeepContainers(*smartCard, std::move(known));
    if (!found)
        throw Exception(ccKeyNotFound);
    return *found;
}

// Moves the card's selection to this container. A caller that goes on with a file has to select
// that file again.
bool CGscisEdge::HasCertificate(std::uint16_t container)
{
    SelectContainer(container);
    scu::Blob tags = GscisCall([&] { return Proxy().ReadTagBuffer(1); });
    return Proxy().FindTag(geCertificate, tags) != 0;
}

// Takes the first slot whose bitmap bit is clear and whose container is neither in use nor holding
// a certificate, then marks it in the header file. Only user login keys in the private zone are
// accepted, and the last three arguments have no effect.
std::uint8_t CGscisEdge::AllocateKeySlot(int sizeIndex, int zone, int accessType, bool, bool, bool)
{
    if (accessType != kUserLogin || zone != kPrivateZone)
        throw Exception(ccNotSupported);
    if (sizeIndex < 1 || sizeIndex > 4)
        throw Exception(ccBadValue);
    CEdgeCardHeader& header = Card()->Header();
    scu::Blob bitmap = header.Bitmap(sizeIndex);
    const unsigned int count = header.KeySlots(sizeIndex);
    for (unsigned int slot = 0; slot < count; ++slot) {
        // Eight slots to a byte, lowest bit first: slot 10 is bit 0x04 of byte 1.
        unsigned char bit = static_cast<unsigned char>(1u << (slot % 8));
        if (bitmap[slot / 8] & bit)
            continue;
        std::uint16_t container = FindKeyContainer(static_cast<std::uint8_t>(slot), sizeIndex);
        std::optional<gsc::ContainerProperties> properties = PropertiesOf(container);
        if (!properties || properties->InUse || HasCertificate(container))
            continue;
        bitmap[slot / 8] |= bit;
        // HasCertificate has moved the selection away, and WriteBinary writes to whichever file
        // was selected last, so the header file must be chosen here.
        SelectFile(CEdgeCardHeader::kFileId);
        WriteBinary(header.BitmapOffset(sizeIndex), bitmap);
        // The changed bitmap was a local copy. Reading the header again brings its own copy into
        // line with the card.
        header.Read();
        return static_cast<std::uint8_t>(slot);
    }
    throw Exception(ccNoKeySlot);
}

void CGscisEdge::FreeKeySlot(int sizeIndex, std::uint8_t slot) { Card()->Header().FreeKeySlot(sizeIndex, slot); }

// The input must be exactly as long as the modulus. The proxy works in the opposite byte order to
// the caller, so the data is reversed on the way in and the result on the way out.
scu::SecureBytes CGscisEdge::PrivateKeyOperation(int sizeIndex, std::uint8_t slot, const scu::SecureBytes& data)
{
    SelectContainer(FindKeyContainer(slot, sizeIndex));
    if (data.size() != KeyLength(sizeIndex))
        throw Exception(ccBadLength);
    scu::SecureBytes result = GscisCall([&] { return Proxy().Compute(scu::Reversed(data)); });
    return scu::Reversed(result);
}

void CGscisEdge::WritePrivateKey(const CRsaPrivateKeyValue& key, std::uint8_t slot)
{
    const scu::SecureBytes* components[] = {&key.Prime1, &key.Prime2, &key.Coefficient, &key.Exponent1,
                                            &key.Exponent2};
    // All five parts are checked before anything is selected or announced, so a key with a missing
    // or oversized part never reaches the card.
    for (const scu::SecureBytes* component : components)
        if (component->empty() || component->size() > kMaxPrimeLength)
            throw Exception(ccInvalidArgument);
    // The size comes from the first prime: 64 bytes mean a modulus of 128.
    SelectContainer(FindKeyContainer(slot, KeySizeIndex(2 * key.Prime1.size())));
    AnnounceWrite();
    GscisCall([&] {
        Proxy().AccessControl().WriteKey(kKeyReference, scu::Reversed(key.Prime1), scu::Reversed(key.Prime2),
                                         scu::Reversed(key.Coefficient), scu::Reversed(key.Exponent1),
                                         scu::Reversed(key.Exponent2));
        Proxy().Finish();
    });
}

void CGscisEdge::ClearPrivateKey(int sizeIndex, std::uint8_t slot)
{
    std::uint16_t container = FindKeyContainer(slot, sizeIndex);
    SelectContainer(container);
    // The certificate elements are emptied before the key is erased. If the erase then fails, the
    // certificate is already gone.
    ClearCertificate(container);
    AnnounceWrite();
    GscisCall([&] {
        Proxy().AccessControl().EraseKey(kKeyReference);
        Proxy().Finish();
    });
}

// Does nothing and reports no error. WritePrivateKey does not send the public exponent either.
void CGscisEdge::WritePublicKey(const CRsaPublicKeyValue&, std::uint8_t) {}

CRsaPublicKeyValue CGscisEdge::GenerateKeyPair(const scu::Blob& publicExponent, std::uint8_t slot, int sizeIndex,
                                               bool)
{
    SelectContainer(FindKeyContainer(slot, sizeIndex));
    if (publicExponent.size() > kExponentLength)
        throw Exception(ccBadLength);
    // The caller's exponent has its low byte first, while the card gets exactly four bytes with
    // the high byte first: a single 03 becomes 00 00 00 03. The length check above keeps this
    // subtraction from wrapping.
    scu::Blob exponent(kExponentLength - publicExponent.size(), 0);
    exponent.append(publicExponent.rbegin(), publicExponent.rend());
    AnnounceWrite();
    scu::Blob modulus = GscisCall([&] {
        scu::Blob generated = Proxy().AccessControl().GenerateKey(exponent, kRsaAlgorithm);
        Proxy().Finish();
        return generated;
    });
    // The card's modulus is turned round to the caller's order, which the exponent passed below
    // already has.
    std::reverse(modulus.begin(), modulus.end());
    CRsaPublicKeyValue value;
    value.Assign(modulus.data(), modulus.size(), publicExponent.data(), publicExponent.size());
    return value;
}

// Gives a new object on each call and keeps no pointer to it, so it belongs to the caller.
CPin* CGscisEdge::MakePin(int type)
{
    switch (type) {
    case 0:
        return new CGscisEdgePin(*Card(), kGscisUserPin);
    case 2:
        return new CGscisEdgePin(*Card(), kGscisUnblockPin);
    default:
        throw Exception(ccBadIndex);
    }
}

CPin* CGscisEdge::MakeKeyPin(int, std::uint8_t) { throw Exception(ccBadIndex); }

void CGscisEdge::Logout()
{
    SelectApplet();
    GscisCall([&] { Proxy().AccessControl().Logout(); });
}

scu::Blob CGscisEdge::GenerateRandom(std::size_t count)
{
    SelectApplet();
    return GscisCall([&] { return Proxy().GetChallenge(count); });
}

// Builds the tag and value buffers side by side and writes each from offset 0. Empty arguments
// still get their elements.
void CGscisEdge::WriteElements(std::uint16_t container, const scu::Blob& certificate, const scu::Blob& notBefore,
                               const scu::Blob& notAfter)
{
    SelectContainer(container);
    AnnounceWrite();
    GscisCall([&] {
        gsc::ICard& proxy = Proxy();
        scu::Blob tags;
        scu::Blob values;
        proxy.AddElement(geCertificate, certificate, tags, values);
        proxy.AddElement(geNotBefore, notBefore, tags, values);
        proxy.AddElement(geNotAfter, notAfter, tags, values);
        // The check byte is computed over the three values added before it, so this element has to
        // come last.
        proxy.AddElement(geCheck, scu::Blob{proxy.CheckByte(values)}, tags, values);
        proxy.UpdateBuffer(0, gsc::btTag, 0, tags);
        proxy.UpdateBuffer(0, gsc::btValue, 0, values);
    });
}

void CGscisEdge::WriteContainerCertificate(const scu::Blob& stored, const Date& notBefore, const Date& notAfter,
                                           std::uint16_t container)
{
    WriteElements(container, stored, DateElement(notBefore), DateElement(notAfter));
}

// Picks the free container with the smallest key length, which leaves the larger ones for keys.
// With free lengths 32, 16, 16 the second is taken, as a tie does not replace the earlier find.
std::uint16_t CGscisEdge::FindFreeContainer()
{
    unsigned int best = kNoKeyLengthYet;
    std::optional<std::uint16_t> found;
    for (std::uint16_t container : ListContainers()) {
        if (HoldsEdgeFile(container))
            continue;
        std::optional<gsc::ContainerProperties> properties = PropertiesOf(container);
        // These tests come first because HasCertificate selects the container and reads from it,
        // which is wasted on one that cannot win.
        if (!properties || properties->InUse || properties->KeyLength >= best)
            continue;
        if (!HasCertificate(container)) {
            found = container;
            best = properties->KeyLength;
        }
    }
    if (!found)
        throw Exception(ccKeyFunctionNotPermitted);
    return *found;
}

// The returned container id is what ReadCertificate and ClearCertificate take later.
std::uint16_t CGscisEdge::StoreCertificate(const scu::Blob& stored, const Date& notBefore, const Date& notAfter)
{
    std::uint16_t container = FindFreeContainer();
    WriteContainerCertificate(stored, notBefore, notAfter, container);
    return container;
}

std::uint16_t CGscisEdge::StoreKeyCertificate(std::uint8_t slot, int sizeIndex, const scu::Blob& stored,
                                              const Date& notBefore, const Date& notAfter)
{
    std::uint16_t container = FindKeyContainer(slot, sizeIndex);
    WriteContainerCertificate(stored, notBefore, notAfter, container);
    return container;
}

scu::Blob CGscisEdge::ReadCertificate(std::uint16_t container)
{
    SelectContainer(container);
    return GscisCall([&] { return Proxy().ReadElement(geCertificate); });
}

// Writes the usual elements with an empty certificate and empty dates instead of removing them.
void CGscisEdge::ClearCertificate(std::uint16_t container) { WriteElements(container, {}, {}, {}); }

bool CGscisEdge::ContainersAvailable()
{
    if (m_containersChecked)
        return m_containersAvailable;
    std::vector<gsc::ContainerRecord> records;
    try {
        // The first call, without a buffer, only yields the number of records. The second fills
        // them, and its result sets the final size.
        records.resize(Proxy().ListContainerRecords(nullptr, 0));
        records.resize(Proxy().ListContainerRecords(records.data(), records.size()));
    } catch (const scu::Exception&) {
        // A failure is not remembered as an answer: the checked flag stays clear, so the next call
        // asks the card again.
        return m_containersAvailable;
    }
    m_containersAvailable =
        std::any_of(records.begin(), records.end(), [](const gsc::ContainerRecord& record) { return record.Flag; });
    m_containersChecked = true;
    return m_containersAvailable;
}

} // namespace cci
