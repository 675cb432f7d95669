// A Java card with its card manager alone (A0 00 00 00 03 00 00 00): the
// Open Platform secure channel under the AUTH, MAC and KEK keys of the image,
// DELETE, INSTALL, LOAD in blocks, PUT KEY and GET DATA. Loaded packages and
// installed instances are kept in the image; an instance answers SELECT
// (and nothing else: the load files are recorded, not run), except that
// under the editor's rules the suite's applets behave as those applets
// (SetEditorRules, InstanceApplet).
//
// Commands (class 80, or 84 with a C-MAC; the channel's rules in
// cardsim/OpSecureChannel.h):
//
// | Command | What |
// |---|---|
// | 00 A4 04 00 aid | the card manager (FCI 6F 84 aid) or an instance; 6A 82 for another AID |
// | 80 50 v 00, challenge (8) | INITIALIZE UPDATE: v 00 or the key set version (else 6A 88) |
// | 84 82 level 00, cryptogram + C-MAC | EXTERNAL AUTHENTICATE: level 00 plain later commands, 01 a C-MAC on each |
// | 80 CA 9F 7F | GET DATA: 9F 7F 2A and the card's data block (no channel needed) |
// | E4 00 p2, 4F l aid | DELETE an instance or a package; p2 80 also the package's instances, else a package with instances 69 85; 6A 88 unknown |
// | E6 02 00 | INSTALL for load: l package, l security domain, l hash, l parameters, l token; 6A 80 for a package there already |
// | E8 p1 n | LOAD block n (from 0; p1 80 the last) after INSTALL for load: C4 length and the load file, split anywhere; 6A 86 out of order, 6A 80 a length that does not add up |
// | E6 04/0C 00 | INSTALL for install: l package, l applet, l instance (0: the applet's AID), l privileges, l parameters, l token; 6A 88 without the package, 6A 80 an instance there already |
// | D8 v 81 | PUT KEY: v 00 or the version; new version, three times 80 10 key-under-KEK 03 check value; 6A 80 a check value that does not match; answers the new version and the check values |
//
// Every command but SELECT and GET DATA needs the open channel (69 82
// without it). A reset, or a SELECT of the manager or an instance, ends the channel.
#pragma once

#include "cardsim/CardModel.h"
#include "cardsim/CryptoAppletCard.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace cardsim {

class COpSecureChannel;

class CJavaCard : public CCardModel {
public:
    static constexpr const char* kModelName = "java-card";
    static const Bytes kManagerAid;

    struct Package {
        Bytes aid;
        std::size_t size = 0;  // bytes of the load file
        // Under the editor's rules, from the load file's header and applet components.
        std::uint8_t major = 0, minor = 0;
        std::vector<Bytes> applets;
        Bytes sha256;
    };
    struct Applet;  // what a suite applet's instance keeps (cardsim/SuiteLoadFiles.h)
    struct Instance {
        Bytes aid, package, applet;
        std::uint8_t privileges = 0;
        Bytes parameters;
        std::size_t size = 0;  // the memory quota of its parameters (EF C8); 0 for none
        std::shared_ptr<Applet> state;  // under the editor's rules, for the suite's applets
    };

    // Keys 40 41 .. 4F each, key set version 01, the 32K Java card's ATR
    // (cardsim/EditorCards.h), serial number 56444A0000000001 and a data
    // block that carries its last four bytes at 14..17.
    CJavaCard();
    ~CJavaCard() override;
    CJavaCard(CJavaCard&&) noexcept;
    CJavaCard& operator=(CJavaCard&&) noexcept;

    std::string ModelName() const override { return kModelName; }

    static Bytes FactoryKey();
    void SetKeys(const Bytes& auth, const Bytes& mac, const Bytes& kek, std::uint8_t version);
    const Bytes& Auth() const;
    std::uint8_t KeyVersion() const { return m_keyVersion; }
    // The 42 bytes that GET DATA 9F 7F answers.
    void SetCardData(Bytes data) { m_cardData = std::move(data); }
    const Bytes& CardData() const { return m_cardData; }
    const std::vector<Package>& Packages() const { return m_packages; }
    const std::vector<Instance>& Instances() const { return m_instances; }

