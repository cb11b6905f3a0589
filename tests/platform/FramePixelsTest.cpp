/*
 * Checks the pixel routines for captured frames, the registry of panel windows, the fake screen
 * capture and the conversion between native pixels and points. The pixel routines work on
 * surfaces, plain views of a pointer, a row stride and a size, which the helpers here lay over a
 * QImage. Each test writes through such a view and then reads the image back. Colours are 32-bit
 * values with alpha in the top byte, then red, green and blue.
 */
#include "platform/FramePixels.h"
#include "platform/CapturePanelRegistry.h"
#include "platform/fake/FakeScreenCapture.h"

#include <gtest/gtest.h>
#include <QImage>
#include <QPainter>
#include <QWindow>

using namespace ombrix::platform;

namespace {

// The surface does not own the pixels, so the image must outlive it. bits() first detaches an
// image that shares its data, so writes do not reach other copies.
pixels::Surface surface(QImage &image)
{
    return { image.bits(), image.bytesPerLine(), image.size() };
}
pixels::ConstSurface constSurface(const QImage &image)
{
    return { image.constBits(), image.bytesPerLine(), image.size() };
}

// The format is not premultiplied, so the colour given is the colour read back, even with alpha 0.
QImage filled(QSize size, QRgb pixel)
{
    QImage image(size, QImage::Format_ARGB32);
    image.fill(pixel);
    return image;
}

} // namespace

TEST(FramePixels, ForceOpaqueKeepsColours)
{
    // Alpha is 0 while the colour bytes are set; only the alpha byte may change.
    QImage image = filled({ 5, 3 }, 0x00123456);
    pixels::forceOpaque(surface(image));
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            EXPECT_EQ(image.pixel(x, y), 0xff123456u);
}

TEST(FramePixels, CopyAndFillClipToTheTarget)
{
    QImage target = filled({ 10, 10 }, 0xff000000);
    const QImage source = filled({ 4, 4 }, 0xffff0000);
    // Hanging over the top-left corner: only the 2 × 2 inside is written.
    pixels::copy(surface(target), QPoint(-2, -2), constSurface(source));
    // Source pixels (2, 2) to (3, 3) land on (0, 0) to (1, 1), and (2, 2) is the first pixel past
    // the copied square.
    EXPECT_EQ(target.pixel(0, 0), 0xffff0000u);
    EXPECT_EQ(target.pixel(1, 1), 0xffff0000u);
    EXPECT_EQ(target.pixel(2, 2), 0xff000000u);
    // Entirely outside: nothing happens.
    pixels::copy(surface(target), QPoint(20, 0), constSurface(source));
    pixels::fill(surface(target), QRect(8, 8, 10, 10), 0xff00ff00);
    // The rectangle reaches from 8 to 17, but the target ends at 9.
    EXPECT_EQ(target.pixel(9, 9), 0xff00ff00u);
    EXPECT_EQ(target.pixel(7, 7), 0xff000000u);
}

TEST(FramePixels, CopyOpaqueReadsBothByteOrdersOfAStream)
{
    // Bytes in memory B, G, R, x (BGRx) and R, G, B, x (RGBx), the x byte left at 0 as
    // a compositor leaves it; the frame is BGRA and opaque either way. The source is
    // wider than the target, whose row stride is wider than its pixels.
    const uchar bgrx[] = { 0x30, 0x20, 0x10, 0x00, 0x03, 0x02, 0x01, 0x7f, 0xaa, 0xbb, 0xcc, 0xdd };
    const uchar rgbx[] = { 0x10, 0x20, 0x30, 0x00, 0x01, 0x02, 0x03, 0x7f, 0xcc, 0xbb, 0xaa, 0xdd };
    struct Case {
        const uchar *bytes;
        bool swapRedBlue;
    };
    for (const Case &c : { Case { bgrx, false }, Case { rgbx, true } }) {
        QImage wide(4, 1, QImage::Format_ARGB32);
        wide.fill(0xffeeeeee);
        // A two-pixel surface over a four-pixel row: the stride covers 16 bytes, the width only 8
        // of them.
        pixels::Surface out { wide.bits(), wide.bytesPerLine(), QSize(2, 1) };
        // The source row is 12 bytes, three pixels of four. The first is 30 20 10 in BGRx order
        // and 10 20 30 in RGBx order, and both must give 0xff102030. The x byte is replaced with
        // 0xff, whether it was 0 or 0x7f.
        pixels::copyOpaque(out, { c.bytes, 12, QSize(3, 1) }, c.swapRedBlue);
        EXPECT_EQ(wide.pixel(0, 0), 0xff102030u) << c.swapRedBlue;
        EXPECT_EQ(wide.pixel(1, 0), 0xff010203u) << c.swapRedBlue;
        EXPECT_EQ(wide.pixel(2, 0), 0xffeeeeeeu) << "nothing past the target's width";
    }
}

