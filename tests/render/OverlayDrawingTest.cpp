/*
 * Draws overlays onto a small canvas and probes single pixels to check where pictures, shadows and
 * borders land. Clips are given in canvas pixels, converted to normalised frames, paired with a
 * generated picture and passed to an OverlayRenderer, which draws the pictures first and the
 * borders after them. Flat colours, quadrants and stripes make a wrong crop, mirror, turn or blur
 * visible at a known point. The background blur is tested both directly and through the renderer,
 * with a fake segmenter in place of the platform's to control the mask.
 */
#include "render/compose/OverlayDrawing.h"
#include "render/compose/PersonSegmentation.h"
#include "render/compose/RoundedClipPath.h"

#include "RenderTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <numbers>

using namespace ombrix;
using namespace ombrix::render;
using model::VideoOverlayClip;

namespace {

constexpr QSize kCanvas(160, 90);
const QRectF kCanvasRect(0, 0, 160, 90);

// The normalised frame of a rectangle in canvas pixels.
QRectF frameOf(const QRectF &pixels)
{
    // Overlay frames are stored as fractions of the canvas: the rectangle (40, 20, 60, 40) becomes
    // x 0.25, y 0.222, width 0.375 and height 0.444. kCanvasRect turns them back into the same
    // pixels.
    return QRectF(pixels.x() / kCanvas.width(), pixels.y() / kCanvas.height(), pixels.width() / kCanvas.width(),
        pixels.height() / kCanvas.height());
}

VideoOverlayClip clipAt(const QRectF &pixels, VideoOverlayClip::MediaKind kind = VideoOverlayClip::MediaKind::video)
{
    VideoOverlayClip clip;
    clip.id = QUuid::createUuid();
    clip.mediaKind = kind;
    clip.normalizedFrame = frameOf(pixels);
    clip.duration = 10;
    return clip;
}

QImage solid(QSize size, QColor colour)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// Four quadrants: red top-left, green top-right, blue bottom-left, yellow bottom-right.
QImage quadrants(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    QPainter p(&image);
    // The right and bottom parts take whatever is left after the halving, so odd sizes are covered
    // without a gap.
    const int w = size.width() / 2;
    const int h = size.height() / 2;
    p.fillRect(0, 0, w, h, Qt::red);
    p.fillRect(w, 0, size.width() - w, h, Qt::green);
    p.fillRect(0, h, w, size.height() - h, Qt::blue);
    p.fillRect(w, h, size.width() - w, size.height() - h, Qt::yellow);
    return image;
}

// The crop is given in fractions of the picture, not of the canvas. Without one the whole picture
// is used.
OverlayFrame frameWith(const VideoOverlayClip &clip, const QImage &picture, std::optional<QRectF> crop = {})
{
    return OverlayFrame { clip, std::make_shared<const DecodedFrameImage>(DecodedFrameImage { 0, picture }), crop };
}

// Sets no clip on the painter, which matters for the comparison of the two drawing routes further
// down.
QImage draw(const OverlayFrames &frames, QColor background = Qt::black, double factor = 1,
    const OverlayRenderer &renderer = OverlayRenderer())
{
    QImage canvas(kCanvas, QImage::Format_RGB32);
    canvas.fill(background);
    QPainter p(&canvas);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // Pictures go first and borders second, so a border lies on top of the picture it frames.
    renderer.drawOverlays(p, frames, kCanvasRect, factor);
    renderer.drawBorders(p, frames, kCanvasRect, factor);
    p.end();
    return canvas;
}

// Which of the quadrant colours a pixel is (within a margin), else -1.
int quadrantOf(QRgb c)
{
    // The four colours differ by 255 in at least one channel, so a margin of 40 absorbs rounding
    // without letting a pixel match two of them. Blends along an edge match none and give -1.
    const auto near = [&](int r, int g, int b) {
        return std::abs(qRed(c) - r) < 40 && std::abs(qGreen(c) - g) < 40 && std::abs(qBlue(c) - b) < 40;
    };
    if (near(255, 0, 0))
        return 0;
    if (near(0, 255, 0))
        return 1;
    if (near(0, 0, 255))
        return 2;
    if (near(255, 255, 0))
        return 3;
    return -1;
}

// Runs from 0 for black to 765 for white.
int brightness(QRgb c)
{
    return qRed(c) + qGreen(c) + qBlue(c);
}

} // namespace

