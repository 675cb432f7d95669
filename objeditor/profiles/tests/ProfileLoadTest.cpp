/*
 * Loads personalization profiles through the Java card's and the file card's loaders and compares
 * what comes out with tables. A row gives a profile text, made from a fresh profile by named
 * edits, and the expected record members, box properties, log messages, trapped errors and changes
 * in the file. One runner writes the text to disk, prepares the fake card, calls the loader and
 * checks these in turn. One rule runs through the rows: missing keys may be filled in on disk,
 * while a value reset to a limit changes only what was loaded.
 */
#include "ProfileFixture.h"

#include <QFileInfo>

#include <map>
#include <optional>

namespace {

using namespace profiletest;
using vrlZeph::Zeph;

// A profile text with keys replaced, added at the end of their section, or removed (no value).
using Edits = std::vector<std::tuple<std::string, std::string, std::optional<std::string>>>;
// Applies the edits in turn, each to the result of the one before, and looks for a key only inside
// its section. A section that is not in the text puts a new key at the very end, and removing a
// key that is not there changes nothing.
std::string Edit(const std::string& text, const Edits& edits)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    for (const auto& [section, key, value] : edits) {
        std::string current;
        // Both start one past the last line. For end this means that the section runs to the end
        // of the text, for found that the key has not turned up. In a text of 10 lines whose last
        // section starts at index 6, a new key is therefore inserted at index 10.
        std::size_t end = lines.size(), found = lines.size();
        bool inSection = false;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (lines[i].front() == '[') {
                // The next header closes the wanted section, and its index is the place for a new
                // key, which so becomes the last line of its own section. The search stops here,
                // so a later section of the same name is not looked at.
                if (inSection) {
                    end = i;
                    break;
                }
                inSection = lines[i] == "[" + section + "]";
                continue;
            }
            // The equals sign is part of the match, so an edit of MaxPIN leaves MaxPINUnblock
            // alone. Of a key repeated in the section the last one is taken.
            if (inSection && lines[i].rfind(key + "=", 0) == 0)
                found = i;
        }
        if (found < lines.size()) {
            if (value)
                lines[found] = key + "=" + *value;
            else
                lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(found));
        } else if (value) {
            lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(end), key + "=" + *value);
        }
    }
    std::string out;
    for (const std::string& line : lines)
        out += line + "\n";
    return out;
}

// What a load changed in the file: "+S/K=v" added,  changed, "-S/K=v" removed.
std::vector<std::string> Diff(const std::string& before, const std::string& after)
{
    std::map<std::string, std::string> old;
    for (const std::string& entry : Entries(before))
        old[entry.substr(0, entry.find('='))] = entry;
    std::vector<std::string> diff;
    // Additions and changes are reported in the order of the new text, and the expected lists must
    // keep that order. A value that went from 0 to 1 gives one entry with the new value, such as
    // ~Pins/NonPrintAllow=1; the old value is not shown.
    for (const std::string& entry : Entries(after)) {
        const std::string name = entry.substr(0, entry.find('='));
        auto it = old.find(name);
        if (it == old.end())
            diff.push_back("+" + entry);
        else if (it->second != entry)
            diff.push_back("~" + entry);
        // Names found in both texts leave the map, so what remains at the end is what the load
        // removed. Those entries come last and sorted by name, as the map holds them.
        if (it != old.end())
            old.erase(it);
    }
    for (const auto& [name, entry] : old)
        diff.push_back("-" + entry);
    return diff;
}

// The card the loader asks: none, or one that can or cannot make key pairs.
enum class Card { None, Generates, CannotGenerate };

// One row of a load table. The rows fill the fields by position, so a new field belongs at the end
// with a default. Lists of messages, changes or errors that a row leaves out are empty and
// compared as such, not skipped.
struct LoadCase {
    // Also the stem of the profile's file name, so it must hold only characters that a file name
    // may have.
    const char* name;
    std::optional<std::string> file; // no value: there is no file
    std::vector<std::pair<std::string, std::string>> state; // "Key" of the record or "box(i).Property"
    std::vector<std::string> messages;
    std::vector<std::string> diff;
    Card card = Card::None;
    std::vector<long> trapped; // errors of rows that failed, in order
};

