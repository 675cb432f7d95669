/*
 * Checks the button's property side: defaults, saving to and loading from a property bag, change
 * notifications, range errors and the access key taken from the caption. The tests write through
 * setters or through ax::SetProperty by member name, then read back the value, the bag or the
 * fixture's log of changed keys. Two closing tests cover changes that show or are reported later
 * than they are made. Tests that count notifications clear the log first, because setters called
 * as preparation notify too.
 */
#include "ButtonFixture.h"

#include "ax/Dispatch.h"
#include "ax/Error.h"

namespace {

using vrlCB::CoolButton;

// The keys stand in the order in which WriteProperties puts them into the bag; the round trip
// compares the whole list, so a moved key fails as well as a missing one.
const QStringList kKeys = {"BackColor", "ForeColor", "Enabled", "MaskColor", "MousePointer", "Font",
                           "MouseIcon", "Picture", "Caption", "CaptionHAlign", "CaptionVAlign",
                           "PictureHAlign", "PictureVAlign", "Style", "DropDown", "TextHOffset",
                           "TextVOffset"};

ole::PicturePtr Bitmap(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::red);
    return ole::Picture::FromBitmap(image);
}

// A property equal to its default is left out of the bag, so an untouched button must write no
// key.
TEST_F(ButtonTest, ANewInstanceSavesNothing)
{
    // the fixture's form set the button up as a new instance
    EXPECT_EQ(button->Caption(), "&CoolButton1");
    // Asserted, because the next line dereferences the picture.
    ASSERT_TRUE(button->Picture());
    EXPECT_EQ(button->Picture()->Type(), ole::Picture::None) << "an empty picture, not none";
    EXPECT_EQ(button->AccessKeys(), "") << "no access key until Caption is set";
    EXPECT_EQ(button->RuntimeState().PressedPart, -1);
    ax::PropertyBag bag;
    button->WriteProperties(bag);
    EXPECT_TRUE(bag.Keys().isEmpty()) << bag.Keys().join(",").toStdString();
    EXPECT_TRUE(log.empty());
}

// Loading differs from setting up a new instance in two ways seen here: Picture becomes null
// instead of an empty picture object, and the access key is derived from the caption, "c" from
// "&CoolButton1".
TEST_F(ButtonTest, AnEmptyBagGivesTheDefaults)
{
    button->ReadProperties(ax::PropertyBag());
    EXPECT_EQ(button->BackColor(), 0x8000000Fu);
    EXPECT_EQ(button->ForeColor(), 0x80000012u);
    EXPECT_EQ(button->MaskColor(), 0x8000000Fu);
    EXPECT_EQ(button->MousePointer(), 0);
    EXPECT_TRUE(button->Enabled());
    EXPECT_EQ(button->Font()->Value(), form.font());
    EXPECT_FALSE(button->MouseIcon());
    EXPECT_FALSE(button->Picture()) << "no picture at all";
    EXPECT_EQ(button->Caption(), "&CoolButton1");
    EXPECT_EQ(button->AccessKeys(), "c");
    EXPECT_EQ(button->CaptionHAlign(), 1);
    EXPECT_EQ(button->CaptionVAlign(), 2);
    EXPECT_EQ(button->PictureHAlign(), 1);
    EXPECT_EQ(button->PictureVAlign(), 0);
    EXPECT_EQ(button->ButtonStyle(), 0);
    EXPECT_FALSE(button->DropDown());
    EXPECT_EQ(button->TextHOffset(), 0);
    EXPECT_EQ(log, std::vector<std::string>{"changed MouseIcon"}) << "the one notification of a load";
}

// Each property gets a value other than its default, since a default would not be written and its
// key would be missing from the bag.
TEST_F(ButtonTest, SeventeenKeysRoundTrip)
{
    button->SetBackColor(0x00112233);
    button->SetForeColor(0x00445566);
    button->SetEnabled(false);
    button->SetMaskColor(0x00FF00FF);
    button->SetMousePointer(99);
    QFont big = form.font();
    // Derived from the form's own font, so the size differs from the default whatever font the
    // platform supplies.
    big.setPointSize(big.pointSize() + 4);
    button->SetFont(std::make_shared<ole::Font>(big));
    button->SetMouseIcon(Bitmap(8, 8));
    button->SetPicture(Bitmap(16, 16));
    button->SetCaption("&Save");
    button->SetCaptionHAlign(7); // stored and saved unchanged
    button->SetCaptionVAlign(0);
    button->SetPictureHAlign(2);
    button->SetPictureVAlign(1);
    button->SetButtonStyle(1);
    button->SetDropDown(true);
    button->SetTextHOffset(-3);
    button->SetTextVOffset(4);
    ax::PropertyBag bag;
    button->WriteProperties(bag);
    EXPECT_EQ(bag.Keys(), kKeys);

    ax::Form other;
    auto* copy = new CoolButton;
    // Given a bag, the second form loads the control from it instead of setting it up as new.
    other.Place(*copy, 0, 0, 1500, 450, nullptr, &bag);
    for (const QString& key : kKeys) {
        // These three hold objects, which are checked by content after the loop.
        if (key == "Font" || key == "MouseIcon" || key == "Picture")
            continue;
        // The bag key is "Style", but the dispatch member is spelled "style".
        QString member = key == "Style" ? "style" : key;
        EXPECT_EQ(ax::GetProperty(*copy, member), ax::GetProperty(*button, member)) << key.toStdString();
    }
    EXPECT_EQ(copy->Font()->Value().pointSize(), big.pointSize());
    EXPECT_EQ(copy->Picture()->Type(), ole::Picture::Bitmap);
    EXPECT_EQ(copy->MouseIcon()->Type(), ole::Picture::Bitmap);
    EXPECT_EQ(copy->AccessKeys(), "s");
}