// The factor is held between 0.1 and 1 for videos: 0.05 acts as 0.1 and 1.7 as 1, so a 60 pixel
// width becomes 6 or stays 60. Images and logos keep their size whatever the factor.
TEST(OverlayDrawing, OverlayRectScalesOnlyVideosAboutTheirCentre)
{
    const QRectF pixels(40, 20, 60, 40);
    struct Case {
        VideoOverlayClip::MediaKind kind;
        double factor;
        double scale;
    };
    for (const Case &c : {
             Case { VideoOverlayClip::MediaKind::video, 1, 1 },
             Case { VideoOverlayClip::MediaKind::video, 0.5, 0.5 },
             Case { VideoOverlayClip::MediaKind::video, 0.05, 0.1 },
             Case { VideoOverlayClip::MediaKind::video, 1.7, 1 },
             Case { VideoOverlayClip::MediaKind::image, 0.5, 1 },
             Case { VideoOverlayClip::MediaKind::logo, 0.05, 1 },
         }) {
        const QRectF r = overlayRect(clipAt(pixels, c.kind), kCanvasRect, c.factor);
        EXPECT_NEAR(r.width(), 60 * c.scale, 1e-9) << c.factor;
        EXPECT_NEAR(r.height(), 40 * c.scale, 1e-9) << c.factor;
        EXPECT_NEAR(r.center().x(), pixels.center().x(), 1e-9);
        EXPECT_NEAR(r.center().y(), pixels.center().y(), 1e-9);
    }
}

TEST(OverlayDrawing, ACircleOverlayIsCutAndBorderedAlongTheSameCircle)
{
    // Square and 16:9 rectangles, at radius 999 and at half the short side less 0.5.
    for (const QRectF pixels : { QRectF(50, 15, 60, 60), QRectF(16, 9, 128, 72) }) {
        const double m = std::min(pixels.width(), pixels.height());
        // Both radii must give the same circle: one is far larger than the rectangle allows, the
        // other falls just short of half the short side, 29.5 of 30 or 35.5 of 36.
        for (const double radius : { 999.0, m / 2 - 0.5 }) {
            VideoOverlayClip clip = clipAt(pixels);
            clip.cornerRadius = radius;
            const QImage canvas = draw({ frameWith(clip, solid(QSize(64, 36), Qt::white)) });
            render::test::saveImage(canvas, QStringLiteral("overlay-circle-%1-%2").arg(pixels.width()).arg(radius));
            const QPointF c = pixels.center();
            EXPECT_GT(brightness(canvas.pixel(c.toPoint())), 700);
            // Just inside the circle's edge along the diagonal: the picture.
            const double d = (m / 2 - 3) / std::numbers::sqrt2;
            EXPECT_GT(brightness(canvas.pixel(QPointF(c.x() - d, c.y() - d).toPoint())), 600) << radius;
            // The rectangle's corner, outside the circle: neither picture nor border.
            EXPECT_LT(brightness(canvas.pixel(QPoint(int(pixels.left()) + 2, int(pixels.top()) + 2))), 120)
                << pixels.width() << " " << radius;
            // Half-way between the circle's left edge and the rectangle's for the wide one.
            if (pixels.width() > m) {
                // Probes x = 36, where the circle begins at 44 and the rectangle at 16. A rounded
                // rectangle with the largest possible radius would be a capsule and still cover
                // this point, so this tells a true circle from a clamped corner radius.
                EXPECT_LT(brightness(canvas.pixel(QPoint(int(c.x() - m / 2 - 8), int(c.y())))), 120);
            }
        }
    }
    // The border alone follows the circle: a ring, dark inside and outside it.
    VideoOverlayClip ring = clipAt(QRectF(16, 9, 128, 72));
    ring.cornerRadius = 999;
    ring.borderStyle = VideoOverlayClip::BorderStyle::thickWhite();
    QImage canvas(kCanvas, QImage::Format_RGB32);
    canvas.fill(Qt::black);
    QPainter p(&canvas);
    // The border is drawn without any picture, so whatever shows up on the black canvas comes from
    // the border itself.
    drawOverlayBorder(p, ring.borderStyle, overlayRect(ring, kCanvasRect, 1), ring.cornerRadius);
    p.end();
    EXPECT_GT(brightness(canvas.pixel(80 - 36 + 1, 45)), 400); // on the circle's left edge
    EXPECT_LT(brightness(canvas.pixel(18, 45)), 30); // the rectangle's left edge: nothing
    EXPECT_LT(brightness(canvas.pixel(80, 45)), 30);
}

