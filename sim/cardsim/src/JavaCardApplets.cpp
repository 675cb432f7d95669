// The suite's applets on the editor's Java cards: what an instance of a
// package of the load files' table does once it is installed.
#include "cardsim/JavaCard.h"

#include "AppletPins.h"
#include "cardsim/LogonStore.h"
#include "cardsim/NativeFiles.h"
#include "cardsim/OpSecureChannel.h"
#include "cardsim/SuiteLoadFiles.h"

#include <algorithm>
#include <initializer_list>

namespace cardsim {

// The role decides which members carry data: crypto for a PKI instance, store for a logon-store
// instance, and pins, policies and the two limits for a Pin Manager. The others keep their
// defaults. Instances hold this through a shared pointer, so even a const Instance gives access to
// changeable state, which AppletCommand uses to write PINs back.
struct CJavaCard::Applet {
    SuiteApplet role = SuiteApplet::None;
    bool firstGeneration = false;
    // The PKI applet.
    std::shared_ptr<CCryptoAppletCard> crypto;
    // The logon-store applet: an applet card that holds the store alone,
    // whose PINs are lent to it for each command.
    std::shared_ptr<CCryptoAppletCard> store;
    // The second generation's Pin Manager: the PINs and their policies.
    CCryptoAppletCard::PinMap pins;
    // Forms by PIN reference, 32 bytes each when they come from an image; an install leaves the
    // map empty.
    CCryptoAppletCard::PolicyMap policies;
    std::uint8_t maxPinLength = 8, history = 0;
};

namespace {

// The least length of an install block for each applet; MakeAppletState and InstalledStore check
// it before they index the block, so a new field read past these lengths needs a larger constant.
constexpr std::size_t kPinManagerBlock = 12, kPkiBlock = 18, kFirstPkiBlock = 26, kStoreBlock = 5;
constexpr std::size_t kAppletLabelArea = 33;

// The install block of install parameters (C9 l block ...); empty without
// one, none for malformed parameters.
std::optional<Bytes> InstallBlock(const Bytes& parameters)
{
    // Walks tag, length, value entries with one-byte tags and lengths until it meets C9. For 80 01
    // 05 C9 02 08 03, the entry at 0 is skipped by 2 + 1 bytes, and the one at 3 yields the block
    // 08 03.
    for (std::size_t at = 0; at < parameters.size();) {
        // The two header bytes are checked first, so that neither the length read nor the second
        // subtraction, which is unsigned, can go out of range.
        if (parameters.size() - at < 2 || parameters.size() - at - 2 < parameters[at + 1])
            return std::nullopt;
        if (parameters[at] == 0xC9)
            return Bytes(parameters.begin() + static_cast<long>(at + 2),
                         parameters.begin() + static_cast<long>(at + 2 + parameters[at + 1]));
        at += 2 + parameters[at + 1];
    }
    // An empty block differs from nullopt: callers pass it on to their length checks, which then
    // refuse it.
    return Bytes{};
}

// The crypto applet's version for a package: the highest of 0100, 0101,
// 0103 and 0107 not above major.minor.
std::uint16_t AppletVersion(std::uint8_t major, std::uint8_t minor)
{
    const unsigned package = static_cast<unsigned>(major << 8 | minor);
    std::uint16_t version = 0x0100;
    // The list must stay in ascending order, because the last match wins. Package 1.5 gives
    // 0x0105, which passes 0101 and 0103 but not 0107, so the version is 0x0103; a package below
    // 1.1 keeps 0x0100.
    for (std::uint16_t known : {std::uint16_t{0x0101}, std::uint16_t{0x0103}, std::uint16_t{0x0107}})
        if (known <= package)
            version = known;
    return version;
}

// Header file 0x20 as the applet makes it at install: format 2, no date (the
// card has no clock), the block's flags, private key slots of sizes 3 and 4,
// no public-key slots and a 33-byte label area.
Bytes InstalledHeader(std::uint8_t flags, unsigned slots3, unsigned slots4)
{
    // Indexed by slot size, so the counts for sizes 3 and 4 sit at 2 and 3 only because the array
    // starts at size 1.
    const unsigned privateSlots[4] = {0, 0, slots3, slots4};
    const unsigned publicSlots[4] = {0, 0, 0, 0};
    Bytes header = NativeHeaderFile(privateSlots, publicSlots, "", flags);
    std::fill_n(header.begin(), 3, 0);
    header.resize(header.size() + 1, 0);
    header[8] = static_cast<std::uint8_t>(kAppletLabelArea);
    header[9] = 0;
    return header;
}

// Reads two bytes, high byte first: 01 F4 is 500. The caller must have checked that at + 1 lies
// within the block.
std::size_t SizeWord(const Bytes& block, std::size_t at) { return static_cast<std::size_t>(block[at] << 8 | block[at + 1]); }

// The logon store a fresh install makes from its block: the user list's
// size (bytes 0-1), the password file's (2-3) and the records' format (4);
// its version the package's. None for a block under 5 bytes.
std::shared_ptr<CCryptoAppletCard> InstalledStore(const Bytes& block, std::uint8_t major, std::uint8_t minor)
{
    // The null result becomes swWrongData at install, while RestoreAppletLines just leaves the
    // instance without a store.
    if (block.size() < kStoreBlock)
        return nullptr;
    auto store = std::make_shared<CCryptoAppletCard>();
    const auto version = static_cast<std::uint16_t>(major << 8 | minor);
    // A package of version 0.0 is given 0x0100, since AddInstalledLogonStore throws on a zero
    // version.
    store->AddInstalledLogonStore(version ? version : 0x0100, SizeWord(block, 0), SizeWord(block, 2), block[4]);
    store->TakeChanged();
    return store;
}

// A PIN starts with all its tries left, the remaining and the maximum count being equal, and with
// state 0.
CCryptoAppletCard::PinState Pin(Bytes value, unsigned tries) { return {std::move(value), tries, tries, 0}; }

// Writes a reference as four hex digits, high byte first, the form that ReferenceOf reads back:
// 0x0102 becomes 0102.
std::string ReferenceHex(std::uint16_t value)
{
    return ToHex(Bytes{static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)});
}

// Takes the second argument, because the first one of a pmpin or pmpolicy line is the instance's
// AID. The return statement relies on Fail not coming back, as the reference may be absent there.
std::uint16_t ReferenceOf(const CImageLine& line)
{
    std::optional<Bytes> reference = FromHex(line.Arg(1));
    if (!reference || reference->size() != 2)
        line.Fail("bad PIN reference");
    return static_cast<std::uint16_t>((*reference)[0] << 8 | (*reference)[1]);
}

// The instructions that AppletCommand refuses on a second-generation PKI instance while the card
// has no Pin Manager to lend its PINs. An instruction that works on PINs has to be listed here, or
// it would run against empty PIN maps.
bool IsPinCommand(std::uint8_t ins)
{
    switch (ins) {
    case 0x20: case 0x24: case 0x30: case 0x32: case 0xE2: case 0xE4: case 0xEC:
        return true;
    default:
        return false;
    }
}

} // namespace

