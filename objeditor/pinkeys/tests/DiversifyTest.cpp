/*
 * Checks DeriveDiversifiedKeys with key files, a scripted card and OpenSSL as the reference.
 * Derive copies the masters into keys, runs the function on a file and collects its messages,
 * while Script sets the card's answers and logs the calls made. Tests then compare keys, messages
 * and call order: bad files and CryptoAPI failures give a message, failed card steps give none.
 * After each test the fixture also expects the shared CryptoAPI handles to be zero, whether the
 * derivation succeeded or not.
 */
#include "vrlZeph/Diversify.h"
#include "vrlZeph/modCryptoAPI.h"

#include "KeysTesting.h"
#include "Openssl.h"

#include "crypt/crypt.h"
#include "win/root.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

using vrlZeph::DiversifyCard;
using Bytes = std::vector<std::uint8_t>;
using Calls = std::vector<std::string>;

const QString kLoader = "A000000003000000";
// What the card answers, and what was asked of it.
struct Script {
    // Every step succeeds unless a test says otherwise. The order of the fields matters, since one
    // test initialises the struct by position.
    bool begins = true, selects = true, reads = true;
    Bytes data;
    Calls calls;
};

// Holds only a reference to the script, so the call log outlives the card object, which the
// function under test owns and destroys.
class ScriptedCard : public DiversifyCard {
public:
    explicit ScriptedCard(Script& script) : m_script(script) {}
    bool BeginTransaction() override { return Record("begin", m_script.begins); }
    bool EndTransaction() override { return Record("end", true); }
    bool SelectLoader(const Bytes& aid) override
    {
        return Record("select " + openssl::ToHex(aid).toStdString(), m_script.selects);
    }
    bool ReadCardData(Bytes& data) override
    {
        // The data is handed over even when the read is scripted to fail, so a caller has to go by
        // the returned value.
        data = m_script.data;
        return Record("read", m_script.reads);
    }

private:
    bool Record(const std::string& call, bool answer)
    {
        // Logged before answering, so a failed step appears in the list as well.
        m_script.calls.push_back(call);
        return answer;
    }
    Script& m_script;
};

// The full order for a file with card entries; "end" closes the transaction after the read.
const Calls kCardRead = {"begin", "select A000000003000000", "read", "end"};

class DiversifyTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        // Runs after failing derivations too, so a path that returns early without releasing a
        // handle shows up here.
        auto handles = vrlZeph::modCryptoAPI::CurrentHandles();
        EXPECT_EQ(handles.context, 0u);
        EXPECT_EQ(handles.exponentOfOne, 0u);
        EXPECT_EQ(handles.session, 0u);
    }

    bool Derive(const QString& file)
    {
        // The keys go in as masters and come out derived, so they are reset on each call and one
        // test can derive repeatedly.
        for (int i = 0; i < 3; ++i)
            keys[i] = masters[i];
        auto source = [this]() -> std::unique_ptr<DiversifyCard> {
            // Counted before the presence check, so a request that finds no card counts too.
            ++fetched;
            if (!cardPresent)
                return nullptr;
            return std::make_unique<ScriptedCard>(script);
        };
        return vrlZeph::DeriveDiversifiedKeys(file, kLoader, source, [this](const QString& m) { messages << m; },
                                              keys[0], keys[1], keys[2]);
    }

    static QString Write(const std::string& text)
    {
        std::filesystem::path path = videvov::RootDir() / "keys.dkf";
        // The temporary stream closes at the end of this statement, so the file is complete before
        // its path is returned.
        std::ofstream(path) << text;
        return QString::fromStdString(path.string());
    }

    static QString Fixture(const char* name) { return QString(FIXTURES) + "/" + name; }

    QString masters[3] = {kMasters[0], kMasters[1], kMasters[2]};
    QString keys[3];
    Script script;
    bool cardPresent = true;
    int fetched = 0;
    QStringList messages;
};

TEST_F(DiversifyTest, FixturesGiveTheKeysOfOpenssl)
{
    struct Case {
        const char* fixture;
        const char* cardData;
        const char* derivation[3]; // AUTH, MAC, KEK
        Calls calls;
    };
    // Card bytes show up inside the expected data: in multi.dkf the third and fourth AUTH bytes
    // are C0 and C1, and in kek-card.dkf the KEK data holds D3 and D4. The static file expects no
    // card calls.
    const Case cases[] = {
        {"static.dkf", "",
         {"0102030405060708090A0B0C0D0E0F10", "0102030405060708090A0B0C0D0E0F10", "0102030405060708090A0B0C0D0E0F10"},
         {}},
        {"multi.dkf", "C0C1C2C3C4C5C6C7C8",
         {"1122C0C155667788" "99AABBCCDDEEFF00", "1122A1A25566A6A7" "A8A9AAABACADAEAF",
          "B0B1B2B3C7B5B6B7" "B8B9BABBBCBDBEC2"},
         kCardRead},
        {"kek-card.dkf", "D0D1D2D3D4D5",
         {"000102030405060708090A0B0C0D0E0F", "101112131415161718191A1B1C1D1E1F", "0001020304050607D3D40A0B0C0D0E0F"},
         kCardRead},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        script = Script{};
        script.data = openssl::FromHex(c.cardData);
        ASSERT_TRUE(Derive(Fixture(c.fixture))) << messages.join("|").toStdString();
        EXPECT_TRUE(messages.isEmpty());
        EXPECT_EQ(script.calls, c.calls);
        // Each key is its own master applied to its own 16 bytes of derivation data.
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(keys[i], openssl::CardKey(kMasters[i], c.derivation[i])) << i;
    }
    // The static file comes first and must not even ask for a card, so three derivations make two
    // requests.
    EXPECT_EQ(fetched, 2); // only for the files with card entries
}