// Runs each case along both routes and compares every pixel of the canvas, so the faster copy
// cannot drift away from the painter's result.
TEST(OverlayDrawing, DrawingStraightIntoTheFrameGivesWhatThePainterDraws)
{
    // A clip on the painter sends every overlay through QPainter; without one the
    // shadow, picture, mask and border are copied into the frame's pixels.
    QImage logo(QSize(40, 30), QImage::Format_ARGB32_Premultiplied);
    logo.fill(Qt::transparent);
    {
        QPainter p(&logo);
        p.setRenderHint(QPainter::Antialiasing);
        p.setBrush(QColor(30, 200, 90, 160));
        p.drawEllipse(QRectF(2, 2, 36, 26));
    }
    const auto clip = [](QRectF pixels, double radius, VideoOverlayClip::BorderStyle border) {
        VideoOverlayClip c = clipAt(pixels);
        c.cornerRadius = radius;
        c.borderStyle = border;
        return c;
    };
    using Border = VideoOverlayClip::BorderStyle;
    VideoOverlayClip mirrored = clip(QRectF(40, 10, 64, 48), 12, Border::thinWhite());
    mirrored.mirrored = true;
    // A rotated circle with a glow combines a turn, a round mask and a soft border in one case.
    VideoOverlayClip turned = clip(QRectF(40, 10, 60, 60), 999, Border::glowRing());
    turned.rotationRadians = 0.3;
    VideoOverlayClip logoClip = clipAt(QRectF(100, 50, 40, 30), VideoOverlayClip::MediaKind::logo);
    logoClip.cornerRadius = 6;
    struct Case {
        const char *what;
        OverlayFrame frame;
    };
    // At 64 by 48 the picture matches several of the rectangles exactly, so it is drawn without
    // scaling there. The four colours would show a shift or a missing mirror at once.
    const QImage picture = quadrants(QSize(64, 48));
    // The cases cover unscaled, mirrored, cropped at fractional positions, rotated and translucent
    // pictures. The one off the canvas reaches to x = 194 and y = 108 on a canvas of 160 by 90, so
    // the copy also has to stop at the edges.
    for (const Case &c : {
             Case { "one to one, circle, thick border",
                 frameWith(clip(QRectF(40, 10, 64, 48), 999, Border::thickWhite()), picture) },
             Case { "one to one, mirrored", frameWith(mirrored, picture) },
             Case { "cropped",
                 frameWith(clip(QRectF(30.5, 8.25, 70, 50), 999, Border::thickWhite()), picture,
                     QRectF(0.2, 0.1, 0.5, 0.5)) },
             Case { "rotated", frameWith(turned, picture) },
             Case { "off the canvas", frameWith(clip(QRectF(130, 60, 64, 48), 20, Border::thickWhite()), picture) },
             Case { "a translucent logo", frameWith(logoClip, logo) },
         }) {
        const QImage direct = draw({ c.frame }, QColor(70, 90, 160));
        QImage painted(kCanvas, QImage::Format_RGB32);
        painted.fill(QColor(70, 90, 160));
        {
            QPainter p(&painted);
            p.setRenderHint(QPainter::SmoothPixmapTransform);
            // The clip is the whole canvas and so hides nothing; its sole effect is to select the
            // QPainter route.
            p.setClipRect(QRect(QPoint(0, 0), kCanvas));
            const OverlayRenderer renderer;
            renderer.drawOverlays(p, { c.frame }, kCanvasRect, 1);
            renderer.drawBorders(p, { c.frame }, kCanvasRect, 1);
        }
        // The largest difference in any colour channel at any pixel, so one bad pixel is enough to
        // fail and is not averaged away.
        int worst = 0;
        for (int y = 0; y < kCanvas.height(); ++y) {
            for (int x = 0; x < kCanvas.width(); ++x) {
                const QRgb a = direct.pixel(x, y);
                const QRgb b = painted.pixel(x, y);
                worst = std::max({ worst, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                    std::abs(qBlue(a) - qBlue(b)) });
            }
        }
        // The painter samples even an upright picture through its transform: rounding.
        EXPECT_LE(worst, 2) << c.what;
    }
}

