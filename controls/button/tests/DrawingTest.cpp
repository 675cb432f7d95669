/*
 * Checks what the button paints by grabbing it into an image and comparing single pixels with
 * system colours. A test sets properties and sends mouse or focus events straight to the button,
 * then looks at frame corners, the arrow, the picture or the box around the caption's dark pixels.
 * Positions are exact for a button of 100 x 30 pixels, whose drop-down part begins at x 90. Pushed
 * and focused states persist between steps, so a test that goes on must release or unfocus first.
 */
#include "ButtonFixture.h"

#include <QFocusEvent>
#include <QMouseEvent>

namespace {

constexpr QRgb kBlack = qRgb(0, 0, 0);

class Drawing : public ButtonTest {
protected:
    void SetUp() override
    {
        ButtonTest::SetUp();
        button->resize(100, 30);
    }
    void Hover()
    {
        // The hook is switched before the move is sent, so the button finds itself under the
        // pointer while it handles the event.
        pointerOver = true;
        Mouse(QEvent::MouseMove, 50, 10, Qt::NoButton, Qt::NoButton);
    }
    void Mouse(QEvent::Type type, int x, int y, Qt::MouseButton b = Qt::LeftButton,
               Qt::MouseButtons held = Qt::LeftButton)
    {
        QMouseEvent event(type, QPointF(x, y), QPointF(x, y), b, held, Qt::NoModifier);
        QCoreApplication::sendEvent(button, &event);
    }
    void Focus(bool in)
    {
        // Sent directly, so the test does not depend on the window being shown or active.
        QFocusEvent event(in ? QEvent::FocusIn : QEvent::FocusOut);
        QCoreApplication::sendEvent(button, &event);
    }
    // The box around the dark (caption) pixels inside the face.
    QRect Ink()
    {
        // The scan stays 3 pixels inside the edges and ends at x 85, which keeps out the frames
        // and the drop-down arrow.
        QImage image = button->grab().toImage();
        QRect box;
        for (int y = 3; y < 27; ++y)
            for (int x = 3; x < 86; ++x) {
                // Dark or anti-aliased grey caption pixels; not the red picture.
                QRgb c = image.pixel(x, y);
                // Pure red has a qGray of 255 * 11 / 32 = 87, below the limit of 160, so without
                // this test the picture would count as caption.
                const bool red = qRed(c) > 200 && qGreen(c) < 80;
                // Uniting with a null rectangle gives the other one, so the first dark pixel
                // starts the box.
                if (qGray(c) < 160 && !red)
                    box |= QRect(x, y, 1, 1);
            }
        return box;
    }
    // The arrow is three centred black rows of 5, 3 and 1 pixels. With arrowX 91 and mid 15 they
    // cover x 92 to 96, 93 to 95 and 94, on rows 15, 16 and 17.
    bool ArrowIsExact(int arrowX, int mid)
    {
        QImage image = button->grab().toImage();
        struct Row {
            int from, to, y;
        } rows[] = {{arrowX + 1, arrowX + 6, mid}, {arrowX + 2, arrowX + 5, mid + 1}, {arrowX + 3, arrowX + 4, mid + 2}};
        for (const Row& r : rows) {
            for (int x = r.from; x < r.to; ++x)
                if (image.pixel(x, r.y) != kBlack)
                    return false;
            // The pixels on both sides of a row must not be black, or a wider arrow would pass.
            if (image.pixel(r.from - 1, r.y) == kBlack || image.pixel(r.to, r.y) == kBlack)
                return false;
        }
        return true;
    }
};

TEST_F(Drawing, SoftButtonIsFlatUntilHovered)
{
    QRgb face = System(gdi::COLOR_BTNFACE);
    // Two opposite corners and the pixels one step inside them, where both lines of a raised frame
    // would show.
    for (auto [x, y] : {std::pair{0, 0}, {1, 1}, {99, 29}, {98, 28}})
        EXPECT_EQ(Pixel(x, y), face) << x << "," << y;
    Hover();
    EXPECT_EQ(Pixel(0, 0), System(gdi::COLOR_BTNHIGHLIGHT));
    EXPECT_EQ(Pixel(99, 29), System(gdi::COLOR_3DDKSHADOW));
}

TEST_F(Drawing, DropDownPartHasItsFrameAndAnExactArrow)
{
    button->SetCaption(""); // no focus rectangle near the arrow
    button->SetDropDown(true);
    EXPECT_TRUE(ArrowIsExact(91, 15)) << "the arrow shows in the flat look too";
    Hover();
    EXPECT_EQ(Pixel(89, 29), System(gdi::COLOR_3DDKSHADOW)) << "main frame ends at 90";
    EXPECT_EQ(Pixel(90, 0), System(gdi::COLOR_BTNHIGHLIGHT)) << "drop-down frame starts at 90";
    EXPECT_TRUE(ArrowIsExact(91, 15));

    // Style 1 with focus adds an outline one pixel wide. The frames move inside it, so the
    // drop-down frame starts at 89 instead of 90 and the arrow moves from 91 to 90.
    button->SetButtonStyle(1);
    Focus(true);
    EXPECT_EQ(Pixel(0, 0), System(gdi::COLOR_3DDKSHADOW)) << "the dark outline";
    EXPECT_EQ(Pixel(99, 0), System(gdi::COLOR_3DDKSHADOW));
    EXPECT_EQ(Pixel(1, 1), System(gdi::COLOR_BTNHIGHLIGHT)) << "frames inset by one";
    EXPECT_EQ(Pixel(89, 1), System(gdi::COLOR_BTNHIGHLIGHT)) << "the drop-down part one pixel left";
    EXPECT_TRUE(ArrowIsExact(90, 15));

    Mouse(QEvent::MouseButtonPress, 95, 10);
    EXPECT_TRUE(ArrowIsExact(90, 15)) << "a pushed drop-down part keeps its arrow";
}

// The picture sits at the top left, covering 3 to 10 in both directions, and is 8 pixels wide, so
// (11, 11) is the first point past its corner. Pushed, it covers 4 to 11, which uncovers (3, 3).
TEST_F(Drawing, PushingShiftsPictureAndCaptionByOnePixel)
{
    QImage red(8, 8, QImage::Format_RGB32);
    red.fill(Qt::red);
    button->SetPicture(ole::Picture::FromBitmap(red));
    button->SetPictureHAlign(0);
    button->SetPictureVAlign(0);
    button->SetCaption("II");
    button->SetDropDown(true);
    // Measured before any press; the later boxes are compared with this one.
    QRect ink = Ink();
    ASSERT_FALSE(ink.isEmpty());
    EXPECT_EQ(Pixel(3, 3), qRgb(255, 0, 0));
    EXPECT_NE(Pixel(11, 11), qRgb(255, 0, 0));

    Mouse(QEvent::MouseButtonPress, 50, 10);
    EXPECT_EQ(Pixel(3, 3), System(gdi::COLOR_BTNFACE)) << "the picture moved away";
    EXPECT_EQ(Pixel(4, 4), qRgb(255, 0, 0));
    EXPECT_EQ(Pixel(0, 0), System(gdi::COLOR_3DDKSHADOW)) << "a pushed frame";
    EXPECT_EQ(Ink(), ink.translated(1, 1));
    // Ends the push, so the next press starts from the unshifted picture and caption.
    Mouse(QEvent::MouseButtonRelease, 50, 10, Qt::LeftButton, Qt::NoButton);

    // x 95 is in the drop-down part, whose press must leave the main face still.
    Mouse(QEvent::MouseButtonPress, 95, 10);
    EXPECT_EQ(Pixel(3, 3), qRgb(255, 0, 0)) << "a drop-down press moves nothing";
    EXPECT_EQ(Ink(), ink);
    Mouse(QEvent::MouseButtonRelease, 95, 10, Qt::LeftButton, Qt::NoButton);

    button->SetTextHOffset(4);
    EXPECT_EQ(Ink(), ink.translated(4, 0));
    EXPECT_EQ(Pixel(3, 3), qRgb(255, 0, 0)) << "the offset leaves the picture";
}

// The focus rectangle is found as the box around all pixels that differ between the unfocused and
// the focused image, so the test needs no knowledge of its dots or colour.
TEST_F(Drawing, FocusRectangleSurroundsTheCaptionWhileFocused)
{
    button->SetCaption("OK");
    QImage plain = button->grab().toImage();
    Focus(true);
    QImage focused = button->grab().toImage();
    QRect changed;
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 100; ++x)
            if (plain.pixel(x, y) != focused.pixel(x, y))
                changed |= QRect(x, y, 1, 1);
    ASSERT_FALSE(changed.isEmpty());
    EXPECT_GT(changed.left(), 20) << "around the caption, not the button";
    EXPECT_LT(changed.right(), 80);
    // Comparing the whole images proves that losing focus leaves no trace.
    Focus(false);
    EXPECT_EQ(button->grab().toImage(), plain);
    button->SetCaption("");
    Focus(true);
    QImage empty = button->grab().toImage();
    // The button is flat without hover, so the row has the face colour from edge to edge unless
    // text or a focus rectangle crosses it.
    for (int x = 0; x < 100; ++x)
        EXPECT_EQ(empty.pixel(x, 20), System(gdi::COLOR_BTNFACE)) << "no text and no focus rectangle";
}

TEST_F(Drawing, DisabledCaptionIsGrey)
{
    button->SetCaption("WWW");
    button->SetEnabled(false);
    QImage image = button->grab().toImage();
    QRgb grey = System(gdi::COLOR_GRAYTEXT);
    bool greySeen = false;
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 100; ++x)
            greySeen |= image.pixel(x, y) == grey;
    EXPECT_TRUE(greySeen);
    EXPECT_TRUE(Ink().isEmpty()) << "no dark caption pixels";
    EXPECT_EQ(button->ForeColor(), 0x80000012u) << "ForeColor is put back";
}

} // namespace