    // The object editor's Java-card rules, for a card of `memory` bytes (0:
    // none, the default). A load file's last block must hold a header
    // component (01, size, DE CA FF ED, format, flags, package minor and
    // major, AID) naming the package of INSTALL for load, else 6A 80 and
    // nothing is kept; its applet component (03) lists the applets. Load
    // files and instance quotas count against the memory (6A 84). INSTALL
    // for load of a loaded package and INSTALL for install of an existing
    // instance answer 69 85; an applet the package lacks 6A 88. Kept in the image.
    void SetEditorRules(std::size_t memory);
    std::size_t FreeMemory() const;

    // Under the editor's rules the instances of the suite's applets behave as
    // those applets, found by package and applet AID in the load files' table:
    // the PKI applet of either generation is the crypto applet (version the
    // highest of 0100, 0101, 0103, 0107 not above the package's), its files
    // made at install from the install block; the second generation's Pin
    // Manager keeps the PINs 00 01 (user), 00 02 (unblock) and 00 03
    // (personalisation) from its block, and the PKI instance's PIN and policy
    // commands act on them (69 85 without a Pin Manager); the first
    // generation's PKI instance keeps its own. The GINA store is the logon
    // store (cardsim/LogonStore.h) of the sizes and format its block gives,
    // empty, its version the package's, its PINs the user and unblock PINs
    // (the Pin Manager's, or the first generation's PKI instance's). The
    // crypto applet of an instance, if any.
    const CCryptoAppletCard* InstanceApplet(const Bytes& aid) const;
    // An instance's PINs (its Pin Manager's for a second-generation PKI instance).
    std::map<std::uint16_t, CCryptoAppletCard::PinState> InstancePins(const Bytes& aid) const;

protected:
    ResponseApdu Execute(const CommandApdu& command) override;
    void OnReset() override;
    void StoreLines(std::vector<CImageLine>& lines) const override;
    void RestoreLines(const std::vector<CImageLine>& lines) override;

private:
    ResponseApdu Select(const CommandApdu& c);
    ResponseApdu Manager(const CommandApdu& c);
    ResponseApdu Delete(const CommandApdu& c, const Bytes& data);
    ResponseApdu Install(const CommandApdu& c, const Bytes& data);
    ResponseApdu Load(const CommandApdu& c, const Bytes& data);
    ResponseApdu PutKey(const CommandApdu& c, const Bytes& data);
    bool KnowsPackage(const Bytes& aid) const;
    bool KnowsInstance(const Bytes& aid) const;

    // Persistent.
    struct Keys;
    std::unique_ptr<Keys> m_keys;
    std::uint8_t m_keyVersion = 1;
    Bytes m_cardData;
    std::vector<Package> m_packages;
    std::vector<Instance> m_instances;

    // Volatile.
    std::unique_ptr<COpSecureChannel> m_channel;
    bool m_managerSelected = true;
    Bytes m_loadingPackage;  // after INSTALL for load
    std::uint8_t m_nextBlock = 0;
    Bytes m_loadFile;

    // The editor's rules (SetEditorRules).
    std::size_t m_memory = 0;
    ResponseApdu CheckLoadFile(const Bytes& file, std::size_t bodyAt, Package& package) const;

    // The suite's applets (JavaCardApplets.cpp).
    Bytes m_selected;  // the selected instance; empty: the card manager
    ResponseApdu MakeAppletState(Instance& instance) const;
    std::optional<ResponseApdu> SelectApplet(const CommandApdu& c);
    ResponseApdu AppletCommand(const CommandApdu& c);
    Instance* FindInstance(const Bytes& aid);
    const Instance* PinManagerOf(const Instance& pki) const;
    void StoreAppletLines(const Instance& instance, std::vector<CImageLine>& lines) const;
    void RestoreAppletLines(std::vector<Instance>& instances, const std::vector<Package>& packages,
                            const std::vector<CImageLine>& lines);
    ResponseApdu StoreCommand(const CommandApdu& c, CCryptoAppletCard& store, bool firstGeneration);
    void ResetApplets();
};

} // namespace cardsim