// Builds the applet behind a new instance from its install block and returns the status word of
// the install. The instance's package must be among m_packages. A package without a suite role
// succeeds and gets no state. The state is attached only at the very end, so a refused block
// leaves the instance as it was.
ResponseApdu CJavaCard::MakeAppletState(Instance& instance) const
{
    auto state = std::make_shared<Applet>();
    state->role = SuiteAppletOf(instance.package, instance.applet, &state->firstGeneration);
    if (state->role == SuiteApplet::None)
        return swOk;
    const std::optional<Bytes> found = InstallBlock(instance.parameters);
    if (!found)
        return swWrongData;
    const Bytes& block = *found;
    const Package& package = *std::find_if(m_packages.begin(), m_packages.end(),
                                           [&](const Package& p) { return p.aid == instance.package; });
    if (state->role == SuiteApplet::PinManager) {
        if (block.size() < kPinManagerBlock)
            return swWrongData;
        state->maxPinLength = block[0];
        state->history = block[1];
        // Block layout: byte 0 is the longest PIN, 1 the history, 2 the tries of the user and
        // personalisation PINs, 3 those of the unblock PIN, and 4 to 11 the personalisation PIN.
        // Only that PIN has a value from the start; the other two are empty.
        state->pins[kUserPinReference] = Pin({}, block[2]);
        state->pins[kPersoPinReference] = Pin(Bytes(block.begin() + 4, block.begin() + 12), block[2]);
        state->pins[kUnblockPinReference] = Pin({}, block[3]);
    } else if (state->role == SuiteApplet::LogonStore) {
        state->store = InstalledStore(block, package.major, package.minor);
        if (!state->store)
            return swWrongData;
    } else if (state->role == SuiteApplet::Pki) {
        // The first generation needs 8 bytes more, because its block also carries the
        // personalisation PIN, at bytes 18 to 25; on the second generation that PIN comes from the
        // Pin Manager's block.
        if (block.size() < (state->firstGeneration ? kFirstPkiBlock : kPkiBlock))
            return swWrongData;
        auto applet = std::make_shared<CCryptoAppletCard>(AppletVersion(package.major, package.minor), true);
        applet->SetPersonalisationRules(true);
        // The first generation has no slots of size 4. This count goes into both the header file
        // and SetSlotCount, and the two must agree.
        const unsigned slots4 = state->firstGeneration ? 0 : block[16];
        applet->AddFile(0x20, InstalledHeader(block[4], block[15], slots4));
        // The zone file sizes are in bytes 5-6 and 7-8, high byte first. A smaller request is
        // raised to kMinimalZoneFile, so a block with zeros there still gives usable zone files.
        applet->AddFile(0x30, EmptyZoneFile(std::max(SizeWord(block, 5), kMinimalZoneFile)));
        applet->AddFile(0x31, EmptyZoneFile(std::max(SizeWord(block, 7), kMinimalZoneFile)));
        applet->SetSlotCount(3, block[15]);
        applet->SetSlotCount(4, slots4);
        if (state->firstGeneration) {
            // Tries in the nibbles of byte 2 (user and personalisation high, unblock low).
            applet->SetMaxPinLength(block[0]);
            applet->SetHistoryCapacity(block[1]);
            CCryptoAppletCard::PinMap pins;
            // With 0x35 in byte 2, the user and personalisation PINs get 3 tries each and the
            // unblock PIN gets 5.
            pins[kUserPinReference] = Pin({}, block[2] >> 4);
            pins[kUnblockPinReference] = Pin({}, block[2] & 0x0F);
            pins[kPersoPinReference] = Pin(Bytes(block.begin() + 18, block.begin() + 26), block[2] >> 4);
            applet->ReplacePins(std::move(pins), {});
        }
        // SelectApplet uses the same bound to decide which PKI instance answers for the card-key
        // applet, so the two have to change together.
        if (applet->Version() >= 0x0107)
            applet->GenerateCardKey();
        // Takes the change mark that the setup may have left, so that the first AppletCommand
        // reports only what its own command changed.
        applet->TakeChanged();
        state->crypto = std::move(applet);
    }
    instance.state = std::move(state);
    return swOk;
}