TEST(OverlayDrawing, TheCropShowsItsPartAndAZeroCropIsIgnored)
{
    const VideoOverlayClip clip = clipAt(QRectF(0, 0, 160, 90));
    const QImage picture = quadrants(QSize(160, 90));
    // The top left quarter is stretched over the whole canvas, so even the centre, where the four
    // colours would meet in the full picture, has to be red.
    const QImage cropped = draw({ frameWith(clip, picture, QRectF(0, 0, 0.5, 0.5)) });
    for (const QPoint at : { QPoint(20, 20), QPoint(140, 20), QPoint(20, 70), QPoint(140, 70), QPoint(80, 45) })
        EXPECT_EQ(quadrantOf(cropped.pixel(at)), 0) << at.x() << "," << at.y();
    // One side of zero is enough to make a crop meaningless. The full picture is then shown, and
    // not an empty overlay.
    for (const QRectF zero : { QRectF(0, 0, 0, 0.5), QRectF(0.2, 0.2, 0.5, 0) }) {
        const QImage whole = draw({ frameWith(clip, picture, zero) });
        EXPECT_EQ(quadrantOf(whole.pixel(20, 20)), 0);
        EXPECT_EQ(quadrantOf(whole.pixel(140, 20)), 1);
        EXPECT_EQ(quadrantOf(whole.pixel(20, 70)), 2);
        EXPECT_EQ(quadrantOf(whole.pixel(140, 70)), 3);
    }
}

TEST(OverlayDrawing, VideosFillTheirRectangleAndImagesFitOverThePlate)
{
    const QRectF square(50, 15, 60, 60);
    const QImage wide = solid(QSize(160, 40), Qt::red);
    // Video: filled, cut at the sides: red up to the top edge.
    const QImage video = draw({ frameWith(clipAt(square), wide) }, Qt::white);
    EXPECT_EQ(quadrantOf(video.pixel(80, 18)), 0);
    EXPECT_EQ(quadrantOf(video.pixel(52, 45)), 0);
    // Image and logo: letterboxed; the margins show the dark plate over the background.
    for (const auto kind : { VideoOverlayClip::MediaKind::image, VideoOverlayClip::MediaKind::logo }) {
        // Fitting scales by 0.375 to 60 by 15 pixels, which leaves the picture between y = 37.5
        // and 52.5. The probe at y = 18 is therefore well inside the upper margin.
        const QImage fitted = draw({ frameWith(clipAt(square, kind), wide) }, Qt::white);
        EXPECT_EQ(quadrantOf(fitted.pixel(80, 45)), 0);
        // The plate is translucent: the margin must be darker than the white behind it, which has
        // 765, but still above 540.
        const QRgb margin = fitted.pixel(80, 18);
        EXPECT_EQ(quadrantOf(margin), -1);
        EXPECT_LT(brightness(margin), 3 * 240); // the plate darkens it
        EXPECT_GT(brightness(margin), 3 * 180);
    }
}