TEST(FramePixels, BlendOverMatchesQPainter)
{
    // Premultiplied values, so no colour byte exceeds its alpha. 0x80800000 over 0xff3366cc gives
    // red 128 + 51 × 127 / 255, about 153, and green and blue of about 51 and 102.
    const QList<QRgb> sources { 0x80800000, 0x00000000, 0xff00ff00, 0x40102030, 0xc0c08040 };
    for (QRgb premultipliedSource : sources) {
        QImage expected = filled({ 1, 1 }, 0xff3366cc);
        QImage source(1, 1, QImage::Format_ARGB32_Premultiplied);
        source.setPixel(0, 0, premultipliedSource);
        // Copied before expected is painted over, so both blends start from the same backdrop.
        QImage actual = expected.copy();
        {
            QImage painted = expected.convertToFormat(QImage::Format_ARGB32_Premultiplied);
            QPainter painter(&painted);
            painter.drawImage(0, 0, source);
            // Painting is ended before the image is converted, so the painter is finished with it.
            painter.end();
            expected = painted.convertToFormat(QImage::Format_ARGB32);
        }
        pixels::blendOver(surface(actual), QPoint(0, 0), { source.constBits(), source.bytesPerLine(), source.size() });
        const QRgb a = actual.pixel(0, 0);
        const QRgb e = expected.pixel(0, 0);
        // Compares alpha and each colour byte separately, allowing one step for different
        // rounding.
        for (int shift : { 0, 8, 16, 24 })
            EXPECT_NEAR(int((a >> shift) & 0xff), int((e >> shift) & 0xff), 1) << std::hex << premultipliedSource;
    }
}

TEST(CapturePanelRegistry, WindowsComeAndGo)
{
    CapturePanelRegistry &registry = CapturePanelRegistry::shared();
    // The registry is shared by the whole process, so the revision is compared with its value at
    // this point, not with a fixed number.
    const auto before = registry.revision();
    registry.add(0x1234u);
    registry.add(0x1234u);
    // Adding the same id twice leaves one entry, and one remove() takes it out.
    EXPECT_EQ(registry.windows().count(0x1234u), 1);
    EXPECT_GT(registry.revision(), before);
    registry.remove(0x1234u);
    EXPECT_FALSE(registry.windows().contains(0x1234u));

    quint32 id = 0;
    {
        QWindow panel;
        registry.add(&panel);
        // The id is kept outside the block because the window is gone when the registry is checked
        // again; nothing calls remove() for it.
        id = quint32(panel.winId());
        EXPECT_TRUE(registry.windows().contains(id));
    }
    // A destroyed panel leaves the registry.
    EXPECT_FALSE(registry.windows().contains(id));
}

TEST(FakeScreenCapture, FramesCountAndKeepTheirSize)
{
    FakeScreenCapture fake;
    CaptureWindow window;
    window.id = 7;
    window.nativeGeometry = QRect(0, 0, 64, 48);
    GrabOptions options;
    // Skips the top 8 rows of a 64 × 48 window, which leaves frames of 64 × 40.
    options.sourceRect = QRect(0, 8, 64, 40);
    auto grabber = fake.createWindowGrabber(window, options);
    EXPECT_EQ(grabber->frameSize(), QSize(64, 40));
    const auto first = grabber->grab();
    const auto second = grabber->grab();
    ASSERT_EQ(second.status, GrabResult::Status::Frame);
    // The lowest byte of the first pixel carries the frame number, counted from 0. The first frame
    // is read after the second was taken, so it must have kept its own pixels.
    EXPECT_EQ(second.frame.image().pixel(0, 0) & 0xff, 1u);
    EXPECT_EQ(first.frame.image().pixel(0, 0) & 0xff, 0u);
    EXPECT_EQ(second.frame.image().pixel(10, 10), FakeScreenCapture::colourFor(7));
    // Requests are recorded per grabber, not per grab: two grabs leave one entry.
    ASSERT_EQ(fake.requests().size(), 1);
    EXPECT_EQ(fake.requests()[0].options.sourceRect, options.sourceRect);
}

TEST(CaptureDisplay, PointsAreNativePixelsOverTheScale)
{
    CaptureDisplay d;
    d.nativeGeometry = QRect(1920, 0, 2736, 1824);
    d.devicePixelRatio = 1.5;
    EXPECT_EQ(d.pointSize(), QSize(1824, 1216));
    // The logical origin is the native origin, as Qt lays screens out.
    EXPECT_EQ(d.logicalGeometry(), QRectF(1920, 0, 1824, 1216));
    // Only the distance from the display's origin is scaled: 300 / 1.5 = 200 and 150 / 1.5 = 100,
    // while 1920 stays as it is.
    EXPECT_EQ(d.toLogical(QPointF(1920 + 300, 150)), QPointF(1920 + 200, 100));
    EXPECT_EQ(d.toNative(d.toLogical(QPointF(2500, 999))), QPointF(2500, 999));
    // A scale of 1.25 truncates 1366 / 1.25 = 1092.8 points.
    d.nativeGeometry = QRect(0, 0, 1366, 768);
    d.devicePixelRatio = 1.25;
    // The height is cut as well: 768 / 1.25 = 614.4 becomes 614.
    EXPECT_EQ(d.pointSize(), QSize(1092, 614));
}
