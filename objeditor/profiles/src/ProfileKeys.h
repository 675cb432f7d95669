// The one table of the profile file's keys: where each key stands, what
// holds its value on each page, its form and what a new profile gives it.
// It drives both writers, both resets and the loaders' plain rows.
#pragma once

#include "vrlZeph/Zeph.h"

#include <QString>

#include <variant>
#include <vector>

namespace vrlZeph {

enum class Pane { Java, File };

enum class Form { Flag, Choice, Number, Text };

using TextMember = QString ProfileRecord::*;
using FlagMember = std::int16_t ProfileRecord::*;
using ChoiceMember = std::int32_t ProfileRecord::*;
template <class Box>
struct Boxes {
    std::vector<Box*> Zeph::*java;
    std::vector<Box*> Zeph::*file;
    int index;
    Box* Of(Zeph& zeph, Pane pane) const { return (zeph.*(pane == Pane::Java ? java : file)).at(index); }
};
// The logon-identity count: its text box and the up-down bound to it.
struct CountBoxes {
    Boxes<ax::TextBox> text;
    Boxes<ax::UpDown> updown;
};
using Held = std::variant<TextMember, FlagMember, ChoiceMember, Boxes<ax::CheckBox>, Boxes<ax::TextBox>, CountBoxes>;

struct ProfileKey {
    const char* section;
    const char* key;
    int j, f; // place in the Java card's and the file card's section; 0: not written
    Form form;
    Held held;
    const char* newJ; // what each reset gives; null: left as it is
    const char* newF;
    const char* registryValue = nullptr; // a DefaultPinSetting that replaces the new value (the first PINs)
};

inline constexpr const char* kSections[] = {"Personalization", "Pins", "GINA"};

const std::vector<ProfileKey>& ProfileKeys();
const ProfileKey& FindKey(const QString& section, const QString& key);

// The keys a writer writes, in the order it writes them.
std::vector<const ProfileKey*> WrittenKeys(Pane pane);

bool IsBox(const ProfileKey& row);
// The value as the writer writes it (before trimming).
QString HeldText(Zeph& zeph, const ProfileKey& row, Pane pane);
// Stores a text read or defaulted: flags and choices as the number at its
// start (error 6 when it does not fit), boxes through their properties.
void SetHeld(Zeph& zeph, const ProfileKey& row, Pane pane, const QString& value);
// The value of a reset: the row's new value, or the machine's setting for it.
QString NewValue(const ProfileKey& row, Pane pane);

} // namespace vrlZeph