TEST(OverlayDrawing, ThePictureIsMirroredBeforeItIsRotated)
{
    // Left half red, right half blue; mirrored, then a quarter turn counter-clockwise:
    // the mirrored right half (red) ends on top.
    QImage picture(60, 60, QImage::Format_RGB32);
    {
        QPainter p(&picture);
        p.fillRect(0, 0, 30, 60, Qt::red);
        p.fillRect(30, 0, 30, 60, Qt::blue);
    }
    VideoOverlayClip clip = clipAt(QRectF(50, 15, 60, 60));
    clip.mirrored = true;
    clip.rotationRadians = std::numbers::pi / 2;
    const QImage canvas = draw({ frameWith(clip, picture) });
    render::test::saveImage(canvas, QStringLiteral("overlay-mirrored-rotated"));
    // The order shows in this probe. Rotating first would put red at the bottom, and a horizontal
    // mirror after that would leave it there.
    EXPECT_EQ(quadrantOf(canvas.pixel(80, 25)), 0); // top: red
    EXPECT_EQ(quadrantOf(canvas.pixel(80, 65)), 2); // bottom: blue
    // Only rotated: the left half (red) turns to the bottom.
    clip.mirrored = false;
    const QImage turned = draw({ frameWith(clip, picture) });
    EXPECT_EQ(quadrantOf(turned.pixel(80, 25)), 2);
    EXPECT_EQ(quadrantOf(turned.pixel(80, 65)), 0);
}

TEST(OverlayDrawing, TheShadowFallsBelowAndSoftShadowDrawsLikeNone)
{
    VideoOverlayClip clip = clipAt(QRectF(55, 20, 50, 40));
    clip.cornerRadius = 8;
    const QImage canvas = draw({ frameWith(clip, solid(QSize(50, 40), Qt::white)) }, Qt::white);
    // The probes sit 8 pixels above the top edge and 8 below the bottom edge. A shadow without a
    // downward offset would darken both alike.
    const int above = brightness(canvas.pixel(80, 20 - 8));
    const int below = brightness(canvas.pixel(80, 60 + 8));
    EXPECT_LT(below, above - 20);
    EXPECT_LT(below, 3 * 255);

    clip.borderStyle = VideoOverlayClip::BorderStyle::none();
    const QImage none = draw({ frameWith(clip, solid(QSize(50, 40), Qt::gray)) }, Qt::white);
    clip.borderStyle = VideoOverlayClip::BorderStyle::softShadow();
    const QImage soft = draw({ frameWith(clip, solid(QSize(50, 40), Qt::gray)) }, Qt::white);
    // Compared bit by bit: the soft shadow style adds nothing to the shadow that is drawn anyway.
    EXPECT_EQ(none, soft);
    // Every style draws the shadow.
    EXPECT_LT(brightness(none.pixel(80, 68)), 3 * 255);
}