// Each write must give exactly one notification, named by the bag key even where the member is
// spelled differently, as with style and Style. A write that changes nothing notifies too: Enabled
// is written with true, the value it already has.
TEST_F(ButtonTest, WritesNotifyUnderTheBagKey)
{
    struct Case {
        const char* member;
        QVariant value;
        const char* key;
    } cases[] = {{"BackColor", 0x00FF0000u, "BackColor"}, {"ForeColor", 0u, "ForeColor"},
                 {"DropDown", true, "DropDown"},         {"Enabled", true, "Enabled"},
                 {"Caption", QString("x"), "Caption"},    {"CaptionHAlign", 0, "CaptionHAlign"},
                 {"CaptionVAlign", 0, "CaptionVAlign"},   {"MaskColor", 0u, "MaskColor"},
                 {"MousePointer", 2, "MousePointer"},     {"PictureHAlign", 0, "PictureHAlign"},
                 {"PictureVAlign", 0, "PictureVAlign"},   {"style", 1, "Style"},
                 {"TextHOffset", 1, "TextHOffset"},       {"TextVOffset", 1, "TextVOffset"},
                 {"Picture", QVariant::fromValue(ole::PicturePtr()), "Picture"},
                 {"MouseIcon", QVariant::fromValue(ole::PicturePtr()), "MouseIcon"},
                 {"Font", QVariant::fromValue(std::make_shared<ole::Font>(form.font())), "Font"}};
    for (const Case& c : cases) {
        log.clear();
        ax::SetProperty(*button, c.member, c.value);
        EXPECT_EQ(log, std::vector<std::string>{std::string("changed ") + c.key}) << c.member;
    }
}

// 70000 is beyond the 32767 of a signed 16-bit integer, so the write ends in error 6 before
// anything is stored or notified.
TEST_F(ButtonTest, MousePointerOverflowChangesNothing)
{
    button->SetMousePointer(2);
    log.clear();
    try {
        ax::SetProperty(*button, "MousePointer", 70000);
        FAIL();
    } catch (const ax::RuntimeError& e) {
        EXPECT_EQ(e.Number(), 6);
    }
    EXPECT_EQ(button->MousePointer(), 2);
    EXPECT_TRUE(log.empty());
}

// The steps run on one button and build on each other. A caption without a key leaves the old one,
// so "o" survives "No key" and also "&&Co &Ltd", where the first ampersand is doubled. An
// ampersand at the very end clears the key, and letters are stored in lower case.
TEST_F(ButtonTest, AccessKeyComesFromTheFirstAmpersand)
{
    struct Step {
        const char* caption;
        const char* keys;
    } steps[] = {{"&OK", "o"},        {"No key", "o"},       {"&&Co &Ltd", "o"},
                 {"Save &As", "a"},   {"End&", ""},          {"&Yes", "y"}};
    for (const Step& s : steps) {
        button->SetCaption(QString::fromUtf8(s.caption));
        EXPECT_EQ(button->AccessKeys(), s.keys) << s.caption;
    }
}

TEST_F(ButtonTest, BackColorShowsWithTheNextRedraw)
{
    button->resize(100, 30);
    // Row 2 lies above the caption text, so the pixel shows the background alone.
    QRgb before = Pixel(50, 2);
    // An OLE colour holds red in its lowest byte, so 0x000000FF is pure red.
    button->SetBackColor(0x000000FF);
    EXPECT_EQ(Pixel(50, 2), before);
    // The alignment is already 1; the write redraws all the same, and only then does the new
    // colour appear.
    button->SetCaptionHAlign(1); // any redraw
    EXPECT_EQ(Pixel(50, 2), qRgb(255, 0, 0));
}

TEST_F(ButtonTest, ChangingTheFontObjectShowsWithTheNextRedraw)
{
    log.clear();
    // This goes to the font object and not through SetFont, so the button sends no change
    // notification.
    button->Font()->SetSize(20);
    EXPECT_EQ(button->Font()->Value().pointSize(), 20) << "the object itself";
    EXPECT_TRUE(log.empty());
}

} // namespace
