/*
 * Tests the control layer: property bags, typed conversions, members reached by name or dispid,
 * events, error trapping and placing on a form. Two small controls serve as subjects. Probe lets
 * an event handler change what its text setter stores and throws from a key handler; Snapper
 * corrects its own size through its site from inside Resize, which can bring on another Resize.
 * The fixture sets up the Qt application before each test, as widgets cannot exist without one.
 * Both controls carry Q_OBJECT in a source file, so the moc output has to be included at the end.
 */
#include "ax/Control.h"
#include "ax/Convert.h"
#include "ax/Dispatch.h"
#include "ax/Error.h"
#include "ax/Form.h"
#include "ax/PropertyBag.h"
#include "errortrap/ErrorTrap.h"
#include "qttesting/Application.h"
#include "testing/root.h"

#include <QCoreApplication>
#include <QKeyEvent>

#include <gtest/gtest.h>

namespace {

// A control with one property, one method and one event with a by-reference argument.
class Probe : public ax::Control {
    Q_OBJECT
    Q_PROPERTY(QString Text READ Text WRITE SetText)
    Q_PROPERTY(short Small READ Small WRITE SetSmall)

public:
    Probe() : Control("Probe") {}
    ax::DispTable Dispids() const override
    {
        static const ax::DispEntry table[] = {{0x68030000, ax::DispEntry::Property, "Text"},
                                              {0x68030001, ax::DispEntry::Property, "Small"},
                                              {0x60030002, ax::DispEntry::Method, "Twice"},
                                              {0x60030003, ax::DispEntry::Method, "Indexed"},
                                              {1, ax::DispEntry::Event, "Changing"}};
        return table;
    }
    QString Text() const { return m_text; }
    // The event goes out before m_text changes, and its by-reference length decides how much is
    // kept: for "hello" it offers 5, and a handler that writes 2 leaves "he".
    void SetText(const QString& text)
    {
        short length = static_cast<short>(text.size());
        emit Changing(length);
        m_text = text.left(length);
    }
    short Small() const { return m_small; }
    void SetSmall(short value) { m_small = value; }

public slots:
    int Twice(int value, const QString& suffix) { return value * 2 + static_cast<int>(suffix.size()); }
    // Parameters spelled as fixed-width typedefs, one of them by reference.
    QString Indexed(std::int16_t index, std::int16_t& count, std::int32_t offset)
    {
        ++count;
        return QString("%1 %2 %3").arg(index).arg(count).arg(offset);
    }

signals:
    void Changing(short& length);

protected:
    void OnKeyDown(std::int16_t& keyCode, std::int16_t&) override
    {
        if (keyCode == 'X')
            throw ax::RuntimeError(ax::errOverflow, "Probe");
    }

private:
    QString m_text;
    short m_small = 0;
};

// A control that holds its own size (60 x 40 pixels) in its Resize, as a
// fixed-size control does. Mark::Early: each Resize notes the image it finds
// and marks it; Mark::Late: it marks it through the DC once the size is its
// own; Mark::None: the image is left alone.
class Snapper : public ax::Control {
    Q_OBJECT

public:
    enum Mark { None, Early, Late };
    struct Seen {
        QSize control, image;
        bool cleared;
    };
    explicit Snapper(Mark mark) : Control("Snapper"), m_mark(mark) { SetHostBackColor(kBack); }
    ax::DispTable Dispids() const override { return {}; }
    // Pure green reads the same whether red or blue comes first, so the pixel checks do not depend
    // on the byte order.
    static constexpr ole::OLE_COLOR kBack = 0x00FF00;
    std::vector<Seen> seen;

protected:
    void OnResize() override
    {
        if (m_mark == Early) {
            // Taken before the red mark goes on. The previous Resize left its mark on the same
            // pixel, so green here means the image was cleared in between.
            seen.push_back({size(), Image().size(), Image().pixel(0, 0) == qRgb(0, 255, 0)});
            Image().setPixel(0, 0, qRgb(255, 0, 0));
        }
        // At 15 twips a pixel, 900 x 600 is the 60 x 40 of the checks. The comparison ends the
        // recursion, since setting the size can bring on another Resize; without a site nothing is
        // corrected.
        if (ax::Site* site = ControlSite(); site && site->Width() != 900)
            site->SetWidth(900);
        if (ax::Site* site = ControlSite(); site && site->Height() != 600)
            site->SetHeight(600);
        if (m_mark == Late && size() == QSize(60, 40))
            gdi::ImageOf(ImageDC())->setPixel(1, 1, qRgb(0, 0, 255));
    }

private:
    Mark m_mark;
};

class ActiveX : public ::testing::Test {
protected:
    void SetUp() override { qttesting::Application(); }
};

TEST_F(ActiveX, BagLeavesOutDefaultsAndNoPicture)
{
    ax::PropertyBag bag;
    bag.WriteProperty("Caption", QString("&OK"), QString("&CoolButton1"));
    bag.WriteProperty("Style", 0, 0);
    bag.WriteProperty("Picture", QVariant::fromValue(std::make_shared<ole::Picture>()), QVariant());
    bag.WriteProperty("Enabled", false, true);
    EXPECT_EQ(bag.Keys(), (QStringList{"Caption", "Enabled"}));
    // A value equal to its default is not stored, so the reader's own default comes back: 7, not
    // the 0 that was written. Writer and reader must therefore name the same default.
    EXPECT_EQ(bag.ReadProperty("Style", 7).toInt(), 7);

    QImage image(4, 2, QImage::Format_RGB32);
    image.fill(Qt::blue);
    bag.WriteProperty("Picture", QVariant::fromValue(ole::Picture::FromIcon(image)), QVariant());
    bag.WriteProperty("Font", QFont("DejaVu Sans", 11), QFont("DejaVu Sans", 8));
    bag.WriteProperty("Note", QString("two\nlines \\ and = sign"), QString());
    QString path = QString::fromStdString((videvov::testing::CurrentRoot() / "bag.txt").string());
    bag.Save(path);

    ax::PropertyBag loaded = ax::PropertyBag::Load(path);
    EXPECT_EQ(loaded.Keys(), bag.Keys());
    EXPECT_EQ(loaded.ReadProperty("Caption").toString(), "&OK");
    EXPECT_EQ(loaded.ReadProperty("Enabled", true).toBool(), false);
    EXPECT_EQ(loaded.ReadProperty("Note").toString(), "two\nlines \\ and = sign");
    EXPECT_EQ(loaded.ReadProperty("Font").value<QFont>().pointSize(), 11);
    auto picture = loaded.ReadProperty("Picture").value<ole::PicturePtr>();
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->Type(), ole::Picture::Icon);
    EXPECT_EQ(picture->Image().pixel(3, 1), qRgb(0, 0, 255));
    // A file that does not exist loads as an empty bag, not as an error.
    EXPECT_TRUE(ax::PropertyBag::Load(path + ".missing").Keys().isEmpty());
}