// Turns a row into a real load: State reads one result by name, Run loads and compares. The rows
// of one test share the form, and Run does not reset the record or the boxes, so a load has to
// replace what the previous row left there.
class ProfileLoadTest : public ProfileFixture {
protected:
    // A record member by its file key, or a box's property.
    QString State(const std::string& name) const
    {
        const QString text = QString::fromStdString(name);
        // Splits at the bracket and dot together: txtPerso(1).MaxLength has the bracket at index
        // 10, so the object name is the first 11 characters and the property starts at index 12. A
        // name without this pair is read as a record member.
        const qsizetype dot = text.indexOf(").");
        if (dot < 0)
            return zeph->ProfileValue(text).toString();
        const QString object = text.left(dot + 1), property = text.mid(dot + 2);
        QWidget* widget = zeph->findChild<QWidget*>(object);
        // A missing control, and further down a property that is not handled, yields a text
        // starting with "no ", so a misspelled row fails on comparison and shows which name was
        // wrong.
        if (!widget)
            return "no " + object;
        if (property == "Enabled")
            return dynamic_cast<ax::StdControl&>(*widget).Enabled() ? "True" : "False";
        if (auto* check = qobject_cast<ax::CheckBox*>(widget); check && property == "Value")
            return QString::number(check->Value());
        if (auto* updown = qobject_cast<ax::UpDown*>(widget); updown && property == "Value")
            return QString::number(updown->Value());
        if (auto* box = qobject_cast<ax::TextBox*>(widget)) {
            if (property == "Text")
                return box->Text();
            if (property == "MaxLength")
                return QString::number(box->MaxLength());
        }
        return "no " + text;
    }

    void Run(const LoadCase& c, bool java, const char* logTitle)
    {
        SCOPED_TRACE(c.name);
        const QString name = Path(QString(c.name) + ".cpf");
        if (c.file)
            Put(name, *c.file);
        zeph->m_bConnected = c.card != Card::None;
        auto* card = static_cast<cardobjects::testing::FakeCard*>(zeph->m_cciCard.get());
        card->readers = {"R"};
        if (c.card != Card::None)
            card->Connect("R");
        card->iop->canGenerateKeys = c.card == Card::Generates;
        // Set before the load so that a loader that clears the mark can be told from one that
        // leaves it.
        zeph->m_bProfileChanged = true;
        log.clear();
        trapped.clear();
        QString path = name;
        // As the file lists load: the panes' edit handlers stand aside.
        zeph->m_bLoadingProfile = true;
        if (java)
            zeph->ReadCPFFile(path);
        else
            zeph->ReadCPFFileFile(path);
        zeph->m_bLoadingProfile = false;
        EXPECT_EQ(path, name);
        // The Java card's loader leaves the changed mark; the file card's clears it.
        EXPECT_EQ(zeph->m_bProfileChanged, java);
        for (const auto& [key, value] : c.state)
            EXPECT_EQ(State(key), QString::fromStdString(value)) << key;
        std::vector<std::string> messages;
        // Every entry must be an error under the loader's own title. The texts are gathered and
        // compared as one list, so their order and number count.
        for (const Logged& entry : log) {
            messages.push_back(entry.message.toStdString());
            EXPECT_EQ(entry.title, logTitle);
            EXPECT_TRUE(entry.error);
        }
        EXPECT_EQ(messages, c.messages);
        EXPECT_EQ(trapped, c.trapped);
        for (const MsgBoxDouble::Shown& shown : box->shown) {
            EXPECT_EQ(shown.icon, 16);
            EXPECT_EQ(shown.style, 0);
            EXPECT_EQ(shown.title, "Zeph");
        }
        box->shown.clear();
        EXPECT_EQ(Diff(c.file.value_or(""), Text(name)), c.diff);
        QFile::remove(name);
        if (c.card != Card::None)
            card->Disconnect();
    }
};