// Returns null for an unknown AID. The pointer leads into m_instances and must not be kept across
// a change to that list.
CJavaCard::Instance* CJavaCard::FindInstance(const Bytes& aid)
{
    auto found = std::find_if(m_instances.begin(), m_instances.end(), [&](const Instance& i) { return i.aid == aid; });
    return found == m_instances.end() ? nullptr : &*found;
}

// Every instance shares one Pin Manager, the first in the list, so the argument has no influence
// on the result; null when none is installed.
const CJavaCard::Instance* CJavaCard::PinManagerOf(const Instance&) const
{
    auto found = std::find_if(m_instances.begin(), m_instances.end(), [](const Instance& i) {
        return i.state && i.state->role == SuiteApplet::PinManager;
    });
    return found == m_instances.end() ? nullptr : &*found;
}

// A SELECT of a PKI instance, or of the card-key applet of a PKI instance
// from 0x0107, goes to its crypto applet, of a logon-store instance to its
// store; none for every other AID.
std::optional<ResponseApdu> CJavaCard::SelectApplet(const CommandApdu& c)
{
    Instance* instance = FindInstance(c.data);
    CommandApdu forwarded = c;
    CCryptoAppletCard* applet = nullptr;
    if (instance && instance->state && instance->state->crypto) {
        // An instance may be installed under an AID of its own, while the hosted applet is
        // selected by the suite's AID, so the data is replaced before the command is forwarded.
        // The store branch does the same.
        forwarded.data = kSuitePkiApplet;
        applet = instance->state->crypto.get();
    } else if (instance && instance->state && instance->state->store) {
        forwarded.data = kLogonStoreAid;
        applet = instance->state->store.get();
    } else if (!instance && c.data == kSuiteKeyApplet) {
        auto keyed = std::find_if(m_instances.begin(), m_instances.end(), [](const Instance& i) {
            return i.state && i.state->crypto && i.state->crypto->Version() >= 0x0107;
        });
        if (keyed == m_instances.end())
            return std::nullopt;
        instance = &*keyed;
        applet = instance->state->crypto.get();
    } else {
        return std::nullopt;
    }
    ResponseApdu answer = applet->Exchange(forwarded);
    // A refused SELECT returns before anything is switched, so the earlier selection, the channel
    // and a load in progress all survive it.
    if (answer.sw != swOk)
        return answer;
    m_channel->Close();
    m_loadingPackage.clear();
    m_managerSelected = false;
    // For the card-key applet this is the AID of the PKI instance behind it, which is how
    // AppletCommand finds the same crypto applet again.
    m_selected = instance->aid;
    return answer;
}

