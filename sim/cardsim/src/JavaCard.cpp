/*
 * Simulates a Java card whose card manager loads packages and makes applet instances from them.
 * Execute gives SELECT to Select, and other commands to Manager or, under the editor rules, to the
 * selected applet. Manager answers the card data and the channel set-up itself; its other commands
 * need an open secure channel and work on unwrapped data. Install announces a package, Load
 * collects its blocks in order, and a further Install makes an instance of it. A non-zero m_memory
 * switches on the editor rules with their file checks and memory accounting. StoreLines and
 * RestoreLines turn the lasting state into image lines and back.
 */
#include "cardsim/JavaCard.h"

#include "cardsim/OpSecureChannel.h"
#include "ByteStrings.h"
#include "TripleDes.h"

#include <openssl/sha.h>

#include <algorithm>
#include <cstdio>
#include <sstream>

namespace cardsim {

// Deriving from the channel's key set lets the class hold its keys through a pointer to a type
// completed only here, while the object can still be passed to the channel directly.
struct CJavaCard::Keys : COpSecureChannel::KeySet {};

const Bytes CJavaCard::kManagerAid = {0xA0, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00};

namespace {

// RestoreLines insists on this length. The block is also the source of the ten bytes that Manager
// takes for INITIALIZE UPDATE, so it must never be shorter than that.
constexpr std::size_t kCardDataLength = 42;
constexpr std::uint8_t kCardDataTag1 = 0x9F, kCardDataTag2 = 0x7F;
constexpr std::uint8_t kLastBlock = 0x80;
constexpr std::uint8_t kDeleteRelated = 0x80;
constexpr std::uint8_t kInstallForLoad = 0x02;
constexpr std::uint8_t kInstallForInstall = 0x04;
constexpr std::uint8_t kMakeSelectable = 0x08;
constexpr std::uint8_t kLoadFileTag = 0xC4;

// The load file's length from its C4 header (BER length), and the header's size.
std::optional<std::pair<std::size_t, std::size_t>> LoadFileLength(const Bytes& file)
{
    if (file.size() < 2 || file[0] != kLoadFileTag)
        return std::nullopt;
    // Below 80 the byte is the length itself: C4 20 gives 32 with a 2-byte header.
    if (file[1] < 0x80)
        return std::make_pair(std::size_t{file[1]}, std::size_t{2});
    const std::size_t count = file[1] & 0x7F;
    // The low seven bits count the length bytes that follow. One to three are accepted, so 80
    // alone is refused. C4 82 01 2C gives 0x012C = 300 with a 4-byte header.
    if (count < 1 || count > 3 || file.size() < 2 + count)
        return std::nullopt;
    std::size_t length = 0;
    for (std::size_t i = 0; i < count; ++i)
        length = length << 8 | file[2 + i];
    return std::make_pair(length, 2 + count);
}

// The first three bytes of 3DES-ECB of eight zero bytes under the key.
Bytes CheckValue(const Bytes& key)
{
    // PutKey compares this with the value sent along, which shows whether a key was deciphered to
    // what the sender meant.
    Bytes block = TripleDesEcb(key, Bytes(8, 0), true);
    block.resize(3);
    return block;
}

bool ValidAid(const Bytes& aid) { return aid.size() >= 5 && aid.size() <= 16; }

// The memory quota of install parameters (C9 l block, then EF l with C8 02
// or C8 04 size): 0 without one; none for malformed parameters.
std::optional<std::size_t> InstanceQuota(const Bytes& parameters)
{
    std::size_t at = 0;
    std::size_t quota = 0;
    while (at < parameters.size()) {
        // The first test guarantees two bytes, so the subtraction in the second cannot wrap; that
        // one makes sure the whole value is present.
        if (parameters.size() - at < 2 || parameters.size() - at - 2 < parameters[at + 1])
            return std::nullopt;
        const std::uint8_t tag = parameters[at];
        const Bytes value(parameters.begin() + static_cast<long>(at + 2),
                          parameters.begin() + static_cast<long>(at + 2 + parameters[at + 1]));
        if (tag == 0xEF) {
            // The EF block may hold a single C8 entry and nothing else. In C9 00 EF 04 C8 02 02 00
            // the empty C9 is skipped, and the EF value C8 02 02 00 gives 0x0200 = 512 bytes.
            if (value.size() < 2 || value[0] != 0xC8 || (value[1] != 2 && value[1] != 4) ||
                value.size() != 2u + value[1])
                return std::nullopt;
            // Starting again from zero makes the last EF block count if there are several.
            quota = 0;
            for (std::size_t i = 2; i < value.size(); ++i)
                quota = quota << 8 | value[i];
        }
        at += 2 + parameters[at + 1];
    }
    return quota;
}

} // namespace

CJavaCard::CJavaCard() : m_keys(std::make_unique<Keys>()), m_channel(std::make_unique<COpSecureChannel>())
{
    // A fresh card has one and the same key in all three roles until SetKeys, PutKey or a restored
    // image replaces it.
    m_keys->auth = m_keys->mac = m_keys->kek = FactoryKey();
    SetAtr(MakeAtr("VDV-JAVA 32K"));
    SetSerialNumber({0x56, 0x44, 0x4A, 0x00, 0x00, 0x00, 0x00, 0x01});
    // Fabricator, type, operating system, dates, then the serial number's
    // last four bytes where a chip's serial number stands.
    m_cardData = {0x56, 0x44, 0x4A, 0x43, 0x00, 0x01, 0x02, 0x03, 0x63, 0x50, 0x00, 0x00, 0x56, 0x44,
                  0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                  0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
}

// Defaulted here because unique_ptr needs the complete Keys and COpSecureChannel types, which the
// class definition does not have to know.
CJavaCard::~CJavaCard() = default;
CJavaCard::CJavaCard(CJavaCard&&) noexcept = default;
CJavaCard& CJavaCard::operator=(CJavaCard&&) noexcept = default;

// Sixteen bytes counting up from 40 to 4F, the length that RestoreLines demands of each stored
// key.
Bytes CJavaCard::FactoryKey()
{
    Bytes key;
    for (std::uint8_t i = 0; i < 16; ++i)
        key.push_back(static_cast<std::uint8_t>(0x40 + i));
    return key;
}

// The values are taken without a check. To be readable again from an image, each key must be 16
// bytes long and the version at most 7F.
void CJavaCard::SetKeys(const Bytes& auth, const Bytes& mac, const Bytes& kek, std::uint8_t version)
{
    m_keys->auth = auth;
    m_keys->mac = mac;
    m_keys->kek = kek;
    m_keyVersion = version;
    MarkChanged();
}

const Bytes& CJavaCard::Auth() const { return m_keys->auth; }

// Brings the card back to its state after power-up: the manager selected, the channel closed and
// an unfinished load dropped. Packages, instances and keys stay, so the image is not marked as
// changed.
void CJavaCard::OnReset()
{
    m_channel->Close();
    m_managerSelected = true;
    m_loadingPackage.clear();
    m_loadFile.clear();
    m_nextBlock = 0;
    m_selected.clear();
    ResetApplets();
}

bool CJavaCard::KnowsPackage(const Bytes& aid) const
{
    return std::any_of(m_packages.begin(), m_packages.end(), [&](const Package& p) { return p.aid == aid; });
}

bool CJavaCard::KnowsInstance(const Bytes& aid) const
{
    return std::any_of(m_instances.begin(), m_instances.end(), [&](const Instance& i) { return i.aid == aid; });
}

ResponseApdu CJavaCard::Execute(const CommandApdu& c)
{
    // SELECT is handled before looking at the current selection, so it is the way back from an
    // applet to the manager.
    if (c.cla == 0x00 && c.ins == 0xA4)
        return Select(c);
    // m_memory is also the switch for the editor rules. Without them an instance is only an entry
    // that can be selected, and it answers each further command with swInsNotSupported.
    if (!m_managerSelected)
        return m_memory ? AppletCommand(c) : ResponseApdu(swInsNotSupported);
    return Manager(c);
}

ResponseApdu CJavaCard::Select(const CommandApdu& c)
{
    if (c.p1 != 0x04)
        return swWrongParameters;
    // Under the editor rules SelectApplet is asked first. An empty result means that it left the
    // command to the general path below.
    if (m_memory)
        if (std::optional<ResponseApdu> applet = SelectApplet(c))
            return *applet;
    const bool manager = c.data == kManagerAid;
    // An AID the card lacks leaves the selection and its channel as they were.
    if (!manager && !KnowsInstance(c.data))
        return swFileNotFound;
    // A successful selection ends the secure channel and any load in progress. Clearing the
    // package id is enough for the latter, since Load tests it first and the next INSTALL for load
    // empties the collected data.
    m_channel->Close();
    m_loadingPackage.clear();
    m_managerSelected = manager;
    m_selected = manager ? Bytes{} : c.data;
    if (!manager)
        return swOk;
    // The answer is 6F 0A 84 08 followed by the eight bytes of the manager's AID.
    Bytes fci = {0x6F, static_cast<std::uint8_t>(2 + kManagerAid.size()), 0x84,
                 static_cast<std::uint8_t>(kManagerAid.size())};
    fci.insert(fci.end(), kManagerAid.begin(), kManagerAid.end());
    return fci;
}

ResponseApdu CJavaCard::Manager(const CommandApdu& c)
{
    if ((c.cla == 0x80 || c.cla == 0x84) && c.ins == 0xCA) {
        // The card data can be read without a channel under class 80. Under class 84 the command
        // must first pass the channel's check, although its unwrapped data is not needed.
        if (c.cla == 0x84 && !m_channel->Unwrapped(c))
            return swSecurityNotSatisfied;
        if (c.p1 != kCardDataTag1 || c.p2 != kCardDataTag2)
            return swDataNotFound;
        Bytes reply = {kCardDataTag1, kCardDataTag2, static_cast<std::uint8_t>(m_cardData.size())};
        reply.insert(reply.end(), m_cardData.begin(), m_cardData.end());
        return reply;
    }
    if (c.cla == 0x80 && c.ins == 0x50) {
        // The diversification data: the data block's first ten bytes.
        Bytes diversification(m_cardData.begin(), m_cardData.begin() + 10);
        return m_channel->InitializeUpdate(c, *m_keys, m_keyVersion, diversification);
    }
    if (c.cla == 0x84 && c.ins == 0x82)
        return m_channel->ExternalAuthenticate(c);
    if (c.cla != 0x80 && c.cla != 0x84)
        return swClaNotSupported;
    // The channel is closed even though it is not open, so that a set-up begun but not completed
    // is not carried on after the refused command.
    if (!m_channel->Open()) {
        m_channel->Close();
        return swSecurityNotSatisfied;
    }
    // The handlers get this data and take only P1 and P2 from the command; c.data may still be in
    // its wrapped form.
    std::optional<Bytes> data = m_channel->Unwrapped(c);
    if (!data)
        return swSecurityNotSatisfied;
    switch (c.ins) {
    case 0xE4:
        return Delete(c, *data);
    case 0xE6:
        return Install(c, *data);
    case 0xE8:
        return Load(c, *data);
    case 0xD8:
        return PutKey(c, *data);
    default:
        return swInsNotSupported;
    }
}

ResponseApdu CJavaCard::Delete(const CommandApdu& c, const Bytes& data)
{
    // Only bit 80 may be set in P2. It matters for a package alone; deleting an instance gives the
    // same result with or without it.
    if (c.p1 != 0 || (c.p2 & ~kDeleteRelated) != 0)
        return swWrongParameters;
    if (data.size() < 2 || data[0] != 0x4F)
        return swWrongData;
    // Starts at the length byte behind the 4F tag. The AID must then fill the data to its end.
    std::size_t at = 1;
    std::optional<Bytes> aid = Take(data, at);
    if (!aid || at != data.size())
        return swWrongData;
    // Instances are searched before packages, so an AID is taken for a package only if no instance
    // has it.
    auto instance = std::find_if(m_instances.begin(), m_instances.end(), [&](const Instance& i) { return i.aid == *aid; });
    if (instance != m_instances.end()) {
        m_instances.erase(instance);
        MarkChanged();
        return swOk;
    }
    auto package = std::find_if(m_packages.begin(), m_packages.end(), [&](const Package& p) { return p.aid == *aid; });
    if (package == m_packages.end())
        return swDataNotFound;
    auto ofPackage = [&](const Instance& i) { return i.package == *aid; };
    // Without bit 80 a package in use is kept and the command refused. With it the instances go
    // first and then the package, so that no instance is left naming a deleted package.
    if (std::any_of(m_instances.begin(), m_instances.end(), ofPackage)) {
        if (!(c.p2 & kDeleteRelated))
            return swConditionsNotSatisfied;
        m_instances.erase(std::remove_if(m_instances.begin(), m_instances.end(), ofPackage), m_instances.end());
    }
    m_packages.erase(package);
    MarkChanged();
    return swOk;
}

ResponseApdu CJavaCard::Install(const CommandApdu& c, const Bytes& data)
{
    if (c.p2 != 0)
        return swWrongParameters;
    std::size_t at = 0;
    if (c.p1 == kInstallForLoad) {
        std::optional<Bytes> package = Take(data, at);
        std::optional<Bytes> domain = Take(data, at);
        std::optional<Bytes> hash = Take(data, at);
        std::optional<Bytes> parameters = Take(data, at);
        std::optional<Bytes> token = Take(data, at);
        if (!package || !domain || !hash || !parameters || !token || at != data.size() || !ValidAid(*package))
            return swWrongData;
        // An empty domain stands for the card manager, which is the only one known here.
        if (!domain->empty() && *domain != kManagerAid)
            return swDataNotFound;
        if (KnowsPackage(*package))
            return m_memory ? swConditionsNotSatisfied : swWrongData;
        // ValidAid has ruled out an empty id, so a non-empty m_loadingPackage can serve as the
        // sign that a load is in progress. Another INSTALL for load simply starts over.
        m_loadingPackage = *package;
        m_loadFile.clear();
        m_nextBlock = 0;
        return swOk;
    }
    if (c.p1 != kInstallForInstall && c.p1 != (kInstallForInstall | kMakeSelectable)) {
        // Making selectable on its own is acknowledged without looking at the data; it changes
        // nothing, since Select does not ask whether an instance was made selectable.
        if (c.p1 == kMakeSelectable)
            return swOk;
        return swWrongParameters;
    }
    std::optional<Bytes> package = Take(data, at);
    std::optional<Bytes> applet = Take(data, at);
    std::optional<Bytes> aid = Take(data, at);
    std::optional<Bytes> privileges = Take(data, at);
    std::optional<Bytes> parameters = Take(data, at);
    std::optional<Bytes> token = Take(data, at);
    // All six fields must be present and use up the data. Only the instance AID may be empty
    // instead of valid, and the applet's AID then takes its place.
    if (!package || !applet || !aid || !privileges || !parameters || !token || at != data.size() ||
        privileges->size() != 1 || !ValidAid(*applet) || (!aid->empty() && !ValidAid(*aid)))
        return swWrongData;
    if (!KnowsPackage(*package))
        return swDataNotFound;
    Instance instance{aid->empty() ? *applet : *aid, *package, *applet, (*privileges)[0], *parameters};
    if (m_memory) {
        // The result can be dereferenced because KnowsPackage has just confirmed the package, and
        // the list does not change in between.
        const Package& loaded = *std::find_if(m_packages.begin(), m_packages.end(),
                                              [&](const Package& p) { return p.aid == *package; });
        if (std::find(loaded.applets.begin(), loaded.applets.end(), *applet) == loaded.applets.end())
            return swDataNotFound;
        if (KnowsInstance(instance.aid))
            return swConditionsNotSatisfied;
        std::optional<std::size_t> quota = InstanceQuota(*parameters);
        if (!quota)
            return swWrongData;
        // The quota is reserved in full: once the instance is in the list, its size counts as used
        // in FreeMemory, whatever the applet needs later.
        if (*quota > FreeMemory())
            return swNotEnoughMemory;
        instance.size = *quota;
        // Works on the local instance before it joins the list, so a refusal leaves m_instances as
        // it was.
        ResponseApdu made = MakeAppletState(instance);
        if (made.sw != swOk)
            return made;
    }
    // Applies with and without the editor rules. An instance may share its AID neither with
    // another instance nor with a package or the manager, since Select and Delete find things by
    // AID alone.
    if (KnowsInstance(instance.aid) || KnowsPackage(instance.aid) || instance.aid == kManagerAid)
        return swWrongData;
    m_instances.push_back(std::move(instance));
    MarkChanged();
    return swOk;
}

ResponseApdu CJavaCard::Load(const CommandApdu& c, const Bytes& data)
{
    if (m_loadingPackage.empty())
        return swConditionsNotSatisfied;
    // Blocks must arrive in sequence from 0. A gap, a repeat or an unknown P1 bit abandons the
    // load, which then has to begin again with INSTALL.
    if ((c.p1 & ~kLastBlock) != 0 || c.p2 != m_nextBlock) {
        m_loadingPackage.clear();
        return swWrongParameters;
    }
    m_loadFile.insert(m_loadFile.end(), data.begin(), data.end());
    ++m_nextBlock;
    if (!(c.p1 & kLastBlock))
        return swOk;
    auto length = LoadFileLength(m_loadFile);
    // Copied because the member is cleared before the checks: the last block ends the load
    // whatever its outcome, but the id is still needed for the package entry.
    const Bytes package = m_loadingPackage;
    m_loadingPackage.clear();
    // Header and content must make up the collected data exactly. A file beginning C4 82 01 2C has
    // to be 4 + 300 = 304 bytes long.
    if (!length || length->first == 0 || length->first + length->second != m_loadFile.size()) {
        m_loadFile.clear();
        return swWrongData;
    }
    Package loaded{package, length->first};
    if (m_memory) {
        // Besides checking, this fills in the version, the applet list and the hash of loaded.
        // Without the editor rules these stay unset, and StoreLines leaves them out.
        ResponseApdu checked = CheckLoadFile(m_loadFile, length->second, loaded);
        if (checked.sw != swOk) {
            m_loadFile.clear();
            return checked;
        }
    }
    m_packages.push_back(std::move(loaded));
    m_loadFile.clear();
    MarkChanged();
    return swOk;
}

ResponseApdu CJavaCard::PutKey(const CommandApdu& c, const Bytes& data)
{
    // P1 is 0 or names the version now in place; P2 must be 81, the form that brings all three
    // keys at once.
    if ((c.p1 != 0 && c.p1 != m_keyVersion) || c.p2 != 0x81)
        return swWrongParameters;
    // Type, length, 16 key bytes, check length and 3 check bytes make 22, so the data is 1 + 3 *
    // 22 = 67 bytes with the entries at 1, 23 and 45.
    constexpr std::size_t kEntry = 1 + 1 + 16 + 1 + 3;
    if (data.size() != 1 + 3 * kEntry || data[0] == 0 || data[0] > 0x7F)
        return swWrongData;
    Bytes keys[3];
    Bytes reply = {data[0]};
    for (std::size_t k = 0; k < 3; ++k) {
        const std::size_t at = 1 + k * kEntry;
        if (data[at] != 0x80 || data[at + 1] != 16 || data[at + 18] != 3)
            return swWrongData;
        // All three are deciphered with the present kek. They are therefore collected first and
        // stored only after the loop, which also keeps the old set whole if a later entry is
        // wrong.
        keys[k] = COpSecureChannel::Deciphered(
            m_keys->kek, Bytes(data.begin() + static_cast<long>(at + 2), data.begin() + static_cast<long>(at + 18)));
        const Bytes check = CheckValue(keys[k]);
        if (!std::equal(check.begin(), check.end(), data.begin() + static_cast<long>(at + 19)))
            return swWrongData;
        reply.insert(reply.end(), check.begin(), check.end());
    }
    m_keys->auth = keys[0];
    m_keys->mac = keys[1];
    m_keys->kek = keys[2];
    m_keyVersion = data[0];
    MarkChanged();
    return reply;
}

void CJavaCard::StoreLines(std::vector<CImageLine>& lines) const
{
    lines.push_back(CImageLine("manager")
                        .SetNumber("version", m_keyVersion)
                        .SetHex("auth", m_keys->auth)
                        .SetHex("mac", m_keys->mac)
                        .SetHex("kek", m_keys->kek)
                        .SetHex("data", m_cardData));
    // The line is written only while the editor rules are on; an image without it is restored with
    // a memory of 0, which means off.
    if (m_memory)
        lines.push_back(CImageLine("editor").SetNumber("memory", m_memory));
    for (const Package& package : m_packages) {
        CImageLine line("package", {ToHex(package.aid)});
        line.SetNumber("size", package.size);
        // The hash tells whether CheckLoadFile has examined the package, and only then are a
        // version and an applet list written. RestoreLines decides by the same attribute.
        if (!package.sha256.empty()) {
            line.Set("version", std::to_string(package.major) + "." + std::to_string(package.minor));
            std::string applets;
            for (const Bytes& applet : package.applets) {
                if (!applets.empty())
                    applets += ',';
                applets += ToHex(applet);
            }
            // An empty list is written as "-", which RestoreLines skips, so that the attribute
            // always has a value.
            line.Set("applets", applets.empty() ? "-" : applets).SetHex("sha256", package.sha256);
        }
        lines.push_back(line);
    }
    for (const Instance& instance : m_instances) {
        CImageLine line("instance", {ToHex(instance.aid)});
        line.SetHex("package", instance.package)
            .SetHex("applet", instance.applet)
            .SetNumber("privileges", instance.privileges)
            .SetHex("parameters", instance.parameters);
        if (instance.size)
            line.SetNumber("size", instance.size);
        lines.push_back(line);
        // The applet's own lines follow directly after their instance. The keywords that
        // RestoreLines accepts for them must match what is written here.
        StoreAppletLines(instance, lines);
    }
}

void CJavaCard::RestoreLines(const std::vector<CImageLine>& lines)
{
    // Everything is read into local variables, and the members are assigned only after the last
    // check, so an image refused on the way does not leave them half replaced.
    Keys keys;
    std::uint8_t version = 0;
    Bytes cardData;
    std::vector<Package> packages;
    std::vector<Instance> instances;
    std::size_t memory = 0;
    bool manager = false;
    std::vector<CImageLine> appletLines;
    auto aidOf = [](const CImageLine& line, const std::string& text) {
        std::optional<Bytes> aid = FromHex(text);
        // The id is used right after this test, so the code relies on Fail not returning.
        if (!aid || !ValidAid(*aid))
            line.Fail("bad application id");
        return *aid;
    };
    for (const CImageLine& line : lines) {
        if (line.Keyword() == "manager") {
            keys.auth = line.HexAttr("auth");
            keys.mac = line.HexAttr("mac");
            keys.kek = line.HexAttr("kek");
            if (keys.auth.size() != 16 || keys.mac.size() != 16 || keys.kek.size() != 16)
                line.Fail("card manager keys of the wrong size");
            version = static_cast<std::uint8_t>(line.NumberAttr("version", 0x7F));
            cardData = line.HexAttr("data");
            if (cardData.size() != kCardDataLength)
                line.Fail("a card data block of the wrong size");
            manager = true;
        } else if (line.Keyword() == "editor") {
            memory = line.NumberAttr("memory", 0xFFFFFF);
        } else if (line.Keyword() == "package") {
            Package package{aidOf(line, line.Arg(0)), line.NumberAttr("size", 0xFFFFFF)};
            if (line.HasAttr("sha256")) {
                package.sha256 = line.HexAttr("sha256");
                unsigned major = 0, minor = 0;
                // Both parts are read as unsigned and checked against 255 before they are narrowed
                // to a byte; "1.300" is refused instead of becoming 1.44.
                if (std::sscanf(line.Attr("version").c_str(), "%u.%u", &major, &minor) != 2 || major > 255 ||
                    minor > 255)
                    line.Fail("bad package version");
                package.major = static_cast<std::uint8_t>(major);
                package.minor = static_cast<std::uint8_t>(minor);
                std::istringstream list(line.Attr("applets"));
                for (std::string applet; std::getline(list, applet, ',');)
                    if (applet != "-")
                        package.applets.push_back(aidOf(line, applet));
            }
            packages.push_back(std::move(package));
        } else if (line.Keyword() == "instance") {
            instances.push_back({aidOf(line, line.Arg(0)), aidOf(line, line.Attr("package")),
                                 aidOf(line, line.Attr("applet")),
                                 static_cast<std::uint8_t>(line.NumberAttr("privileges", 0xFF)),
                                 line.HexAttr("parameters"),
                                 line.HasAttr("size") ? line.NumberAttr("size", 0xFFFFFF) : 0});
        } else if (line.Keyword() == "hosted" || line.Keyword() == "pinmanager" || line.Keyword() == "pmpin" ||
                   line.Keyword() == "pmpolicy") {
            // Collected for RestoreAppletLines, which can run only when all packages and instances
            // are known.
            appletLines.push_back(line);
        } else if (line.Keyword() != "serial") {
            line.Fail("unknown line");
        }
    }
    // Must come before the moves at the end, while instances and packages still hold their
    // contents.
    RestoreAppletLines(instances, packages, appletLines);
    if (!manager)
        throw ImageError("a Java card image without its card manager line");
    // Assigns into the existing object, so the pointer held by the card stays the same.
    static_cast<COpSecureChannel::KeySet&>(*m_keys) = keys;
    m_keyVersion = version;
    m_cardData = std::move(cardData);
    m_packages = std::move(packages);
    m_instances = std::move(instances);
    m_memory = memory;
}

// ---- the object editor's rules ---------------------------------------------

void CJavaCard::SetEditorRules(std::size_t memory)
{
    // The size is in bytes, and 0 switches the rules off. Packages already on the card are not
    // examined again; they only count as used memory.
    m_memory = memory;
    MarkChanged();
}

std::size_t CJavaCard::FreeMemory() const
{
    std::size_t used = 0;
    for (const Package& package : m_packages)
        used += package.size;
    for (const Instance& instance : m_instances)
        used += instance.size;
    // Returns 0 if the contents exceed the memory, where the subtraction would wrap. With 32768
    // bytes, a package of 20000 and an instance of 512 leave 12256.
    return used < m_memory ? m_memory - used : 0;
}

// The load file (after its C4 header at bodyAt) as components: tag, size
// (2), body. The header component names the package and its version; the
// applet component lists the applets (count, then length, AID and a 2-byte
// install offset each).
ResponseApdu CJavaCard::CheckLoadFile(const Bytes& file, std::size_t bodyAt, Package& package) const
{
    bool header = false;
    for (std::size_t at = bodyAt; at < file.size();) {
        if (file.size() - at < 3)
            break;  // filler
        const std::uint8_t tag = file[at];
        const std::size_t size = static_cast<std::size_t>(file[at + 1] << 8 | file[at + 2]);
        // Reading stops at the first component with another tag, so applets are found only if
        // their component comes before it.
        if (tag != 0x01 && tag != 0x03)
            break;  // the rest is of no concern to the card manager
        // Tested before the copy below, which would otherwise run past the end of the file. A
        // component starting 01 00 14 needs 20 more bytes.
        if (file.size() - at - 3 < size)
            return swWrongData;
        const Bytes body(file.begin() + static_cast<long>(at + 3), file.begin() + static_cast<long>(at + 3 + size));
        if (tag == 0x01) {
            static const Bytes kMagic = {0xDE, 0xCA, 0xFF, 0xED};
            if (body.size() < 10 || !std::equal(kMagic.begin(), kMagic.end(), body.begin()))
                return swWrongData;
            const std::size_t aidLength = body[9];
            // The size test has to come first, as the AID's length is taken from the file. The AID
            // must be the one announced by INSTALL for load, or the file would be listed under a
            // foreign id.
            if (body.size() < 10 + aidLength ||
                Bytes(body.begin() + 10, body.begin() + static_cast<long>(10 + aidLength)) != package.aid)
                return swWrongData;
            package.minor = body[7];
            package.major = body[8];
            header = true;
        } else {
            if (body.empty())
                return swWrongData;
            std::size_t p = 1;
            for (std::uint8_t n = 0; n < body[0]; ++n) {
                // The length byte, the AID and the offset must all lie within the body. For one
                // applet with a 5-byte AID the body has 9 bytes: p is 1, 1 + 1 + 5 + 2 = 9 just
                // fits, and p ends at 9.
                if (p >= body.size() || p + 1 + body[p] + 2 > body.size())
                    return swWrongData;
                package.applets.emplace_back(body.begin() + static_cast<long>(p + 1),
                                             body.begin() + static_cast<long>(p + 1 + body[p]));
                p += 1 + body[p] + 2;
            }
        }
        at += 3 + size;
    }
    // Only the header component is required. A file without an applet component loads with an
    // empty list, and Install then finds no applet in it under the editor rules.
    if (!header)
        return swWrongData;
    // The package is not in m_packages yet, so FreeMemory does not count it twice.
    if (package.size > FreeMemory())
        return swNotEnoughMemory;
    package.sha256.resize(SHA256_DIGEST_LENGTH);
    // The hash covers all bytes after the C4 header, including the components that the loop did
    // not read.
    SHA256(file.data() + bodyAt, file.size() - bodyAt, package.sha256.data());
    return swOk;
}

} // namespace cardsim