// These are the whole texts the loaders must log, compared character for character. A MaxPIN of
// 200 becomes 125 in the record, the PIN box takes 125 as its MaxLength, and the file keeps 200.
const char* const kL1 = "Max PIN lengths should not be greater than 125, Resetting to 125.";
// A MinPIN of 130 brings two messages: first this one, as it falls to 125, then kL3, as 125 is
// still above the maximum of 14 and falls to that.
const char* const kL2 = "Min PIN lengths should not be greater than 125, Resetting to 125.";
const char* const kL3 = "Min PIN lengths should not be greater than Max PIN lengths, Resetting to Max.";
const char* const kL4 = "PIN Attempts should not be less than 1, Resetting to 1.";
const char* const kL5 = "PIN Attempts should not be greater than 15, Resetting to 15.";
// Only the upper end is checked: 51 becomes 50, while -3 passes unchanged.
const char* const kL6 = "History PIN lengths should not be greater than 50, Resetting to 50.";
const char* const kL7 = "Max Unblock PIN lengths should not be greater than 125, Resetting to 125.";
const char* const kL8 = "Min Unblock PIN lengths should not be greater than 125, Resetting to 125.";
// With a maximum of 200 and a minimum of 126 both fall to 125, and this message stays away because
// equal lengths pass.
const char* const kL9 =
    "Min Unblock PIN lengths should not be greater than Max Unblock PIN lengths, Resetting to Max.";
// An unblock count of 0 is allowed and passes without a message, while the Java card's PINAttempts
// must be at least 1. Here -1 becomes 0.
const char* const kL10 = "Unblock PIN Attempts should not be less than 0, Resetting to 0.";
const char* const kL11 = "Unblock PIN Attempts should not be greater than 15, Resetting to 15.";
const char* const kL12 = "History Unblock PIN lengths should not be greater than 50, Resetting to 50.";
// With AlphabeticRequire 1 and both letter cases at 1 the sum is 2, more than 1, so lowercase and
// uppercase go to 0 and the alphabetic count stays.
const char* const kC1 = "User PIN: Lowercase plus Uppercase Allowable characters should be less than or equal to "
                        "Alphabetic Allowable characters, Resetting to 0.";
const char* const kC1U = "Unblock PIN: Lowercase plus Uppercase Allowable characters should be less than or equal "
                         "to Alphabetic Allowable characters, Resetting to 0.";
// With AlphanumericRequire 2, AlphabeticRequire 2 and NumberRequire 1 the sum 3 exceeds 2. The two
// parts go to 0 and the alphanumeric count stays.
const char* const kC2 = "User PIN: Alphabetic plus Numeric Allowable characters should be less than or equal to "
                        "Alphanumeric Allowable characters, Resetting to 0.";
// Classes that are refused do not count. With MaxPIN 4, AlphanumericRequire 2 plus NonAlphaRequire
// 3 make 5 and clear every count. With alphanumeric refused, its 9 is left out and untouched,
// while 3 alphabetic plus 2 digits make 5 and go to 0.
const char* const kC3 = "User PIN: Allowable characters should be less than or equal to Max PIN length, Resetting "
                        "to 0.";

std::string J(const Edits& edits) { return Edit(kNewJava, edits); }
std::string F(const Edits& edits) { return Edit(kNewFile, edits); }