TEST_F(ActiveX, TypedReadsRaiseRunTimeErrors)
{
    EXPECT_EQ(ax::ToInteger(QVariant(-32768)), -32768);
    EXPECT_EQ(ax::ToLong(QVariant(QString("12"))), 12);
    try {
        ax::ToInteger(QVariant(70000));
        FAIL();
    } catch (const ax::RuntimeError& e) {
        EXPECT_EQ(e.Number(), 6);
        EXPECT_EQ(e.Description(), "Overflow");
    }
    EXPECT_THROW(ax::ToLong(QVariant(QString("wide"))), ax::RuntimeError);
    // Halves go to the even neighbour, so 2.5 falls to 2 while 3.5 rises to 4.
    EXPECT_EQ(ax::Round(2.5), 2);
    EXPECT_EQ(ax::Round(3.5), 4);
    EXPECT_EQ(ax::Round(-0.5), 0);
}

TEST_F(ActiveX, MembersByNameAndDispid)
{
    Probe probe;
    ax::SetProperty(probe, ax::Lookup(probe.Dispids(), 0x68030000, ax::DispEntry::Property).name,
                    QString("hello"));
    // Members are found whatever the case of the name.
    EXPECT_EQ(ax::GetProperty(probe, "text").toString(), "hello");
    ax::SetProperty(probe, "Small", 12);
    EXPECT_EQ(probe.Small(), 12);
    EXPECT_EQ(ax::CallMethod(probe, "Twice", {20, QString("abc")}).toInt(), 43);
    try {
        ax::GetProperty(probe, "Missing");
        FAIL();
    } catch (const ax::RuntimeError& e) {
        EXPECT_EQ(e.Number(), 438);
    }
    EXPECT_THROW(ax::Lookup(probe.Dispids(), 0x1234, ax::DispEntry::Method), ax::RuntimeError);
}

