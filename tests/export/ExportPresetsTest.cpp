/*
 * Checks how an export kind, its settings, a duration and an optional source size resolve to a
 * pixel size, a frame rate and a bitrate. A table of cases goes through profile(), with expected
 * rates written as the arithmetic behind them where the result is not a round number. The other
 * tests take smaller pieces alone: even pixel sides, summary texts, raw values, canvases, the
 * source size of a snapshot, and the messages and cancellation check of ExportError. The tests
 * share no state, so their order does not matter.
 */
#include "render/ExportPresets.h"
#include "render/ExportError.h"
#include "render/SceneRenderSnapshot.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace ombrix;
using namespace ombrix::exporting;

namespace {

// One row of the profile table: the inputs first, then the results. Rows are filled by position,
// so the order of the fields must stay as it is. The duration is in seconds, since a target size
// in bytes is turned into bits and divided by it. An empty source leaves the size to the kind and
// the aspect.
struct ProfileCase {
    const char *name;
    ExportKind kind;
    ExportSettings settings;
    std::optional<QSizeF> source;
    double duration;
    QSizeF size;
    int fps;
    std::int64_t bitrate;
};

// Cuts an expected rate toward zero, so 1000.9 gives 1000 and not 1001, as the profile's
// whole-number bitrate does. The value must fit an int64, otherwise the cast is undefined.
std::int64_t truncated(double value)
{
    return static_cast<std::int64_t>(std::trunc(value));
}

// The arguments follow the member order of ExportSettings, which the aggregate initialisation
// relies on. Both limits default to none, so a row that leaves them out gets the rate of its
// quality alone.
ExportSettings with(ExportAspectRatio aspect, ExportFPSOption fps = ExportFPSOption::automatic,
    ExportQuality quality = ExportQuality::automatic, std::optional<double> maxLongEdge = std::nullopt,
    std::optional<std::int64_t> targetBytes = std::nullopt)
{
    return ExportSettings { aspect, fps, quality, maxLongEdge, targetBytes };
}

ExportSettings quality(ExportQuality q)
{
    return with(ExportAspectRatio::automatic, ExportFPSOption::automatic, q);
}

} // namespace