TEST_F(ProfileLoadTest, JavaCardProfiles)
{
    const std::vector<std::pair<std::string, std::string>> allRequiresZero = {
        {"AlphanumericRequire", "0"}, {"AlphabeticRequire", "0"}, {"LowercaseRequire", "0"},
        {"UppercaseRequire", "0"},    {"NumberRequire", "0"},     {"NonAlphaRequire", "0"},
        {"NonPrintRequire", "0"},     {"NonAsciiRequire", "0"}};
    // The empty lists of changes matter: a value reset to a limit, or KeyGen refused by the card,
    // stays as it was in the file. What does get written are missing keys, such as MinPIN=1, and
    // the two Allow keys forced to 1 by AllCharAllow. With MaxPIN abc the added MinPIN of 1 counts
    // as too large, and the record takes abc for it.
    const LoadCase cases[] = {
        {"no file",
         std::nullopt,
         {{"NumIDs", ""}, {"NumIDs2048", "0"}, {"PubSpace", ""}, {"CAPI", "0"}, {"PKCS11", "0"}, {"MaxPIN", "14"},
          {"MinPIN", "1"}, {"MaxRepeatChar", ""}, {"AlphanumericAllow", "1"}, {"AlphabeticAllow", "1"},
          {"NumberAllow", "1"}, {"NonAlphaAllow", "1"}, {"NonPrintAllow", "0"}, {"NonAsciiAllow", "0"},
          {"AlphanumericRequire", ""}, {"NonPrintRequire", "0"}, {"NonPrintRequireUnblock", "0"},
          {"PINAttempts", "8"}, {"RestrictOfflineTimes", "15"}, {"MaxRepeatCharUnblock", ""},
          {"txtPerso(1).Text", ""}, {"txtPerso(2).Text", ""}, {"txtPerso(1).MaxLength", "14"},
          {"txtPerso(2).Enabled", "True"}, {"txtNumUserID(0).Text", ""}, {"updGINA(0).Value", "0"}},
         {},
         {"+Personalization/NumIDs2048=0", "+Pins/MaxPIN=14", "+Pins/MinPIN=1", "+Pins/MaxRepeat=0",
          "+Pins/AllCharAllow=0", "+Pins/AlphanumericAllow=1", "+Pins/AlphabeticAllow=1", "+Pins/LowercaseAllow=1",
          "+Pins/UppercaseAllow=1", "+Pins/NumberAllow=1", "+Pins/NonAlphaAllow=1", "+Pins/NonPrintAllow=0",
          "+Pins/NonAsciiAllow=0", "+Pins/PINAttempts=8", "+Pins/AllowPINChange=1", "+Pins/HistoryPIN=0",
          "+Pins/AllowUnblock=1", "+Pins/RestrictUnblock=0", "+Pins/RestrictUnblockTimes=1",
          "+Pins/AllowOffline=1", "+Pins/RestrictOffline=1", "+Pins/RestrictOfflineTimes=15",
          "+Pins/MaxPINUnblock=14", "+Pins/MinPINUnblock=1", "+Pins/MaxRepeatUnblock=0",
          "+Pins/AllCharAllowUnblock=0", "+Pins/AlphanumericAllowUnblock=1", "+Pins/AlphabeticAllowUnblock=1",
          "+Pins/LowercaseAllowUnblock=1", "+Pins/UppercaseAllowUnblock=1", "+Pins/NumberAllowUnblock=1",
          "+Pins/NonAlphaAllowUnblock=1", "+Pins/NonPrintAllowUnblock=0", "+Pins/NonAsciiAllowUnblock=0",
          "+Pins/UnblockAttempts=8", "+Pins/AllowPINChangeUnblock=1", "+Pins/HistoryPINUnblock=0"}},
        {"a new profile", kNewJava, {{"CAPI", "1"}, {"txtPerso(1).Text", "48261537"}, {"updGINA(0).Value", "1"}}},
        {"all characters allowed",
         J({{"Pins", "AllCharAllow", "1"}, {"Pins", "NonAsciiAllow", "0"}}),
         {{"NonPrintAllow", "1"}, {"NonAsciiAllow", "1"}, {"AlphabeticAllow", "1"}, {"NonAsciiAllowUnblock", "0"}},
         {},
         {"~Pins/NonPrintAllow=1", "~Pins/NonAsciiAllow=1"}},
        {"alphanumeric refused, alphabetic missing",
         J({{"Pins", "AlphanumericAllow", "0"}, {"Pins", "AlphabeticAllow", std::nullopt},
            {"Pins", "LowercaseAllow", "0"}}),
         {{"AlphanumericAllow", "0"}, {"AlphabeticAllow", "0"}, {"LowercaseAllow", "0"}, {"NumberAllow", "1"}},
         {},
         {"+Pins/AlphabeticAllow=0"}},
        {"C1",
         J({{"Pins", "AlphanumericRequire", "5"}, {"Pins", "AlphabeticRequire", "1"},
            {"Pins", "LowercaseRequire", "1"}, {"Pins", "UppercaseRequire", "1"}}),
         {{"AlphanumericRequire", "5"}, {"AlphabeticRequire", "1"}, {"LowercaseRequire", "0"},
          {"UppercaseRequire", "0"}},
         {kC1},
         {}},
        {"C1 of the unblock PIN",
         J({{"Pins", "AlphanumericRequireUnblock", "5"}, {"Pins", "AlphabeticRequireUnblock", "1"},
            {"Pins", "UppercaseRequireUnblock", "2"}}),
         {{"UppercaseRequireUnblock", "0"}, {"UppercaseRequire", "0"}},
         {kC1U},
         {}},
        {"C2",
         J({{"Pins", "AlphanumericRequire", "2"}, {"Pins", "AlphabeticRequire", "2"},
            {"Pins", "NumberRequire", "1"}}),
         {{"AlphanumericRequire", "2"}, {"AlphabeticRequire", "0"}, {"NumberRequire", "0"},
          {"LowercaseRequire", "0"}},
         {kC2},
         {}},
        {"C3 under alphanumeric",
         J({{"Pins", "MaxPIN", "4"}, {"Pins", "AlphanumericRequire", "2"}, {"Pins", "NonAlphaRequire", "3"}}),
         allRequiresZero,
         {kC3},
         {}},
        {"C3 under alphabetic",
         J({{"Pins", "AlphanumericAllow", "0"}, {"Pins", "MaxPIN", "4"}, {"Pins", "AlphanumericRequire", "9"},
            {"Pins", "AlphabeticRequire", "3"}, {"Pins", "NumberRequire", "2"}}),
         {{"AlphanumericRequire", "9"}, {"AlphabeticRequire", "0"}, {"NumberRequire", "0"}},
         {kC3},
         {}},
        {"C3 with only the small classes",
         J({{"Pins", "AlphanumericAllow", "0"}, {"Pins", "AlphabeticAllow", "0"}, {"Pins", "MaxPIN", "2"},
            {"Pins", "AlphabeticRequire", "7"}, {"Pins", "LowercaseRequire", "1"}, {"Pins", "NumberRequire", "2"}}),
         {{"AlphabeticRequire", "7"}, {"LowercaseRequire", "0"}, {"NumberRequire", "0"}},
         {kC3},
         {}},
        {"non-printable require ignored",
         J({{"Pins", "NonPrintRequire", "5"}, {"Pins", "NonPrintRequireUnblock", "5"}}),
         {{"NonPrintRequire", "0"}, {"NonPrintRequireUnblock", "0"}},
         {},
         {}},
        {"MaxPIN beyond 125",
         J({{"Pins", "MaxPIN", "200"}}),
         {{"MaxPIN", "125"}, {"txtPerso(1).MaxLength", "125"}},
         {kL1},
         {}},
        {"MaxPIN abc, no MinPIN",
         J({{"Pins", "MaxPIN", "abc"}, {"Pins", "MinPIN", std::nullopt}}),
         {{"MaxPIN", "abc"}, {"MinPIN", "abc"}, {"txtPerso(1).MaxLength", "0"}},
         {kL3},
         {"+Pins/MinPIN=1"}},
        {"MinPIN above MaxPIN",
         J({{"Pins", "MaxPIN", "10"}, {"Pins", "MinPIN", "20"}}),
         {{"MinPIN", "10"}},
         {kL3},
         {}},
        {"MinPIN beyond 125",
         J({{"Pins", "MinPIN", "130"}}),
         {{"MinPIN", "14"}},
         {kL2, kL3},
         {}},
        {"attempts too few",
         J({{"Pins", "PINAttempts", "0"}, {"Pins", "UnblockAttempts", "-1"}}),
         {{"PINAttempts", "1"}, {"UnblockAttempts", "0"}},
         {kL4, kL10},
         {}},
        {"attempts too many",
         J({{"Pins", "PINAttempts", "16"}, {"Pins", "UnblockAttempts", "16"}}),
         {{"PINAttempts", "15"}, {"UnblockAttempts", "15"}},
         {kL5, kL11},
         {}},
        {"no unblock attempts",
         J({{"Pins", "UnblockAttempts", "0"}, {"Pins", "PINAttempts", std::nullopt}}),
         {{"UnblockAttempts", "0"}, {"PINAttempts", "8"}},
         {},
         {"+Pins/PINAttempts=8"}},
        {"history lengths",
         J({{"Pins", "HistoryPIN", "51"}, {"Pins", "HistoryPINUnblock", "51"}}),
         {{"HistoryPIN", "50"}, {"HistoryPINUnblock", "50"}},
         {kL6, kL12},
         {}},
        {"a negative history passes", J({{"Pins", "HistoryPIN", "-3"}}), {{"HistoryPIN", "-3"}}, {},
         {}},
        {"unblock PIN lengths",
         J({{"Pins", "MaxPINUnblock", "200"}, {"Pins", "MinPINUnblock", "126"}}),
         {{"MaxPINUnblock", "125"}, {"MinPINUnblock", "125"}, {"txtPerso(2).MaxLength", "125"}},
         {kL7, kL8},
         {}},
        {"unblock minimum above maximum",
         J({{"Pins", "MaxPINUnblock", "6"}, {"Pins", "MinPINUnblock", "7"}}),
         {{"MinPINUnblock", "6"}, {"txtPerso(2).MaxLength", "6"}},
         {kL9},
         {}},
        {"KeyGen on a card that cannot", J({{"Personalization", "KeyGen", "1"}}), {{"KeyGen", "0"}}, {},
         {}, Card::CannotGenerate},
        {"KeyGen on a card that can", J({{"Personalization", "KeyGen", "1"}}), {{"KeyGen", "1"}}, {},
         {}, Card::Generates},
        {"KeyGen without a card", J({{"Personalization", "KeyGen", "1"}}), {{"KeyGen", "1"}}, {},
         {}},
        {"card label not set",
         J({{"Personalization", "CardLabel", "Label"}}),
         {{"chkPerso(0).Value", "0"}, {"txtPerso(0).Text", ""}},
         {},
         {}},
        {"card label set",
         J({{"Personalization", "SetCardLabel", "1"}, {"Personalization", "CardLabel", "Label"}}),
         {{"chkPerso(0).Value", "1"}, {"txtPerso(0).Text", "Label"}},
         {},
         {}},
        {"unblocking not allowed",
         J({{"Pins", "AllowUnblock", "0"}, {"Pins", "UnblockPIN", "99998888"}}),
         {{"txtPerso(2).Text", "99998888"}, {"txtPerso(2).Enabled", "False"}},
         {},
         {}},
        {"initial PIN with a long PIN",
         J({{"Pins", "InitPIN", "1"}, {"Pins", "UserPIN", "123456789"}}),
         {{"chkPerso(1).Value", "1"}, {"txtPerso(1).Text", "123456789"}},
         {},
         {}},
        {"40 logon identities",
         J({{"GINA", "NumIDs", "40"}, {"GINA", "EncryptCard", "1"}, {"Pins", "AllowUnblock", "0"}}),
         {{"txtNumUserID(0).Text", "40"}, {"updGINA(0).Value", "1"}, {"chkEncrypt(0).Value", "0"},
          {"txtPerso(2).Enabled", "False"}},
         {},
         {},
         Card::None,
         {380}},
        {"rows that fail",
         J({{"Personalization", "CAPI", "40000"}, {"Pins", "InitPIN", "3"}, {"GINA", "UseGINA", "1"}}),
         {{"CAPI", "1"}, {"PKCS11", "1"}, {"chkPerso(1).Value", "0"}, {"chkPersoGina(0).Value", "1"}},
         {},
         {},
         Card::None,
         {6, 380}},
    };
    // In the last row an error in one step does not end the load: CAPI 40000 gives error 6 and
    // InitPIN 3 gives 380, yet the logon tick is still set from UseGINA.
    for (const LoadCase& c : cases)
        Run(c, true, "Zeph -ReadCPFFile");
}