// The logon store's PINs are the card's user and unblock PINs: the Pin
// Manager's on the second generation, the PKI instance's on the first.
ResponseApdu CJavaCard::StoreCommand(const CommandApdu& c, CCryptoAppletCard& store, bool firstGeneration)
{
    // At most one of the two sources gets set: pins points straight into the Pin Manager's state,
    // pki keeps the first-generation crypto applet. With neither, the store runs the command with
    // no PINs at all.
    CCryptoAppletCard::PinMap* pins = nullptr;
    std::shared_ptr<CCryptoAppletCard> pki;
    if (firstGeneration) {
        auto found = std::find_if(m_instances.begin(), m_instances.end(), [](const Instance& i) {
            return i.state && i.state->crypto && i.state->firstGeneration;
        });
        if (found != m_instances.end())
            pki = found->state->crypto;
    } else {
        auto found = std::find_if(m_instances.begin(), m_instances.end(), [](const Instance& i) {
            return i.state && i.state->role == SuiteApplet::PinManager;
        });
        if (found != m_instances.end())
            pins = &found->state->pins;
    }
    CCryptoAppletCard::PinMap lent;
    if (pins)
        lent = *pins;
    else if (pki)
        lent = pki->Pins();
    store.ReplacePins(std::move(lent), {});
    ResponseApdu answer = store.Exchange(c);
    // The PINs, with their try counts, go back to their owner only when the command changed
    // something.
    if (store.TakeChanged()) {
        if (pins)
            *pins = store.Pins();
        else if (pki)
            pki->ReplacePins(store.Pins(), CCryptoAppletCard::PolicyMap(pki->Policies()));
        MarkChanged();
    }
    // The loan ends with the command: the owner holds the only lasting copy, and a stale one here
    // could not overrule it.
    store.ReplacePins({}, {});
    return answer;
}

// Sends a command to the applet of the selected instance. A store goes through StoreCommand, a
// first-generation PKI applet uses its own PINs, and a second-generation one borrows the Pin
// Manager's. An instance with neither applet, such as the Pin Manager itself, answers
// swInsNotSupported.
ResponseApdu CJavaCard::AppletCommand(const CommandApdu& c)
{
    Instance* instance = FindInstance(m_selected);
    if (instance && instance->state && instance->state->store)
        return StoreCommand(c, *instance->state->store, instance->state->firstGeneration);
    if (!instance || !instance->state || !instance->state->crypto)
        return swInsNotSupported;
    CCryptoAppletCard& applet = *instance->state->crypto;
    ResponseApdu answer;
    if (instance->state->firstGeneration) {
        answer = applet.Exchange(c);
    } else {
        // The second generation's PINs are the Pin Manager's.
        const Instance* pinManager = PinManagerOf(*instance);
        // Without a Pin Manager only the commands that need no PIN go through; they run while the
        // applet's PIN maps are empty.
        if (!pinManager) {
            if (IsPinCommand(c.ins))
                return swConditionsNotSatisfied;
            answer = applet.Exchange(c);
        } else {
            Applet& pins = *pinManager->state;
            // Policies and limits are lent with the PINs, before the exchange, since the command
            // may set a new PIN and has to be judged by the Pin Manager's current rules.
            applet.ReplacePins(pins.pins, pins.policies);
            applet.SetMaxPinLength(pins.maxPinLength);
            applet.SetHistoryCapacity(pins.history);
            answer = applet.Exchange(c);
            // Copied back before the maps are emptied below; in the other order the Pin Manager
            // would lose every PIN.
            pins.pins = applet.Pins();
            pins.policies = applet.Policies();
            applet.ReplacePins({}, {});
        }
    }
    // Lent PINs have no change mark of their own, so this one also covers changes that ended up in
    // the Pin Manager.
    if (applet.TakeChanged())
        MarkChanged();
    return answer;
}