TEST_F(DiversifyTest, LowerCaseMastersGiveUpperCaseKeysOf32Digits)
{
    // Letter case in a master must not reach the result: the keys are compared with those of the
    // upper-case masters.
    for (QString& master : masters)
        master = master.toLower();
    ASSERT_TRUE(Derive(Fixture("static.dkf")));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(keys[i].size(), 32);
        EXPECT_EQ(keys[i], openssl::CardKey(kMasters[i], "0102030405060708090A0B0C0D0E0F10"));
    }
}

TEST_F(DiversifyTest, UseMultiDecidesWhetherSetting2And3AreRead)
{
    const std::string setting = "Setting=S|01;S|02;S|03;S|04;S|05;S|06;S|07;S|08;S|09;S|0A;S|0B;S|0C;S|0D;S|0E;S|0F;S|10\n";
    struct Case {
        const char* useMulti; // the line, or none
        bool on;
    };
    // Multi mode is on when the value reads as the number 1, so a leading blank or trailing letter
    // is accepted, while 2 and text count as off.
    const Case cases[] = {{nullptr, false}, {"UseMulti=0", false}, {"UseMulti=", false}, {"UseMulti=2", false},
                          {"UseMulti=abc", false}, {"UseMulti=1", true}, {"UseMulti= 1", true}, {"UseMulti=1x", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.useMulti ? c.useMulti : "no UseMulti");
        messages.clear();
        // Setting2 and Setting3 are deliberately bad, so the derivation fails exactly when they
        // are read; success proves they were ignored.
        std::string text = "[Diversified]\n" + (c.useMulti ? std::string(c.useMulti) + "\n" : "") + setting +
                           "Setting2=S|01;C|x\nSetting3=\n";
        bool ok = Derive(Write(text));
        EXPECT_EQ(ok, !c.on);
        EXPECT_EQ(messages, c.on ? QStringList{vrlZeph::kBadDkfText} : QStringList{});
        if (ok) {
            for (int i = 0; i < 3; ++i)
                EXPECT_EQ(keys[i], openssl::CardKey(kMasters[i], "0102030405060708090A0B0C0D0E0F10"));
        }
    }
    // Even the C entry in Setting2 causes no card access, because the bad lines are refused first.
    EXPECT_TRUE(script.calls.empty());
}