// With InitPIN and SetCardLabel both 1 the initial PIN wins: the label text is loaded, but its
// tick is cleared, and tick and text box are disabled.
TEST_F(ProfileLoadTest, FileCardProfiles)
{
    // Fewer keys get defaults here than on the Java card: a missing file gains three, with 15
    // attempts where the Java card's loader writes 8. There is no lower limit, so PINAttempts abc
    // and UnblockAttempts 0 stay. The transport key is loaded with SetTransPort 1; with 2 it comes
    // out empty.
    const LoadCase cases[] = {
        {"no file",
         std::nullopt,
         {{"NumIDs", ""}, {"NumIDs2048", "0"}, {"CAPI", "0"}, {"CardOptimization", "0"}, {"PINAttempts", "15"},
          {"UnblockAttempts", "15"}, {"txtPersoFile(1).Text", ""}, {"txtNumUserIDFile(0).Text", ""},
          {"updGINAFile(0).Value", "0"}, {"chkPersoFile(0).Enabled", "True"}},
         {},
         {"+Personalization/NumIDs2048=0", "+Pins/PINAttempts=15", "+Pins/UnblockAttempts=15"}},
        {"a new profile", kNewFile, {{"CardOptimization", "1"}, {"txtPersoFile(2).Text", "73950284"}}},
        {"no PIN attempts", F({{"Pins", "PINAttempts", std::nullopt}}), {{"PINAttempts", "15"}}, {},
         {"+Pins/PINAttempts=15"}},
        {"16 attempts",
         F({{"Pins", "PINAttempts", "16"}, {"Pins", "UnblockAttempts", "16"}}),
         {{"PINAttempts", "15"}, {"UnblockAttempts", "15"}},
         {kL5, kL11},
         {}},
        {"no lower limit",
         F({{"Pins", "PINAttempts", "abc"}, {"Pins", "UnblockAttempts", "0"}}),
         {{"PINAttempts", "abc"}, {"UnblockAttempts", "0"}},
         {},
         {}},
        {"card label not set",
         F({{"Personalization", "CardLabel", "Label"}}),
         {{"txtPersoFile(0).Text", ""}, {"chkPersoFile(0).Enabled", "True"}},
         {},
         {}},
        {"card label and initial PIN",
         F({{"Personalization", "SetCardLabel", "1"}, {"Personalization", "CardLabel", "Label"},
            {"Pins", "InitPIN", "1"}}),
         {{"txtPersoFile(0).Text", "Label"}, {"chkPersoFile(0).Value", "0"}, {"chkPersoFile(0).Enabled", "False"},
          {"txtPersoFile(0).Enabled", "False"}, {"chkPersoFile(1).Value", "1"}},
         {},
         {}},
        {"transport key option 2",
         F({{"Personalization", "SetTransPort", "2"}, {"Personalization", "TransPort", "0102"}}),
         {{"SetTransPort", "2"}, {"TransPort", ""}},
         {},
         {}},
        {"transport key set",
         F({{"Personalization", "SetTransPort", "1"}, {"Personalization", "TransPort", "0102"}}),
         {{"SetTransPort", "1"}, {"TransPort", "0102"}},
         {},
         {}},
        {"encrypted store", F({{"GINA", "EncryptCard", "1"}}), {{"chkEncryptFile(0).Value", "0"}}, {},
         {}},
        {"KeyGen on a card that cannot", F({{"Personalization", "KeyGen", "1"}}), {{"KeyGen", "0"}}, {},
         {}, Card::CannotGenerate},
        {"KeyGen without a card", F({{"Personalization", "KeyGen", "1"}}), {{"KeyGen", "1"}}, {},
         {}},
        {"no logon count", F({{"GINA", "NumIDs", std::nullopt}}),
         {{"txtNumUserIDFile(0).Text", ""}, {"updGINAFile(0).Value", "0"}}},
        {"40 logon identities",
         F({{"GINA", "NumIDs", "40"}, {"GINA", "EncryptCard", "1"}}),
         {{"txtNumUserIDFile(0).Text", "40"}, {"updGINAFile(0).Value", "1"}, {"chkEncryptFile(0).Value", "0"}},
         {},
         {},
         Card::None,
         {380}},
        {"speed", F({{"Personalization", "CardOptimization", "0"}}), {{"CardOptimization", "0"}}, {}, {}},
    };
    for (const LoadCase& c : cases)
        Run(c, false, "Zeph -ReadCPFFileFile");
}

TEST_F(ProfileLoadTest, EveryLoadOfAnUnchangedFileCorrectsAgain)
{
    const QString name = Path("wide.cpf");
    Put(name, Edit(kNewJava, {{"Pins", "MaxPIN", "200"}}));
    // Since the correction is not saved, the second load finds 200 again and logs the same
    // message. A loader that wrote 125 back would log it once.
    for (int i = 0; i < 2; ++i) {
        QString path = name;
        zeph->ReadCPFFile(path);
    }
    EXPECT_EQ(Messages(), (std::vector<QString>{kL1, kL1}));
    // The newlines on both sides tie the match to a whole line, so no longer key or number can
    // satisfy it.
    EXPECT_NE(Text(name).find("\nMaxPIN=200\n"), std::string::npos);
}

} // namespace