TEST_F(ActiveX, ArgumentsConvertToTheDeclaredTypesAsLateBindingDoes)
{
    Probe probe;
    const struct {
        QVariant index;
        const char* result; // or the error number
        long error;
    } cases[] = {
        {3, "3 1 7", 0},
        {QString("12"), "12 1 7", 0},
        {2.5, "2 1 7", 0},        // halves to even
        {3.5, "4 1 7", 0},
        {true, "-1 1 7", 0},      // True is -1
        {-32768, "-32768 1 7", 0},
        {32768, nullptr, 6},      // past a 16-bit parameter: overflow
        {70000.0, nullptr, 6},
        {QString("twelve"), nullptr, 13},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index.toString().toStdString());
        try {
            // Arguments 0 and 7 stay fixed while the first varies. Indexed raises the 0 to 1,
            // which is the middle number of each result.
            QVariant result = ax::CallMethod(probe, "indexed", {c.index, 0, 7});
            EXPECT_EQ(c.error, 0);
            EXPECT_EQ(result.toString(), c.result);
        } catch (const ax::RuntimeError& e) {
            // A row that expects success holds 0 here, so an unexpected error fails the test as
            // well.
            EXPECT_EQ(e.Number(), c.error);
        }
    }
    try {
        // The third parameter is 32 bits wide and ends at 2147483647, so this one overflows
        // although the first two fit.
        ax::CallMethod(probe, "Indexed", {1, 0, 3000000000.0});
        FAIL();
    } catch (const ax::RuntimeError& e) {
        EXPECT_EQ(e.Number(), 6);
    }
}

TEST_F(ActiveX, EventArgumentsAreByReference)
{
    Probe probe;
    std::vector<std::string> seen;
    ax::EventSink sink(probe, probe.Dispids(), [&](const ax::DispEntry& event, QVariantList& args) {
        seen.push_back(event.name);
        ASSERT_EQ(args.size(), 1);
        EXPECT_EQ(args[0].toInt(), 5);
        args[0] = 2; // the host shortens the text
    });
    probe.SetText("hello");
    EXPECT_EQ(seen, std::vector<std::string>{"Changing"});
    EXPECT_EQ(probe.Text(), "he");
}

TEST_F(ActiveX, NotificationErrorsGoToTheTrap)
{
    std::vector<errortrap::Report> reports;
    auto previous = errortrap::SetDialogHook([&](const errortrap::Report& r) { reports.push_back(r); });
    Probe probe;
    QKeyEvent key(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, "x");
    // sendEvent delivers before it returns, so the error Probe throws for X has been reported by
    // the next line.
    QCoreApplication::sendEvent(&probe, &key);
    // Put back before the assertions, since ASSERT_EQ can leave the test at once and the hook
    // refers to a local vector.
    errortrap::SetDialogHook(previous);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].number, 6);
    EXPECT_EQ(reports[0].source, "Probe");
    EXPECT_EQ(reports[0].trace, std::vector<std::string>{"Probe.KeyDown"});
}

