/*
 * Answers where a control of the form goes and which widget holds it, from one constant table of
 * rows. FormPlace finds a row by name, index and sometimes caption; FormParent takes the
 * container's name from that row and looks for a widget of that object name at or under a given
 * root. PlaceOnForm in Place.h passes the row's rectangle on to a newly made control. Rectangles
 * count from the container's own corner, so moving a frame's row moves its contents too.
 * Containers have to be built before FormParent can find them.
 */
#include "FormLayout.h"

#include <QWidget>

#include <stdexcept>

namespace vrlZeph {

namespace {

// These strings are compared with widget object names character for character, so the form must
// name its containers in exactly this name(index) style. On the file-card pane the list rows
// already include the panel offset: drvSelectFile at 90, 345 less 45, 300 is 45, 45 within the
// panel.
constexpr const char* kFilePane = "frmPersoTab(0)";
// The lists here carry the offset 30, 240: drvSelect at 75, 285 also comes to 45, 45, so the two
// panes' lists are laid out alike. A change to one pane's lists needs the same change, with the
// other offset, to keep them so.
constexpr const char* kJavaPane = "frmPersoTab(2)";
// The three rows here form one line: the label ends at 60 + 1020 = 1080, where the box starts, and
// the box ends at 4755, 45 twips before the button at 4800.
constexpr const char* kCard = "picTabs(1)";
// Frames nest here: freGINA(1) lies in freGINA(0), so its position counts from that frame and not
// from the page. The rectangle of lblInstall falls within that of freGINA(0), so the two cover
// each other if both are visible.
constexpr const char* kGina = "picTabs(4)";
// The buttons step down by 600 twips, 495 of height and 105 of gap. From top to bottom their
// indexes run 0, 4, 5, 1, 2, 3, so an index does not tell a button's position.
constexpr const char* kIds = "picTabs(0)";
// fraPINS(1) and fraPINS(2) have the same rectangle, so only one should be visible at a time. The
// upper frame ends at 120 + 1950 = 2070, the lower ones start at 2190 and end at 4140, and the
// first button row follows at 4260. Within a frame the entry rows are 390 twips apart.
constexpr const char* kPin = "picTabs(2)";

// Each pane is 5775 × 6255; the selection panel of the original (30, 240 on
// the Java-card pane, 45, 300 on the file-card pane) is folded into the
// places of its three lists.
constexpr ControlPlace kPlaces[] = {
    // The Personalize tab's strip: without its row it fills the page, each pane 5775 × 6255.
    {"vsTabPerso", -1, nullptr, "picTabs(3)", 0, 0, 5820, 6270},

    // The Java-card pane.
    {"lblLabels", 0, nullptr, kJavaPane, 45, 0, 2400, 225},
    {"drvSelect", -1, nullptr, kJavaPane, 75, 285, 2235, 315},
    {"dirSelect", -1, nullptr, kJavaPane, 75, 660, 2235, 1215},
    {"fileSelect", -1, nullptr, kJavaPane, 2370, 285, 3270, 1650},
    {"cmdProfile", 0, nullptr, kJavaPane, 15, 2070, 1215, 375},
    {"cmdProfile", 1, nullptr, kJavaPane, 1275, 2070, 1215, 375},
    {"cmdProfile", 2, nullptr, kJavaPane, 2535, 2070, 1215, 375},
    {"cmdProfile", 3, nullptr, kJavaPane, 4470, 2070, 1215, 375},
    {"chkPerso", 0, nullptr, kJavaPane, 300, 2565, 1155, 285},
    {"txtPerso", 0, nullptr, kJavaPane, 1590, 2565, 3700, 285},
    {"lblLabels", 7, nullptr, kJavaPane, 300, 3015, 720, 225},
    {"txtPerso", 1, nullptr, kJavaPane, 1110, 2985, 1365, 285},
    {"lblLabels", 8, nullptr, kJavaPane, 3000, 3015, 975, 225},
    {"txtPerso", 2, nullptr, kJavaPane, 3960, 2985, 1365, 285},
    {"chkPerso", 1, nullptr, kJavaPane, 300, 3375, 2475, 255},
    {"freGINA", 3, nullptr, kJavaPane, 300, 3780, 5025, 675},
    {"chkPersoGina", 0, nullptr, "freGINA(3)", 600, 0, 195, 195},
    {"lblLabels", 42, nullptr, "freGINA(3)", 330, 270, 1575, 255},
    {"txtNumUserID", 0, nullptr, "freGINA(3)", 1890, 270, 450, 285},
    {"updGINA", 0, nullptr, "freGINA(3)", 2331, 270, 195, 285},
    {"chkEncrypt", 0, nullptr, "freGINA(3)", 3060, 270, 1890, 255},
    {"lblLabels", 9, nullptr, kJavaPane, 300, 4560, 915, 255},
    {"txtPerso", 3, nullptr, kJavaPane, 1410, 4560, 3915, 285},
    {"lblLabels", 16, nullptr, kJavaPane, 300, 4920, 915, 255},
    {"txtPerso", 4, nullptr, kJavaPane, 1410, 4920, 3915, 285},
    {"lblLabels", 17, nullptr, kJavaPane, 300, 5280, 915, 255},
    {"txtPerso", 5, nullptr, kJavaPane, 1410, 5280, 3915, 285},
    // From the pane's left edge, under the labels: its caption needs the room.
    {"chkDiversified", -1, nullptr, kJavaPane, 300, 5595, 2700, 240},
    {"cmdProfile", 4, nullptr, kJavaPane, 330, 5850, 1215, 375},
    {"cmdSelect", 0, nullptr, kJavaPane, 1590, 5850, 1215, 375},
    {"cmdSelect", 1, nullptr, kJavaPane, 2850, 5850, 1215, 375},
    {"cmdPersonalize", -1, nullptr, kJavaPane, 4110, 5850, 1215, 375},

    // The file-card pane.
    {"lblLabels", -1, "Select Personalization file:", kFilePane, 90, 60, 2400, 225},
    {"drvSelectFile", -1, nullptr, kFilePane, 90, 345, 2235, 315},
    {"dirSelectFile", -1, nullptr, kFilePane, 90, 720, 2235, 1215},
    {"fileSelectFile", -1, nullptr, kFilePane, 2385, 345, 3270, 1650},
    {"cmdProfileFile", 0, nullptr, kFilePane, 30, 2130, 1215, 375},
    {"cmdProfileFile", 1, nullptr, kFilePane, 1290, 2130, 1215, 375},
    {"cmdProfileFile", 2, nullptr, kFilePane, 2550, 2130, 1215, 375},
    {"cmdProfileFile", 3, nullptr, kFilePane, 4500, 2130, 1215, 375},
    {"chkPersoFile", 0, nullptr, kFilePane, 300, 2595, 1155, 285},
    {"txtPersoFile", 0, nullptr, kFilePane, 1590, 2595, 3700, 285},
    {"lblLabels", -1, "User PIN", kFilePane, 300, 3045, 720, 225},
    {"txtPersoFile", 1, nullptr, kFilePane, 1140, 3000, 1365, 285},
    {"lblLabels", -1, "Unblock PIN", kFilePane, 3000, 3045, 975, 225},
    {"txtPersoFile", 2, nullptr, kFilePane, 3960, 3000, 1365, 285},
    {"chkPersoFile", 1, nullptr, kFilePane, 300, 3380, 2475, 255},
    {"freGINA", 2, nullptr, kFilePane, 300, 3690, 5025, 675},
    {"chkPersoGinaFile", 0, nullptr, "freGINA(2)", 600, 30, 195, 195},
    {"lblLabels", -1, "Number of User  IDs", "freGINA(2)", 330, 270, 1575, 255},
    {"txtNumUserIDFile", 0, nullptr, "freGINA(2)", 1890, 270, 435, 285},
    {"updGINAFile", 0, nullptr, "freGINA(2)", 2310, 270, 195, 285},
    {"chkEncryptFile", 0, nullptr, "freGINA(2)", 3060, 270, 1875, 255},
    // The space display under the logon frame, the transport key and the buttons beside it.
    {"picFileSpace", -1, nullptr, kFilePane, 60, 4470, 2385, 1575},
    {"lblLabels", 27, nullptr, kFilePane, 60, 4470, 2500, 255},
    {"lblSpace", 2, nullptr, kFilePane, 60, 5790, 2385, 255},
    {"txtTransportKey", 0, nullptr, kFilePane, 2580, 4470, 2745, 315},
    {"optAsciiHex", 0, nullptr, kFilePane, 2580, 4800, 1200, 300},
    {"optAsciiHex", 1, nullptr, kFilePane, 3840, 4800, 1500, 300},
    {"cmdSelect", 2, nullptr, kFilePane, 2580, 5160, 1800, 375},
    {"cmdProfileFile", 4, nullptr, kFilePane, 3450, 5580, 1015, 375},
    {"cmdPersonalizeFile", -1, nullptr, kFilePane, 4560, 5580, 1015, 375},

    // The Digital IDs tab: the tree and the column of buttons right of it.
    {"tvwDigIDs", -1, nullptr, kIds, 0, 0, 4515, 6225},
    {"cmdDigID", 0, nullptr, kIds, 4560, 120, 1130, 495},
    {"cmdDigID", 4, nullptr, kIds, 4560, 720, 1130, 495},
    {"cmdDigID", 5, nullptr, kIds, 4560, 1320, 1130, 495},
    {"cmdDigID", 1, nullptr, kIds, 4560, 1920, 1130, 495},
    {"cmdDigID", 2, nullptr, kIds, 4560, 2520, 1130, 495},
    {"cmdDigID", 3, nullptr, kIds, 4560, 3120, 1130, 495},

    // The PIN tab: the user PIN's frame over the two unblock frames (one shows,
    // by the card), each with its rows of label and box and its buttons; the
    // dialogs' buttons under them. txtChange(6) is not used and stays hidden.
    {"fraPINS", 0, nullptr, kPin, 120, 120, 5580, 1950},
    {"lblChange", 0, nullptr, "fraPINS(0)", 120, 345, 2040, 255},
    {"txtChange", 0, nullptr, "fraPINS(0)", 2280, 300, 1800, 315},
    {"lblChange", 1, nullptr, "fraPINS(0)", 120, 735, 2040, 255},
    {"txtChange", 1, nullptr, "fraPINS(0)", 2280, 690, 1800, 315},
    {"lblChange", 2, nullptr, "fraPINS(0)", 120, 1125, 2040, 255},
    {"txtChange", 2, nullptr, "fraPINS(0)", 2280, 1080, 1800, 315},
    {"comChange", 0, nullptr, "fraPINS(0)", 1155, 1470, 2580, 375},
    {"comChange", 6, nullptr, "fraPINS(0)", 2880, 1470, 2580, 375},
    {"fraPINS", 1, nullptr, kPin, 120, 2190, 5580, 1950},
    {"lblChange", 3, nullptr, "fraPINS(1)", 120, 345, 2040, 255},
    {"txtChange", 3, nullptr, "fraPINS(1)", 2280, 300, 1800, 315},
    {"lblChange", 4, nullptr, "fraPINS(1)", 120, 735, 2040, 255},
    {"txtChange", 4, nullptr, "fraPINS(1)", 2280, 690, 1800, 315},
    {"lblChange", 5, nullptr, "fraPINS(1)", 120, 1125, 2040, 255},
    {"txtChange", 5, nullptr, "fraPINS(1)", 2280, 1080, 1800, 315},
    {"comChange", 4, nullptr, "fraPINS(1)", 120, 1470, 2580, 375},
    {"comChange", 7, nullptr, "fraPINS(1)", 2880, 1470, 2580, 375},
    {"fraPINS", 2, nullptr, kPin, 120, 2190, 5580, 1950},
    {"lblChange", 6, nullptr, "fraPINS(2)", 120, 345, 2040, 255},
    {"txtTransportKey", 1, nullptr, "fraPINS(2)", 2280, 300, 1800, 315},
    {"optAsciiHex", 2, nullptr, "fraPINS(2)", 4200, 210, 1260, 270},
    {"optAsciiHex", 3, nullptr, "fraPINS(2)", 4200, 480, 1260, 270},
    {"lblChange", 7, nullptr, "fraPINS(2)", 120, 735, 2040, 255},
    {"txtChange", 7, nullptr, "fraPINS(2)", 2280, 690, 1800, 315},
    {"lblChange", 8, nullptr, "fraPINS(2)", 120, 1125, 2040, 255},
    {"txtChange", 8, nullptr, "fraPINS(2)", 2280, 1080, 1800, 315},
    {"comChange", 2, nullptr, "fraPINS(2)", 1500, 1470, 2580, 375},
    {"txtChange", 6, nullptr, kPin, 2280, 270, 1800, 315},
    {"comChange", 1, nullptr, kPin, 120, 4260, 2730, 390},
    {"comChange", 3, nullptr, kPin, 2970, 4260, 2730, 390},
    {"comChange", 5, nullptr, kPin, 2970, 4740, 2730, 390},

    // The head of the Card tab.
    {"lblLabels", 4, nullptr, kCard, 60, 90, 1020, 255},
    {"txtCardLabel", -1, nullptr, kCard, 1080, 60, 3675, 285},
    {"comCardLabelApply", -1, nullptr, kCard, 4800, 60, 675, 285},

    // The logon tab: the policy frame with its card-removal frame, the users' frame.
    {"lblInstall", -1, nullptr, kGina, 120, 120, 5580, 600},
    {"freGINA", 0, nullptr, kGina, 120, 90, 5580, 2100},
    {"chkGina", 1, nullptr, "freGINA(0)", 180, 255, 3180, 285},
    {"chkGina", 2, nullptr, "freGINA(0)", 420, 570, 3960, 285},
    {"lblGina", 0, nullptr, "freGINA(0)", 180, 915, 1950, 285},
    {"txtGina", -1, nullptr, "freGINA(0)", 2160, 870, 540, 315},
    {"lblGina", 1, nullptr, "freGINA(0)", 2760, 915, 900, 285},
    {"cmdGINA", 0, nullptr, "freGINA(0)", 3480, 210, 1920, 360},
    {"cmdGINA", 1, nullptr, "freGINA(0)", 4260, 840, 1140, 360},
    {"freGINA", 1, nullptr, "freGINA(0)", 180, 1230, 5220, 780},
    {"chkGina", 0, nullptr, "freGINA(1)", 120, 225, 3000, 255},
    {"optGinaCardRemoval", 0, nullptr, "freGINA(1)", 120, 495, 1200, 255},
    {"optGinaCardRemoval", 1, nullptr, "freGINA(1)", 1380, 495, 1950, 255},
    {"optGinaCardRemoval", 2, nullptr, "freGINA(1)", 3390, 495, 1650, 255},
    {"freGINA", 4, nullptr, kGina, 120, 2280, 5580, 3840},
    {"lstGINA", -1, nullptr, "freGINA(4)", 180, 300, 5220, 2880},
    {"cmdGINA", 2, nullptr, "freGINA(4)", 180, 3300, 1680, 390},
    {"cmdGINA", 3, nullptr, "freGINA(4)", 1950, 3300, 1680, 390},
    {"cmdGINA", 4, nullptr, "freGINA(4)", 3720, 3300, 1680, 390},
};

} // namespace

// The span views the static table, so it stays valid for the whole run and copies nothing. A
// container with a row of its own stands before the rows placed in it, so a walk in order can
// build each frame before its contents; keep that order when adding rows.
std::span<const ControlPlace> FormLayout() { return kPlaces; }

// The returned reference points into the static table, so callers may keep it. A row's caption,
// where it has one, must be passed exactly: "Number of User  IDs" has two spaces. Where the row
// has none, the caption argument is ignored, so lblLabels(0) is found with any text.
const ControlPlace& FormPlace(const QString& name, int index, const QString& caption)
{
    // The first match wins, so rows that share name and index need different captions. The
    // lblLabels rows with index -1 are such a group: "User PIN" and "Unblock PIN" differ in
    // nothing else that is compared here.
    for (const ControlPlace& place : kPlaces)
        if (name == QLatin1String(place.name) && index == place.index &&
            (!place.caption || caption == QLatin1String(place.caption)))
            return place;
    // A control without a row is a mistake in the table or the call, hence logic_error. The
    // message leaves out the caption, so a mistyped caption reads like a missing row, for example
    // lblLabels(-1).
    throw std::logic_error("no place in the form's layout for " + name.toStdString() + "(" + std::to_string(index) +
                           ")");
}

// The widget returned still belongs to its own parent; the caller only borrows it.
QWidget& FormParent(QWidget& root, const QString& name, int index)
{
    // No caption is passed, so this works for rows found by name and index alone; for a row that
    // names a caption, FormPlace throws.
    const QString parent = QLatin1String(FormPlace(name, index).parent);
    // findChild looks only below root, so root has to be checked on its own, as when the Java-card
    // pane itself is passed for cmdProfile(0).
    if (root.objectName() == parent)
        return root;
    // The search goes down through all levels, so freGINA(1) is found from the logon page although
    // it sits inside freGINA(0).
    if (auto* found = root.findChild<QWidget*>(parent))
        return *found;
    // Reached when root is not above the container or the container is not built yet, for example
    // when asking for chkGina(0) before freGINA(1) exists.
    throw std::logic_error("no container " + parent.toStdString() + " under " + root.objectName().toStdString());
}

} // namespace vrlZeph