// Passes a card reset on to the hosted applets. A Pin Manager has nothing to do here, as its
// members all belong in the image.
void CJavaCard::ResetApplets()
{
    for (Instance& instance : m_instances) {
        if (instance.state && instance.state->crypto)
            instance.state->crypto->Reset();
        if (instance.state && instance.state->store)
            instance.state->store->Reset();
    }
}

// Null for an unknown AID, and also for an instance without a crypto applet, such as a logon
// store. The instance's state keeps ownership.
const CCryptoAppletCard* CJavaCard::InstanceApplet(const Bytes& aid) const
{
    for (const Instance& instance : m_instances)
        if (instance.aid == aid && instance.state)
            return instance.state->crypto.get();
    return nullptr;
}

// Looks up the PINs where they really live. A second-generation PKI instance gives the Pin
// Manager's, because its own map is empty between commands; a logon store or an unknown AID gives
// an empty map.
CCryptoAppletCard::PinMap CJavaCard::InstancePins(const Bytes& aid) const
{
    for (const Instance& instance : m_instances) {
        if (instance.aid != aid || !instance.state)
            continue;
        if (instance.state->role == SuiteApplet::PinManager)
            return instance.state->pins;
        if (instance.state->crypto && instance.state->firstGeneration)
            return instance.state->crypto->Pins();
        if (instance.state->crypto)
            if (const Instance* pinManager = PinManagerOf(instance))
                return pinManager->state->pins;
    }
    return {};
}

// ---- image -------------------------------------------------------------------

void CJavaCard::StoreAppletLines(const Instance& instance, std::vector<CImageLine>& lines) const
{
    if (!instance.state)
        return;
    const std::string aid = ToHex(instance.aid);
    const Applet& state = *instance.state;
    // Each line of the hosted applet is wrapped with the keyword hosted and the instance's AID, so
    // several applets can share one image. A line "x 1" of instance A001 is kept as "hosted A001 x
    // 1", and RestoreAppletLines cuts the prefix off again.
    if (state.crypto)
        for (const CImageLine& line : state.crypto->Store().lines)
            lines.push_back(CImageLine::Parse("hosted " + aid + " " + line.Format(), "the applet"));
    // The store sits in a complete applet card, whose image may have other lines too; only the
    // store's own are kept.
    if (state.store)
        for (const CImageLine& line : state.store->Store().lines)
            if (line.Keyword() == "store" || line.Keyword() == "storefile")
                lines.push_back(CImageLine::Parse("hosted " + aid + " " + line.Format(), "the applet"));
    if (state.role != SuiteApplet::PinManager)
        return;
    lines.push_back(CImageLine("pinmanager", {aid}).SetNumber("maxpin", state.maxPinLength).SetNumber("history", state.history));
    for (const auto& [reference, pin] : state.pins)
        lines.push_back(CImageLine("pmpin", {aid, ReferenceHex(reference)})
                            .SetHex("value", pin.value)
                            .SetNumber("tries", pin.tries)
                            .SetNumber("max", pin.maxTries)
                            .SetNumber("state", pin.state));
    for (const auto& [reference, form] : state.policies)
        lines.push_back(CImageLine("pmpolicy", {aid, ReferenceHex(reference)}).SetHex("form", form));
}