TEST_F(DiversifyTest, BadDataIsReportedAndNothingIsReadOutsideTheBlock)
{
    // Fifteen good entries; the case adds the sixteenth.
    const std::string fifteen = "S|01;S|02;S|03;S|04;S|05;S|06;S|07;S|08;S|09;S|0A;S|0B;S|0C;S|0D;S|0E;S|0F";
    const std::string full = fifteen + ";S|10";
    struct Case {
        const char* name;
        std::string text; // the file's content, empty: no file
        Calls calls;
    };
    // Entry counts are exact: substr(5) drops "S|01;", so C|0 plus the remaining 14 makes 15, one
    // too few. Format errors are found before the card is touched, hence the empty call lists. The
    // last two cases can only fail once the size of the card data is known, so they expect a full
    // read.
    const Case cases[] = {
        {"no file", "", {}},
        {"no section", "[Other]\nSetting=" + full + "\n", {}},
        {"Setting of 15 entries", "[Diversified]\nSetting=C|0;" + fifteen.substr(5) + "\n", {}},
        {"Setting2 of 15 entries", "[Diversified]\nUseMulti=1\nSetting=C|0;" + fifteen + "\nSetting2=" + fifteen +
                                       "\nSetting3=" + full + "\n", {}},
        {"no Setting3", "[Diversified]\nUseMulti=1\nSetting=" + full + "\nSetting2=" + full + "\n", {}},
        {"an empty entry", "[Diversified]\nSetting=" + fifteen + ";;S|11\n", {}},
        {"S without a bar", "[Diversified]\nSetting=" + fifteen + ";S\n", {}},
        {"S without a value", "[Diversified]\nSetting=" + fifteen + ";S|\n", {}},
        {"S of one digit", "[Diversified]\nSetting=" + fifteen + ";S|7\n", {}},
        {"S not hex", "[Diversified]\nSetting=" + fifteen + ";S|G1\n", {}},
        {"C without a value", "[Diversified]\nSetting=" + fifteen + ";c|\n", {}},
        {"C without a bar", "[Diversified]\nSetting=" + fifteen + ";C\n", {}},
        {"C negative", "[Diversified]\nSetting=" + fifteen + ";C|-1\n", {}},
        {"C in Setting3 not hex S in Setting2",
         "[Diversified]\nUseMulti=1\nSetting=" + full + "\nSetting2=" + fifteen + ";S|ZZ\nSetting3=" + fifteen +
             ";C|0\n",
         {}},
        {"C past the block", "[Diversified]\nSetting=" + fifteen + ";C|4\n", kCardRead},
        {"C past the block in Setting2",
         "[Diversified]\nUseMulti=1\nSetting=C|0;" + fifteen + "\nSetting2=C|4000000000;" + fifteen +
             "\nSetting3=" + full + "\n",
         kCardRead},
    };
    // Four bytes, so offsets 0 to 3 are valid and C|4 is the first one outside. The offset
    // 4000000000 also lies beyond a signed 32-bit number.
    script.data = {0xA0, 0xA1, 0xA2, 0xA3};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        script.calls.clear();
        messages.clear();
        // Removes what the previous case wrote, so each case sees its own file or none.
        std::filesystem::remove(videvov::RootDir() / "keys.dkf");
        QString file = c.text.empty() ? QString::fromStdString((videvov::RootDir() / "keys.dkf").string()) : Write(c.text);
        EXPECT_FALSE(Derive(file));
        EXPECT_EQ(messages, QStringList{vrlZeph::kBadDkfText});
        EXPECT_EQ(script.calls, c.calls);
    }
}

TEST_F(DiversifyTest, AFailedCardStepEndsQuietlyAndEndsTheTransaction)
{
    struct Case {
        const char* name;
        bool present, begins, selects, reads;
        Calls calls;
    };
    // "end" is expected exactly when "begin" succeeded: a transaction that never started isn't
    // ended, and one that did is ended even if a later step fails.
    const Case cases[] = {
        {"no card", false, true, true, true, {}},
        {"no transaction", true, false, true, true, {"begin"}},
        {"loader not selected", true, true, false, true, {"begin", "select A000000003000000", "end"}},
        {"data not read", true, true, true, false, kCardRead},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The braces follow the field order of Script: three answers, the data, an empty log.
        script = Script{c.begins, c.selects, c.reads, {1, 2, 3, 4}, {}};
        cardPresent = c.present;
        EXPECT_FALSE(Derive(Fixture("kek-card.dkf")));
        EXPECT_TRUE(messages.isEmpty());
        EXPECT_EQ(script.calls, c.calls);
    }
}

TEST_F(DiversifyTest, CryptoApiFailuresNameTheirStepAndReleaseEverything)
{
    // The MAC master is no key: AUTH is derived, MAC holds its lengthened master.
    masters[1] = "00112233445566778899AABBCCDDEEF";
    EXPECT_FALSE(Derive(Fixture("static.dkf")));
    EXPECT_EQ(messages, QStringList{"Error, Unable to Create 3DES MAC Session Key, Check Microsoft CryptoAPI"});
    EXPECT_EQ(keys[0], openssl::CardKey(kMasters[0], "0102030405060708090A0B0C0D0E0F10"));
    EXPECT_EQ(keys[1], masters[1] + masters[1].left(16));
    // The keys are derived in the order AUTH, MAC, KEK, so a failure at MAC leaves the KEK master
    // untouched.
    EXPECT_EQ(keys[2], kMasters[2]);

    messages.clear();
    // MAC is valid again, so the failure now has to come from the first key.
    masters[1] = kMasters[1];
    masters[0] = "not a key";
    EXPECT_FALSE(Derive(Fixture("static.dkf")));
    EXPECT_EQ(messages, QStringList{"Error, Unable to Create 3DES AUT Session Key, Check Microsoft CryptoAPI"});

    // Without the enhanced provider; the card is read first when the file asks.
    messages.clear();
    std::filesystem::create_directories(videvov::RootDir() / "crypt");
    // Only the base provider is listed, so acquiring the enhanced one fails.
    std::ofstream(videvov::RootDir() / "crypt" / "providers") << MS_DEF_PROV_A << "\n";
    script.data = {1, 2, 3, 4, 5};
    EXPECT_FALSE(Derive(Fixture("kek-card.dkf")));
    EXPECT_EQ(messages, QStringList{vrlZeph::kAcquireContextText});
    // The complete card sequence shows that the card was read, and its transaction ended, before
    // the context was requested.
    EXPECT_EQ(script.calls, kCardRead);
}

} // namespace