TEST(ExportProfile, ResolvesPresetsOptionsAndSourceSizes)
{
    using A = ExportAspectRatio;
    using F = ExportFPSOption;
    using Q = ExportQuality;
    // Rates scale with the pixel count against the kind's full size. For web1080 at 1280x720 that
    // is 921600 / 2073600 = 0.444, so 18000000 * 0.5 * 0.444 = 4000000, and 30 fps instead of 60
    // halves it to the 2000000 of the fps30 row.
    const double pixels1080 = 1920.0 * 1080.0;
    // Quality factors are 0.28 for compact, 0.5 for automatic and standard, 0.72 for high and 1
    // for maximum. A target of 10 MB over 60 s gives 10000000 * 8 * 0.78 / 60 = 1040000; 1 MB
    // gives 104000 and is lifted to the floor of 180000. A duration of zero, NaN or infinity, or a
    // quotient that overflows, leaves the quality rate in force. The pixel scale stays between
    // 0.08 and 1, so a 1x1 source at compact comes to 403200 and is then lifted to 450000.
    const ProfileCase cases[] = {
        { "web1080 automatic", ExportKind::web1080, {}, {}, 60, { 1920, 1080 }, 60, 9000000 },
        { "compact", ExportKind::web1080, quality(Q::compact), {}, 60, { 1920, 1080 }, 60, truncated(0.28 * 18000000) },
        { "high", ExportKind::web1080, quality(Q::high), {}, 60, { 1920, 1080 }, 60, truncated(0.72 * 18000000) },
        { "maximum", ExportKind::web1080, quality(Q::maximum), {}, 60, { 1920, 1080 }, 60, 18000000 },
        { "fourK maximum", ExportKind::fourK, quality(Q::maximum), {}, 60, { 3840, 2160 }, 60, 55000000 },
        { "square widescreen", ExportKind::square, with(A::widescreen), {}, 60, { 1080, 606 }, 30,
            truncated((1080.0 * 606) / (1080.0 * 1080) * (0.5 * 14000000)) },
        { "web1080 square", ExportKind::web1080, with(A::square), {}, 60, { 1080, 1080 }, 60,
            truncated((1080.0 * 1080) / pixels1080 * (0.5 * 18000000)) },
        { "gif vertical", ExportKind::gif, with(A::vertical), {}, 60, { 720, 1280 }, 24, 5000000 },
        { "source 1280x720 fps30 standard", ExportKind::web1080, with(A::automatic, F::fps30, Q::standard),
            QSizeF(1280, 720), 60, { 1280, 720 }, 30, 2000000 },
        { "compact capped 1280", ExportKind::web1080, with(A::automatic, F::automatic, Q::compact, 1280.0), {}, 60,
            { 1280, 720 }, 60, truncated((1280.0 * 720) / pixels1080 * (0.28 * 18000000)) },
        { "target 10 MB", ExportKind::web1080, with(A::automatic, F::automatic, Q::automatic, {}, 10000000), {}, 60,
            { 1920, 1080 }, 60, truncated(10000000.0 * 8 * 0.78 / 60) },
        { "target 1 MB", ExportKind::web1080, with(A::automatic, F::automatic, Q::automatic, {}, 1000000), {}, 60,
            { 1920, 1080 }, 60, 180000 },
        { "target below budget floor at maximum", ExportKind::web1080,
            with(A::automatic, F::automatic, Q::maximum, {}, 1000000), {}, 60, { 1920, 1080 }, 60, 180000 },
        { "target with duration 0", ExportKind::web1080, with(A::automatic, F::automatic, Q::automatic, {}, 1000), {},
            0, { 1920, 1080 }, 60, 9000000 },
        { "target with NaN duration", ExportKind::web1080, with(A::automatic, F::automatic, Q::automatic, {}, 1000), {},
            std::nan(""), { 1920, 1080 }, 60, 9000000 },
        { "target with infinite duration", ExportKind::web1080,
            with(A::automatic, F::automatic, Q::automatic, {}, 1000), {}, std::numeric_limits<double>::infinity(),
            { 1920, 1080 }, 60, 9000000 },
        { "vanishing duration keeps the rate", ExportKind::web1080,
            with(A::automatic, F::automatic, Q::automatic, {}, std::numeric_limits<std::int64_t>::max()), {},
            std::numeric_limits<double>::denorm_min(), { 1920, 1080 }, 60, 9000000 },
        { "source 0x0 ignored", ExportKind::web1080, with(A::square), QSizeF(0, 0), 60, { 1080, 1080 }, 60,
            truncated((1080.0 * 1080) / pixels1080 * (0.5 * 18000000)) },
        { "source with one side 0 ignored", ExportKind::vertical, {}, QSizeF(640, 0), 60, { 1080, 1920 }, 30, 8000000 },
        { "source wins over aspect", ExportKind::web1080, with(A::vertical), QSizeF(1280, 720), 60, { 1280, 720 }, 60,
            truncated((1280.0 * 720) / pixels1080 * (0.5 * 18000000)) },
        { "odd source", ExportKind::web1080, {}, QSizeF(1365, 767), 60, { 1364, 766 }, 60,
            truncated((1364.0 * 766) / pixels1080 * (0.5 * 18000000)) },
        { "tiny source keeps 8 %, floor", ExportKind::web1080, quality(Q::compact), QSizeF(1, 1), 60, { 2, 2 }, 60,
            std::max<std::int64_t>(truncated(0.08 * 0.28 * 18000000), 450000) },
        { "tiny source at maximum", ExportKind::fourK, quality(Q::maximum), QSizeF(1, 1), 60, { 2, 2 }, 60,
            truncated(0.08 * 55000000) },
        { "cap 1280 on 4K", ExportKind::fourK, with(A::automatic, F::automatic, Q::automatic, 1280.0), {}, 60,
            { 1280, 720 }, 60, truncated((1280.0 * 720) / (3840.0 * 2160) * (0.5 * 55000000)) },
        { "cap 4000 on 4K", ExportKind::fourK, with(A::automatic, F::automatic, Q::automatic, 4000.0), {}, 60,
            { 3840, 2160 }, 60, 27500000 },
        { "cap 0 on 4K", ExportKind::fourK, with(A::automatic, F::automatic, Q::automatic, 0.0), {}, 60, { 3840, 2160 },
            60, 27500000 },
        { "fps60 on vertical stops at scale 1", ExportKind::vertical, with(A::automatic, F::fps60), {}, 60,
            { 1080, 1920 }, 60, 8000000 },
        { "fourK square is 2160", ExportKind::fourK, with(A::square), {}, 60, { 2160, 2160 }, 60,
            truncated((2160.0 * 2160) / (3840.0 * 2160) * (0.5 * 55000000)) },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A source with two positive sides decides the size, ahead of the aspect. A long-edge
        // limit only shrinks: 4000 leaves 3840x2160 alone, and 0 counts as no limit. Doubling the
        // 30 fps of the vertical kind does not double its rate, because that factor stops at 1.
        const ExportProfile p = profile(c.kind, c.settings, c.duration, c.source);
        EXPECT_EQ(p.size, c.size);
        EXPECT_EQ(p.fps, c.fps);
        EXPECT_EQ(p.bitrate, c.bitrate);
        // The quality is handed through as it was asked for, so automatic stays automatic although
        // its rate equals that of standard.
        EXPECT_EQ(p.quality, c.settings.quality);
    }
}