// Rebuilds the state of the given instances in two passes: first the lines are grouped by AID,
// then each instance with a role gets a new state from its group. m_instances still holds the
// instances from before, from which running applets are taken over by AID.
void CJavaCard::RestoreAppletLines(std::vector<Instance>& instances, const std::vector<Package>& packages,
                                   const std::vector<CImageLine>& lines)
{
    std::map<Bytes, std::vector<CImageLine>> hosted;
    std::map<Bytes, std::vector<const CImageLine*>> pinManagers;
    for (const CImageLine& line : lines) {
        std::optional<Bytes> aid = FromHex(line.Arg(0));
        // A line has to name one of the given instances, or its state would be dropped silently.
        if (!aid || !std::any_of(instances.begin(), instances.end(), [&](const Instance& i) { return i.aid == *aid; }))
            line.Fail("applet state of no instance");
        if (line.Keyword() == "hosted") {
            const std::string text = line.Format();
            const std::string prefix = "hosted " + line.Arg(0) + " ";
            hosted[*aid].push_back(CImageLine::Parse(text.substr(prefix.size()), "the applet"));
        } else {
            // Keeps pointers into lines, which outlives the map; the hosted lines are stored as
            // new objects because their text changes.
            pinManagers[*aid].push_back(&line);
        }
    }
    for (Instance& instance : instances) {
        auto state = std::make_shared<Applet>();
        state->role = SuiteAppletOf(instance.package, instance.applet, &state->firstGeneration);
        if (state->role == SuiteApplet::None)
            continue;
        if (state->role == SuiteApplet::LogonStore) {
            // The store of the same instance keeps its verifications.
            std::shared_ptr<CCryptoAppletCard> store;
            for (const Instance& old : m_instances)
                if (old.aid == instance.aid && old.state && old.state->store)
                    store = old.state->store;
            if (auto found = hosted.find(instance.aid); found != hosted.end()) {
                if (!store)
                    store = std::make_shared<CCryptoAppletCard>();
                store->Restore(CCardImage{CCryptoAppletCard::kModelName, CCryptoAppletCard::kAtr, found->second});
                // Checked after Restore, since only then is it known whether the hosted lines
                // included the one that sets up the store.
                if (!store->HasLogonStore())
                    found->second.front().Fail("a logon store without its store line");
                state->store = std::move(store);
            } else if (std::optional<Bytes> block = InstallBlock(instance.parameters)) {
                // An image written when the store answered SELECT alone: the
                // store as its install made it.
                auto package = std::find_if(packages.begin(), packages.end(),
                                            [&](const Package& p) { return p.aid == instance.package; });
                // A package that is not found or a block that is too short leaves the store null,
                // and AppletCommand then answers swInsNotSupported.
                if (package != packages.end())
                    state->store = InstalledStore(*block, package->major, package->minor);
            }
        } else if (auto found = hosted.find(instance.aid); found != hosted.end()) {
            // The crypto applet of the same instance keeps its volatile state.
            std::shared_ptr<CCryptoAppletCard> applet;
            for (const Instance& old : m_instances)
                if (old.aid == instance.aid && old.state && old.state->crypto)
                    applet = old.state->crypto;
            if (!applet)
                applet = std::make_shared<CCryptoAppletCard>();
            applet->Restore(CCardImage{CCryptoAppletCard::kModelName, CCryptoAppletCard::kAtr, found->second});
            applet->TakeChanged();
            state->crypto = std::move(applet);
        }
        // An instance without such lines gets an empty list from the map and keeps the defaults of
        // Applet.
        for (const CImageLine* line : pinManagers[instance.aid]) {
            if (line->Keyword() == "pinmanager") {
                state->maxPinLength = static_cast<std::uint8_t>(line->NumberAttr("maxpin", 255));
                state->history = static_cast<std::uint8_t>(line->NumberAttr("history", 255));
            } else if (line->Keyword() == "pmpin") {
                // Creates the PIN on the first line for its reference; a second line for the same
                // reference overwrites it.
                CCryptoAppletCard::PinState& pin = state->pins[ReferenceOf(*line)];
                pin.value = line->HexAttr("value");
                pin.tries = static_cast<unsigned>(line->NumberAttr("tries", 255));
                pin.maxTries = static_cast<unsigned>(line->NumberAttr("max", 255));
                pin.state = static_cast<std::uint8_t>(line->NumberAttr("state", 255));
            } else {
                Bytes form = line->HexAttr("form");
                if (form.size() != 32)
                    line->Fail("a policy form has 32 bytes");
                state->policies[ReferenceOf(*line)] = std::move(form);
            }
        }
        instance.state = std::move(state);
    }
}

} // namespace cardsim