TEST(OverlayDrawing, BorderStylesAndAGlowThatStaysOnItsRing)
{
    const QRectF pixels(40, 20, 80, 50);
    struct Case {
        VideoOverlayClip::BorderStyle style;
        bool drawn;
    };
    for (const Case &c : { Case { VideoOverlayClip::BorderStyle::none(), false },
             Case { VideoOverlayClip::BorderStyle::softShadow(), false },
             Case { VideoOverlayClip::BorderStyle::thinWhite(), true },
             Case { VideoOverlayClip::BorderStyle::thickWhite(), true },
             Case { VideoOverlayClip::BorderStyle::colored(1, 0, 0, 1), true },
             Case { VideoOverlayClip::BorderStyle::glowRing(), true } }) {
        QImage canvas(kCanvas, QImage::Format_RGB32);
        canvas.fill(Qt::black);
        QPainter p(&canvas);
        // Called with the finished pixel rectangle and a radius of zero, so the left border runs
        // straight down x = 40.
        drawOverlayBorder(p, c.style, pixels, 0);
        // Drawn after the border: must get no glow.
        p.fillRect(QRectF(2, 2, 10, 10), Qt::white);
        p.end();
        EXPECT_EQ(brightness(canvas.pixel(40, 45)) > 60, c.drawn) << int(c.style.kind);
        // Two pixels right of the white square, which ends at x = 12. Light here would mean that
        // the border left its glow switched on in the painter. The next check does the same below
        // the square.
        EXPECT_EQ(canvas.pixel(14, 7), qRgb(0, 0, 0)) << int(c.style.kind);
        EXPECT_EQ(canvas.pixel(7, 14), qRgb(0, 0, 0)) << int(c.style.kind);
        if (c.style.kind == VideoOverlayClip::BorderStyle::Kind::colored) {
            // A white border has equal red and green, so this holds for a clearly red line and not
            // for one that ignored the given colour.
            EXPECT_GT(qRed(canvas.pixel(40, 45)), 4 * qGreen(canvas.pixel(40, 45)) + 40);
        }
        if (c.style.kind == VideoOverlayClip::BorderStyle::Kind::glowRing) {
            EXPECT_GT(brightness(canvas.pixel(37, 45)), 0); // the glow spreads beside its ring
        }
    }
}

namespace {

// A segmenter that answers a given mask (or none) and counts its calls.
class FakeSegmenter final : public PersonSegmenter {
public:
    // Without a mask it stands for a segmenter that found no answer, which callers must accept.
    explicit FakeSegmenter(std::optional<QImage> mask)
        : m_mask(std::move(mask))
    {
    }
    // The picture is ignored, so a test decides through the mask alone what counts as person and
    // what as background.
    std::optional<QImage> personMask(const QImage &) override
    {
        ++calls;
        return m_mask;
    }
    // Atomic, so the count stays right even when the segmenter is called from another thread.
    std::atomic<int> calls { 0 };

private:
    std::optional<QImage> m_mask;
};

// Stripes the blur visibly changes.
QImage stripes(QSize size)
{
    // Vertical bars 4 pixels wide, alternating between 10 and 250. They are narrow against the
    // blur radii used here, so blurring pulls them towards the middle value of 130.
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            image.setPixel(x, y, (x / 4) % 2 ? qRgb(250, 250, 250) : qRgb(10, 10, 10));
    return image;
}

// White marks the person, who stays sharp, and black the background, which is blurred.
QImage mask(QSize size, QColor colour)
{
    QImage image(size, QImage::Format_Grayscale8);
    image.fill(colour);
    return image;
}

} // namespace

// The radius grows as 4 + 24 * amount: 0.5 gives 16 and 1 gives 28. Larger amounts are treated as
// 1, so 1.7 gives 28 as well.
TEST(OverlayBackgroundBlur, RadiusFollowsTheAmountUpToOne)
{
    struct Case {
        double amount;
        double radius;
    };
    for (const Case &c : { Case { 0.5, 16 }, Case { 1, 28 }, Case { 1.7, 28 }, Case { 0.0001, 4.0024 } })
        EXPECT_NEAR(backgroundBlurRadius(c.amount), c.radius, 1e-9) << c.amount;
}