TEST(ExportProfile, LeavingOutTheTargetSizeKeepsTheQualityRate)
{
    // One million bytes over 60 s is a budget of 104000, which the floor lifts to 180000. The last
    // argument of the second call leaves the target out, and the rate returns to 0.5 * 18000000.
    const ExportSettings settings { ExportAspectRatio::automatic, ExportFPSOption::automatic, ExportQuality::automatic,
        std::nullopt, 1000000 };
    EXPECT_EQ(profile(ExportKind::web1080, settings, 60).bitrate, 180000);
    EXPECT_EQ(profile(ExportKind::web1080, settings, 60, std::nullopt, true).bitrate, 9000000);
}

TEST(ExportProfile, EvenPixelSizeTruncatesTowardAnEvenSideOfAtLeastTwo)
{
    // The fraction goes first, then an odd side loses one pixel: 607.5 becomes 607 and then 606.
    // Whatever would end below two, and also NaN and infinity, becomes 2.
    const struct {
        double in;
        double out;
    } cases[] = { { 1365.9, 1364 }, { 607.5, 606 }, { 1920, 1920 }, { 3, 2 }, { 1, 2 }, { 0, 2 }, { -7, 2 },
        { std::nan(""), 2 }, { std::numeric_limits<double>::infinity(), 2 } };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.in);
        // The other side is a plain 100, so a wrong result can only come from the value under
        // test, tried once as width and once as height.
        EXPECT_EQ(ExportProfile::evenPixelSize(c.in, 100).width(), c.out);
        EXPECT_EQ(ExportProfile::evenPixelSize(100, c.in).height(), c.out);
    }
}

TEST(ExportProfile, SummariesReadAsTheMenuAndRowsShowThem)
{
    // The extra parentheses keep the macro from reading the commas between the braces as argument
    // separators.
    EXPECT_EQ((ExportSettings { ExportAspectRatio::widescreen, ExportFPSOption::fps30, ExportQuality::high }.summary()),
        QStringLiteral("16:9 / 30 fps / High"));
    EXPECT_EQ(ExportSettings {}.summary(), QStringLiteral("Default / Default / Default"));
    // A profile's summary shows the resolved size and frame rate but the quality as chosen, hence
    // Default at the end.
    EXPECT_EQ(profile(ExportKind::web1080, {}, 60).summary(), QStringLiteral("1920x1080 \u00B7 60 fps \u00B7 Default"));
    EXPECT_EQ(
        profile(ExportKind::vertical, {}, 60).summary(), QStringLiteral("1080x1920 \u00B7 30 fps \u00B7 Default"));
}