TEST_F(ActiveX, ExtenderIsInTwipsAndTheDefaultShowsAsAmbient)
{
    // Locals are destroyed in reverse order, so the controls go before the form they sit on.
    ax::Form form;
    Probe a, b;
    EXPECT_THROW(a.Ambients(), ax::RuntimeError) << "no site yet: error 398";
    ax::Site& first = form.Place(a, 150, 30, 1215, 405);
    ax::Site& second = form.Place(b, 1425, 30, 1215, 405);
    // 15 twips make a pixel: 150 and 30 become 10 and 2, 1215 and 405 become 81 and 27.
    EXPECT_EQ(a.geometry(), QRect(10, 2, 81, 27));
    EXPECT_EQ(first.Width(), 1215);
    second.SetDefault(true);
    EXPECT_TRUE(b.Ambients().displayAsDefault);
    // Making one site the default takes it away from the other.
    first.SetDefault(true);
    EXPECT_FALSE(second.Default());
    EXPECT_TRUE(first.Default());
    form.SetWidth(1575);
    EXPECT_EQ(form.Width(), 1575);
}

// Placing or resizing a control whose Resize resizes it again: the image ends
// at the size the control settles on, cleared to its back colour, with what
// the last Resize drew; the DC asked for before has it; each Resize that looks
// finds the image at its own size, cleared.
TEST_F(ActiveX, TheImageFollowsTheSizeAResizeSettlesOn)
{
    auto expectSettled = [](Snapper& control, gdi::HDC before, QPoint mark, QRgb colour) {
        EXPECT_EQ(control.size(), QSize(60, 40));
        ASSERT_EQ(gdi::ImageOf(before)->size(), QSize(60, 40)) << "the DC holds the image of the last size";
        EXPECT_EQ(gdi::ImageOf(before)->pixel(mark), colour);
        EXPECT_EQ(control.Image().pixel(59, 39), qRgb(0, 255, 0));
    };
    const struct {
        Snapper::Mark mark;
        QPoint drawn;
        QRgb colour;
    } cases[] = {{Snapper::None, {1, 1}, qRgb(0, 255, 0)},
                 {Snapper::Early, {0, 0}, qRgb(255, 0, 0)},
                 {Snapper::Late, {1, 1}, qRgb(0, 0, 255)}};
    for (const auto& [mark, drawn, colour] : cases) {
        SCOPED_TRACE(mark);
        ax::Form form;
        Snapper control(mark);
        // Asked for before placing, so that the checks can tell whether an old DC follows the
        // control to its new image.
        const gdi::HDC dc = control.ImageDC();
        // 150 x 39 pixels, too wide and one row too short, so both corrections in OnResize have to
        // run.
        ax::Site& site = form.Place(control, 0, 0, 2250, 585);
        expectSettled(control, dc, drawn, colour);
        // Black matches no expected colour, so anything left of the old image would show.
        gdi::ImageOf(dc)->fill(Qt::black);
        site.SetWidth(1500); // 100 pixels, outside any placing
        expectSettled(control, dc, drawn, colour);
        EXPECT_EQ(control.Image().pixel(30, 20), qRgb(0, 255, 0)) << "cleared by the new size";
        for (const Snapper::Seen& seen : control.seen) {
            // An image is at least 1 x 1, even when the control has no width or height.
            EXPECT_EQ(seen.image, seen.control.expandedTo(QSize(1, 1)));
            EXPECT_TRUE(seen.cleared);
        }
        // Only Early records anything; without this check the loop above would pass on an empty
        // list.
        EXPECT_EQ(control.seen.empty(), mark != Snapper::Early);
    }
}

} // namespace

#include "ActiveXTest.moc"