TEST(OverlayBackgroundBlur, TheMaskChoosesBetweenSharpAndBlurred)
{
    const QImage picture = stripes(QSize(64, 32));
    const QImage blurred = gaussianBlurred(picture, backgroundBlurRadius(0.5));
    // Guards the comparisons below, which could not tell sharp from blurred if the two images were
    // equal.
    EXPECT_NE(blurred, picture);
    // Edges extended before blurring: the border column keeps its brightness range.
    EXPECT_GT(qRed(blurred.pixel(0, 16)), 60);
    EXPECT_EQ(blurBackground(picture, 0.5, mask(QSize(64, 32), Qt::black)), blurred);
    EXPECT_EQ(blurBackground(picture, 0.5, mask(QSize(64, 32), Qt::white)), picture);
    // Without a mask nothing is known about where the person is, so the picture stays sharp as a
    // whole.
    EXPECT_EQ(blurBackground(picture, 0.5, std::nullopt), picture);
    // The radius starts at 4 even for the smallest amounts, so an amount close to zero needs this
    // cut-off or it would already blur visibly.
    EXPECT_EQ(blurBackground(picture, 0.00005, mask(QSize(64, 32), Qt::black)), picture);

    // A mask of another size is stretched over the picture: left half the person.
    QImage half(8, 2, QImage::Format_Grayscale8);
    half.fill(Qt::black);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x)
            half.setPixelColor(x, y, Qt::white);
    const QImage blended = blurBackground(picture, 0.5, half);
    // The probes at x = 6 and 58 keep well away from the border at 32, where the stretched mask
    // may mix sharp and blurred pixels.
    for (int y : { 4, 16, 28 }) {
        EXPECT_EQ(blended.pixel(6, y), picture.pixel(6, y)) << y;
        EXPECT_EQ(blended.pixel(58, y), blurred.pixel(58, y)) << y;
    }
}

// Two limits are at work. Any amount above zero runs the segmenter for a video, while the picture
// changes only once the amount is large enough to blur, so 0.00005 costs one call and alters
// nothing. Images and logos never reach the segmenter.
TEST(OverlayBackgroundBlur, OverlayDrawingBlursOnlyVideosThatAskAndRunsTheSegmenterAboveZero)
{
    const QImage picture = stripes(QSize(64, 36));
    VideoOverlayClip clip = clipAt(QRectF(0, 0, 160, 90));
    struct Case {
        VideoOverlayClip::MediaKind kind;
        double amount;
        int calls;
        bool changed;
    };
    for (const Case &c : { Case { VideoOverlayClip::MediaKind::video, 0, 0, false },
             Case { VideoOverlayClip::MediaKind::video, 0.00005, 1, false },
             Case { VideoOverlayClip::MediaKind::video, 0.5, 1, true },
             Case { VideoOverlayClip::MediaKind::image, 0.5, 0, false },
             Case { VideoOverlayClip::MediaKind::logo, 1, 0, false } }) {
        clip.mediaKind = c.kind;
        clip.backgroundBlur = c.amount;
        // A fresh segmenter per case starts the count at zero. Its all-black mask marks everything
        // as background, so a blur that is applied must show.
        const auto segmenter = std::make_shared<FakeSegmenter>(mask(QSize(16, 9), Qt::black));
        const OverlayRenderer renderer(segmenter);
        QRectF source;
        const QImage content = renderer.contentPicture(frameWith(clip, picture), &source);
        EXPECT_EQ(segmenter->calls.load(), c.calls) << c.amount;
        EXPECT_EQ(content != picture, c.changed) << c.amount;
    }
}

// Both renderers get the same clip at the strongest blur and differ only in their segmenter. Exact
// equality means that asking for a background blur here has no effect on the drawn frame, down to
// the last bit.
TEST(OverlayBackgroundBlur, ThisPlatformsSegmenterLeavesThePictureBitIdentical)
{
    VideoOverlayClip clip = clipAt(QRectF(30, 10, 100, 70));
    clip.cornerRadius = 12;
    clip.backgroundBlur = 1;
    const QImage picture = stripes(QSize(100, 70));
    const QImage sharp = draw({ frameWith(clip, picture) });
    const QImage platform
        = draw({ frameWith(clip, picture) }, Qt::black, 1, OverlayRenderer(makePlatformPersonSegmenter()));
    EXPECT_EQ(sharp, platform);
}