TEST(ExportPresets, RawValuesAndCanvases)
{
    // 0 is the value of automatic. A number that is no option, such as 25, gives nullopt and is
    // not moved to the nearest one.
    EXPECT_EQ(exportFPSOptionFromValue(24), ExportFPSOption::fps24);
    EXPECT_EQ(exportFPSOptionFromValue(0), ExportFPSOption::automatic);
    EXPECT_EQ(exportFPSOptionFromValue(25), std::nullopt);
    // Raw names match by exact case.
    EXPECT_EQ(fromRawValue<ExportQuality>(QStringLiteral("maximum")), ExportQuality::maximum);
    EXPECT_EQ(fromRawValue<ExportQuality>(QStringLiteral("Maximum")), std::nullopt);
    EXPECT_EQ(rawValue(ExportQuality::standard), QStringLiteral("standard"));

    // Automatic has no canvas; the profile then falls back to the kind's own size, 1920x1080 here.
    EXPECT_EQ(canvasSize(ExportKind::web1080, ExportAspectRatio::automatic), std::nullopt);
    EXPECT_EQ(canvasSize(ExportKind::vertical, ExportAspectRatio::widescreen), QSizeF(1920, 1080));
    // A canvas is exact and may hold half a pixel: 1080 * 9 / 16 = 607.5. Cutting it down to 606
    // is left to the profile.
    EXPECT_EQ(canvasSize(ExportKind::square, ExportAspectRatio::vertical), QSizeF(607.5, 1080));
    EXPECT_EQ(canvasSize(ExportKind::fourK, ExportAspectRatio::square), QSizeF(2160, 2160));
    EXPECT_EQ(canvasSize(ExportKind::gif, ExportAspectRatio::square), QSizeF(1080, 1080));
}

TEST(ExportPresets, SnapshotSourceSizeOnlyWithoutBackground)
{
    render::SceneRenderSnapshot snapshot;
    snapshot.videoSize = QSizeF(2000, 1000);
    snapshot.background = model::BackgroundStyle::bone;
    EXPECT_EQ(snapshot.sourceSizeWithoutBackground(), std::nullopt);

    snapshot.background = model::BackgroundStyle::none;
    EXPECT_EQ(snapshot.sourceSizeWithoutBackground(), QSizeF(2000, 1000));
    // The crop is in fractions of the video: 0.5 * 2000 by 0.25 * 1000 gives 1000x250. A crop
    // without width is ignored, and the whole video counts again.
    snapshot.cropRect = QRectF(0.1, 0.1, 0.5, 0.25);
    EXPECT_EQ(snapshot.sourceSizeWithoutBackground(), QSizeF(1000, 250));
    snapshot.cropRect = QRectF(0.1, 0.1, 0, 0.25);
    EXPECT_EQ(snapshot.sourceSizeWithoutBackground(), QSizeF(2000, 1000));
}

TEST(ExportError, DescriptionsAndCancellation)
{
    using K = ExportError::Kind;
    const struct {
        K kind;
        const char *text;
    } cases[] = {
        { K::emptyTimeline, "Nothing to export." },
        { K::writerSetup, "Could not configure the video writer." },
        { K::pixelBuffer, "Could not render a frame." },
        { K::ffmpegMissing,
            "FFmpeg is required for this export action. Install ffmpeg or choose MP4 without audio muxing." },
        { K::audioMixFailed, "Could not mix export audio." },
        { K::shareNotConfigured, "Sharing is not configured. Add backend URL, access key, and bucket in Settings." },
    };
    for (const auto &c : cases) {
        const ExportError error(c.kind);
        EXPECT_EQ(error.userMessage(), QString::fromUtf8(c.text));
        EXPECT_FALSE(isCancellation(std::make_exception_ptr(error)));
    }
    EXPECT_EQ(
        ExportError::shareFailed(QStringLiteral("Upload rejected")).userMessage(), QStringLiteral("Upload rejected"));

    std::stop_source source;
    EXPECT_NO_THROW(throwIfCancelled(source.get_token()));
    source.request_stop();
    try {
        throwIfCancelled(source.get_token());
        // FAIL() returns from the test, so the checks further down do not run after a missing
        // exception.
        FAIL() << "no cancellation";
    } catch (const ExportError &error) {
        EXPECT_EQ(error.kind(), ExportError::Kind::cancelled);
        // std::current_exception() holds the error only while the handler runs, so this check has
        // to stay inside the catch.
        EXPECT_TRUE(isCancellation(std::current_exception()));
    }
    EXPECT_FALSE(isCancellation(std::make_exception_ptr(std::runtime_error("disk full"))));
    // A null pointer holds nothing to rethrow, and rethrowing it is undefined, so it has to be
    // answered with false.
    EXPECT_FALSE(isCancellation(std::exception_ptr()));
}
