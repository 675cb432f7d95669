/*
 * Holds the rows that tie a profile key to its storage, its place in the written file and its
 * reset value, and the functions that act on a row. A caller finds a row by section and key, or
 * takes the ordered list for one pane, then passes the row to the functions that read, store or
 * default its value. Those functions branch on the kind of storage, so callers need not know
 * whether a value sits in the record or in a control. The pane matters just for controls, places
 * and reset values; record members are shared by both panes. The table is built once and not
 * changed afterwards.
 */
#include "ProfileKeys.h"

#include "vrlZeph/cRegistry.h"

#include "ax/Convert.h"
#include "ax/Error.h"
#include "ax/Runtime.h"

#include <algorithm>
#include <stdexcept>

namespace vrlZeph {
namespace {

using R = ProfileRecord;
using CheckBoxes = Boxes<ax::CheckBox>;
using TextBoxes = Boxes<ax::TextBox>;

// A character class's allow flag and require count, for the user PIN (no
// suffix) or the unblock PIN.
#define VRL_CLASS(Name, place, allowNew, Suffix)                                                                \
    {"Pins", #Name "Allow" #Suffix, place, 0, Form::Flag, FlagMember(&R::m_##Name##Allow##Suffix), allowNew,     \
     nullptr},                                                                                                   \
    {                                                                                                            \
        "Pins", #Name "Require" #Suffix, (place) + 1, 0, Form::Number, TextMember(&R::m_##Name##Require##Suffix), \
            "0", nullptr                                                                                         \
    }

// The two numbers in a row are its places for the Java card and the file card, counted from 1
// within the section. A null reset value leaves the holder alone, while "" empties it, so the two
// must not be exchanged.
std::vector<ProfileKey> MakeTable()
{
    // VRL_CLASS yields two rows, Allow at the given place and Require at the next: Alphanumeric at
    // 6 takes 6 and 7, so Alphabetic starts at 8. A row added in between must shift the later
    // places. Both resets walk this order, and lookups return the first match.
    return {
        {"Personalization", "NumIDs", 1, 1, Form::Number, TextMember(&R::m_NumIDs), "1", "1"},
        {"Personalization", "NumIDs2048", 2, 2, Form::Number, TextMember(&R::m_NumIDs_2048), "0", "0"},
        {"Personalization", "PubSpace", 3, 3, Form::Number, TextMember(&R::m_PubSpace), "1", "1"},
        {"Personalization", "PriSpace", 4, 4, Form::Number, TextMember(&R::m_PriSpace), "1", "1"},
        {"Personalization", "CAPI", 5, 5, Form::Flag, FlagMember(&R::m_CAPI), "1", "1"},
        {"Personalization", "PKCS11", 6, 6, Form::Flag, FlagMember(&R::m_PKCS11), "1", "1"},
        {"Personalization", "ProtectedMode", 7, 7, Form::Flag, FlagMember(&R::m_ProtectedMode), "0", "0"},
        {"Personalization", "KeyGen", 8, 8, Form::Flag, FlagMember(&R::m_KeyGen), "0", "0"},
        {"Personalization", "CardOptimization", 0, 9, Form::Choice, ChoiceMember(&R::m_FavorSpeed), nullptr, "1"},
        {"Personalization", "SetCardLabel", 9, 10, Form::Flag, CheckBoxes{&Zeph::chkPerso, &Zeph::chkPersoFile, 0},
         "0", "0"},
        {"Personalization", "CardLabel", 10, 11, Form::Text, TextBoxes{&Zeph::txtPerso, &Zeph::txtPersoFile, 0}, "",
         ""},
        {"Personalization", "SetTransPort", 0, 12, Form::Flag, FlagMember(&R::m_SetTransPort), nullptr, "0"},
        {"Personalization", "TransPort", 0, 13, Form::Text, TextMember(&R::m_TransPort), nullptr, ""},
        {"Personalization", "Comment", 11, 14, Form::Text, TextMember(&R::m_Comment), "", ""},

        {"Pins", "MaxPIN", 1, 0, Form::Number, TextMember(&R::m_MaxPIN), "14", nullptr},
        {"Pins", "MinPIN", 2, 0, Form::Number, TextMember(&R::m_MinPIN), "1", nullptr},
        {"Pins", "MaxRepeat", 3, 0, Form::Flag, FlagMember(&R::m_MaxRepeat), "0", nullptr},
        {"Pins", "MaxRepeatChar", 4, 0, Form::Number, TextMember(&R::m_MaxRepeatChar), "1", nullptr},
        {"Pins", "AllCharAllow", 5, 0, Form::Flag, FlagMember(&R::m_AllCharAllow), "0", nullptr},
        VRL_CLASS(Alphanumeric, 6, "1", ),
        VRL_CLASS(Alphabetic, 8, "1", ),
        VRL_CLASS(Lowercase, 10, "1", ),
        VRL_CLASS(Uppercase, 12, "1", ),
        VRL_CLASS(Number, 14, "1", ),
        VRL_CLASS(NonAlpha, 16, "1", ),
        VRL_CLASS(NonPrint, 18, "0", ),
        VRL_CLASS(NonAscii, 20, "0", ),
        {"Pins", "PINAttempts", 22, 1, Form::Number, TextMember(&R::m_PINAttempts), "8", "8"},
        {"Pins", "AllowPINChange", 23, 0, Form::Flag, FlagMember(&R::m_AllowPINChange), "1", nullptr},
        {"Pins", "HistoryPIN", 24, 0, Form::Number, TextMember(&R::m_HistoryPIN), "0", nullptr},
        {"Pins", "AllowUnblock", 25, 0, Form::Flag, FlagMember(&R::m_AllowUnblock), "1", nullptr},
        {"Pins", "RestrictUnblock", 26, 0, Form::Flag, FlagMember(&R::m_RestrictUnblock), "0", nullptr},
        {"Pins", "RestrictUnblockTimes", 27, 0, Form::Number, TextMember(&R::m_RestrictUnblockTimes), "1", nullptr},
        {"Pins", "AllowOffline", 28, 0, Form::Flag, FlagMember(&R::m_AllowOffline), "1", nullptr},
        {"Pins", "RestrictOffline", 29, 0, Form::Flag, FlagMember(&R::m_RestrictOffline), "1", nullptr},
        {"Pins", "RestrictOfflineTimes", 30, 0, Form::Number, TextMember(&R::m_RestrictOfflineTimes), "15", nullptr},
        {"Pins", "MaxPINUnblock", 31, 0, Form::Number, TextMember(&R::m_MaxPINUnblock), "14", nullptr},
        {"Pins", "MinPINUnblock", 32, 0, Form::Number, TextMember(&R::m_MinPINUnblock), "1", nullptr},
        {"Pins", "MaxRepeatUnblock", 33, 0, Form::Flag, FlagMember(&R::m_MaxRepeatUnblock), "0", nullptr},
        {"Pins", "MaxRepeatCharUnblock", 34, 0, Form::Number, TextMember(&R::m_MaxRepeatCharUnblock), "1", nullptr},
        {"Pins", "AllCharAllowUnblock", 35, 0, Form::Flag, FlagMember(&R::m_AllCharAllowUnblock), "0", nullptr},
        VRL_CLASS(Alphanumeric, 36, "1", Unblock),
        VRL_CLASS(Alphabetic, 38, "1", Unblock),
        VRL_CLASS(Lowercase, 40, "1", Unblock),
        VRL_CLASS(Uppercase, 42, "1", Unblock),
        VRL_CLASS(Number, 44, "1", Unblock),
        VRL_CLASS(NonAlpha, 46, "1", Unblock),
        VRL_CLASS(NonPrint, 48, "0", Unblock),
        VRL_CLASS(NonAscii, 50, "0", Unblock),
        {"Pins", "UnblockAttempts", 52, 2, Form::Number, TextMember(&R::m_UnblockAttempts), "8", "8"},
        {"Pins", "AllowPINChangeUnblock", 53, 0, Form::Flag, FlagMember(&R::m_AllowPINChangeUnblock), "1", nullptr},
        {"Pins", "HistoryPINUnblock", 54, 0, Form::Number, TextMember(&R::m_HistoryPINUnblock), "0", nullptr},
        {"Pins", "UserPIN", 55, 3, Form::Text, TextBoxes{&Zeph::txtPerso, &Zeph::txtPersoFile, 1}, "48261537",
         "48261537", "DefaultUserPIN"},
        {"Pins", "UnblockPIN", 56, 4, Form::Text, TextBoxes{&Zeph::txtPerso, &Zeph::txtPersoFile, 2}, "73950284",
         "73950284", "DefaultUnblockPIN"},
        {"Pins", "InitPIN", 57, 5, Form::Flag, CheckBoxes{&Zeph::chkPerso, &Zeph::chkPersoFile, 1}, "0", "0"},

        {"GINA", "UseGINA", 1, 1, Form::Flag, CheckBoxes{&Zeph::chkPersoGina, &Zeph::chkPersoGinaFile, 0}, "0", "0"},
        {"GINA", "NumIDs", 2, 2, Form::Number,
         CountBoxes{{&Zeph::txtNumUserID, &Zeph::txtNumUserIDFile, 0}, {&Zeph::updGINA, &Zeph::updGINAFile, 0}}, "1",
         "1"},
        {"GINA", "EncryptCard", 3, 3, Form::Flag, CheckBoxes{&Zeph::chkEncrypt, &Zeph::chkEncryptFile, 0}, "0", "0"},
    };
}

#undef VRL_CLASS

// Gives the rank of a section in kSections for sorting. The comparison is case-sensitive, unlike
// FindKey, so the table must spell section names exactly as kSections does.
int SectionIndex(const char* section)
{
    // The bound is the number of entries in kSections and has to grow with it.
    for (int i = 0; i < 3; ++i)
        if (QString(kSections[i]) == section)
            return i;
    // One past the last index, so a section that is not listed sorts behind the listed ones.
    return 3;
}

} // namespace

// The table is made at the first call and then lives until the program ends. That is why FindKey
// can return references into it and WrittenKeys can return plain pointers.
const std::vector<ProfileKey>& ProfileKeys()
{
    static const std::vector<ProfileKey> table = MakeTable();
    return table;
}

// Both names are needed, because "NumIDs" stands in Personalization and again in GINA with
// different holders. Case is ignored for section and key.
const ProfileKey& FindKey(const QString& section, const QString& key)
{
    for (const ProfileKey& row : ProfileKeys())
        if (section.compare(row.section, Qt::CaseInsensitive) == 0 && key.compare(row.key, Qt::CaseInsensitive) == 0)
            return row;
    // An unknown pair is an error in the calling code, not in a profile file, so it throws instead
    // of returning an empty row.
    throw std::invalid_argument("no profile key " + section.toStdString() + "/" + key.toStdString());
}

// Filters by the pane's place, then sorts by section and place. For the file card, Pins shrinks to
// five keys: PINAttempts, UnblockAttempts, UserPIN, UnblockPIN and InitPIN, at places 1 to 5.
std::vector<const ProfileKey*> WrittenKeys(Pane pane)
{
    std::vector<const ProfileKey*> keys;
    auto place = [pane](const ProfileKey* row) { return pane == Pane::Java ? row->j : row->f; };
    for (const ProfileKey& row : ProfileKeys())
        if (place(&row) > 0)
            keys.push_back(&row);
    // Sorting makes the written order depend on the place numbers and not on where a row stands in
    // the table. Rows with equal places would keep their table order.
    std::stable_sort(keys.begin(), keys.end(), [&](const ProfileKey* a, const ProfileKey* b) {
        const int sa = SectionIndex(a->section), sb = SectionIndex(b->section);
        // Places restart at 1 in each section, so they can be compared only between rows of the
        // same section.
        return sa != sb ? sa < sb : place(a) < place(b);
    });
    return keys;
}

// Separates values held in controls from those in the record. The resets use it to fill the record
// in a first pass and the controls in a second.
bool IsBox(const ProfileKey& row)
{
    return std::holds_alternative<CheckBoxes>(row.held) || std::holds_alternative<TextBoxes>(row.held) ||
           std::holds_alternative<CountBoxes>(row.held);
}

// Tries each kind of holder in turn. Record members apply directly to Zeph and ignore the pane;
// for the box kinds the pane selects which control is read.
QString HeldText(Zeph& zeph, const ProfileKey& row, Pane pane)
{
    if (auto* text = std::get_if<TextMember>(&row.held))
        return zeph.*(*text);
    if (auto* flag = std::get_if<FlagMember>(&row.held))
        return QString::number(zeph.*(*flag));
    if (auto* choice = std::get_if<ChoiceMember>(&row.held))
        return QString::number(zeph.*(*choice));
    if (auto* check = std::get_if<CheckBoxes>(&row.held))
        return QString::number(check->Of(zeph, pane)->Value());
    if (auto* box = std::get_if<TextBoxes>(&row.held))
        return box->Of(zeph, pane)->Text();
    // CountBoxes is the one kind left here. A new alternative in Held needs its own branch above,
    // or std::get throws std::bad_variant_access. The text box gives the value, not the up-down.
    return std::get<CountBoxes>(row.held).text.Of(zeph, pane)->Text();
}

// The counterpart of HeldText, with the same order of cases. No range is checked here; the loaders
// clamp a member after it has been stored.
void SetHeld(Zeph& zeph, const ProfileKey& row, Pane pane, const QString& value)
{
    if (auto* text = std::get_if<TextMember>(&row.held))
        zeph.*(*text) = value;
    else if (auto* flag = std::get_if<FlagMember>(&row.held))
        zeph.*(*flag) = ax::ToInt16(ax::Val(value));
    else if (auto* choice = std::get_if<ChoiceMember>(&row.held))
        zeph.*(*choice) = ax::ToInt32(ax::Val(value));
    else if (auto* check = std::get_if<CheckBoxes>(&row.held))
        check->Of(zeph, pane)->SetValue(ax::ToInt16(ax::Val(value)));
    else if (auto* box = std::get_if<TextBoxes>(&row.held))
        box->Of(zeph, pane)->SetText(value);
    else {
        // The last branch, reached by CountBoxes alone; a new kind of holder must be handled
        // before it.
        const CountBoxes& count = std::get<CountBoxes>(row.held);
        ax::TextBox* text = count.text.Of(zeph, pane);
        text->SetText(value);
        // The number is read back from the box and not taken from the argument, so the up-down
        // follows what the box really holds.
        count.updown.Of(zeph, pane)->SetValue(ax::ToInt32(ax::Val(text->Text())));
    }
}

// Callers skip rows whose reset value is null before they ask. Without that test a null pointer
// would turn into an empty string and clear a holder that should be left alone.
QString NewValue(const ProfileKey& row, Pane pane)
{
    const QString value = pane == Pane::Java ? row.newJ : row.newF;
    // Two rows, UserPIN and UnblockPIN, carry a registryValue; the table's text is then handed to
    // DefaultPinSetting along with the setting's name.
    return row.registryValue ? DefaultPinSetting(row.registryValue, value) : value;
}

} // namespace vrlZeph
