#include "render/compose/ExportLayers.h"
#include "render/ExportTimeMap.h"
#include "render/frames/FrameWriter.h"
#include "render/SegmentRenderCache.h"

#include "MediaFixtures.h"
#include "RenderTestSupport.h"
#include "TempHome.h"

#include <gtest/gtest.h>
#include <QFile>

#include <functional>
#include <map>

using namespace ombrix;
using namespace ombrix::render;
using exporting::SegmentRenderCache;

namespace {

const ombrix::test::CounterMovieFile &source()
{
    return ombrix::test::sharedSilentCounterMovie(QSize(160, 90), 240); // 8 s
}

exporting::ExportProfile profile()
{
    return { QSizeF(160, 90), 30, 300000, exporting::ExportQuality::standard };
}

// Hashes every frame that reaches the encoder.
class HashingSink : public VideoSink {
public:
    // The vector is borrowed: it must outlive the sink, which the frame writer owns.
    explicit HashingSink(std::vector<QByteArray> *hashes)
        : m_hashes(hashes)
    {
    }
    media::PixelFormat inputPixelFormat() const override { return media::PixelFormat::Yuv420p; }
    // Hashes are appended as frames arrive, and the test later reads position i as frame i, so the
    // writer has to deliver in presentation order even with two workers.
    void write(media::Frame &frame) override { m_hashes->push_back(render::test::yuv420Hash(frame)); }
    void finish() override { }

private:
    std::vector<QByteArray> *m_hashes;
};

// A 6 s take with one item of each drawn kind, the pointer ring on.
SceneRenderSnapshot baseTake()
{
    SceneRenderSnapshot s = render::test::movieTake(source().movie, source().dir.path(), QSizeF(160, 90), 6);
    s.clips = { render::test::clip(0, 6) };
    s.showAnnotations = true;
    s.showCursorRing = true;
    s.cursorVisualStyle = model::CursorVisualStyle::ring;
    s.cursorClickAnimationStyle = model::CursorClickAnimationStyle::pulse;
    // 361 samples at 60 per second cover 0 to 6 s, both ends included. x climbs from 0.3 to 0.66,
    // so the pointer keeps moving through all three segments.
    for (int i = 0; i <= 360; ++i)
        s.cursorSamples.append(CursorSample { i / 60.0, 0.3 + 0.001 * i, 0.5 });
    model::ClickAnnotation click;
    click.id = QUuid::createUuid();
    // 4.5 s is frame 135 at 30 fps, inside the third segment (frames 120 to 179). The gesture at
    // 5.0 s, frame 150, falls there too.
    click.time = 4.5;
    click.cx = 0.5;
    click.cy = 0.5;
    s.annotations = { click };
    model::CursorInteraction gesture;
    gesture.id = QUuid::createUuid();
    gesture.kind = model::CursorInteraction::Kind::longPress;
    gesture.startTime = 5.0;
    gesture.endTime = 5.3;
    gesture.startX = gesture.endX = 0.4;
    gesture.startY = gesture.endY = 0.4;
    s.cursorInteractions = { gesture };
    // Shown from frame 75 to about frame 105, so the unedited caption lies wholly in the middle
    // segment (60 to 119).
    s.captions = { model::CaptionSegment { QUuid::createUuid(), 2.5, 3.5, QStringLiteral("Hello"), {} } };
    s.showCaptions = true;
    s.zoomRegions = { render::test::zoom(2.6, 3.0, 2, 0.3, 0.3, 0.5) };
    return s;
}

// keys[k] belongs to the hashes frames[60 * k] up to frames[60 * k + 59]; a last segment may be
// shorter.
struct Rendered {
    std::vector<QByteArray> frames;
    QStringList keys;
};

} // namespace

// What the keys promise, checked against the frames themselves: every segment whose
// rendered pixels change under an edit gets a new key.
TEST(MediaSegmentKeys, EverySegmentWhoseFramesChangeGetsANewKey)
{
    ombrix::test::TempHome home;
    SegmentRenderCache cache(home.path() + QStringLiteral("/segments"));
    const exporting::ExportProfile p = profile();
    auto render = [&](const SceneRenderSnapshot &s) {
        Rendered r;
        // Counted from the take being rendered, not fixed at 180, because an edit to its timing
        // can change the length.
        const int frames = ExportTimeMap(s).frameCount(p.fps);
        FrameWriterOptions options;
        options.workers = 2;
        options.layers = exportLayers(s, QSize(160, 90));
        options.sink = [&r](const QString &partial, const media::VideoEncoderSettings &) {
            QFile(partial).open(QIODevice::WriteOnly); // the writer renames it into place
            return std::make_unique<HashingSink>(&r.frames);
        };
        renderVideoFramesAttempt(s, p, home.path() + QStringLiteral("/unused.mp4"), 0, frames, false, {}, {}, options);
        // The last argument is the segment length in frames: 180 frames give three lookups. Just
        // the key of each is kept.
        for (const SegmentRenderCache::Lookup &l : cache.lookup(s, exporting::ExportKind::web1080, p, frames, 60))
            r.keys.append(l.key);
        return r;
    };
    const struct {
        const char *name;
        std::function<void(SceneRenderSnapshot &)> edit;
    } edits[] = {
        { "caption text", [](SceneRenderSnapshot &s) { s.captions[0].text = QStringLiteral("Bye now"); } },
        { "caption ending where a segment starts",
            [](SceneRenderSnapshot &s) {
                // The caption now ends at 4.0 s, which is frame 120, the first frame of the third
                // segment. This probes whether the drawing and the key agree on which side of the
                // boundary the end belongs.
                s.captions[0].start = 3.0;
                s.captions[0].end = 4.0;
            } },
        { "click colour", [](SceneRenderSnapshot &s) { s.annotations[0].color = model::AnnotationColor::red; } },
        { "click's own style",
            [](SceneRenderSnapshot &s) {
                s.annotations[0].animationStyle = model::CursorClickAnimationStyle::ripple;
            } },
        { "zoom focus", [](SceneRenderSnapshot &s) { s.zoomRegions[0].focusX = 0.8; } },
        { "zoom ease speed", [](SceneRenderSnapshot &s) { s.zoomRegions[0].easeSpeed = 1; } },
        { "speed ramp",
            [](SceneRenderSnapshot &s) {
                s.speedRamps = { { QUuid::createUuid(), 4.5, 5.5, 2 } };
            } },
        { "clip", [](SceneRenderSnapshot &s) { s.clips[0].sourceStart = 0.5; } },
        { "style override",
            [](SceneRenderSnapshot &s) {
                s.cursorStyleOverrides = { model::CursorStyleOverride::make(QUuid::createUuid(), 1, 1.5,
                    model::CursorVisualStyle::pointer, QStringLiteral("sparkle"), std::nullopt) };
            } },
        { "gesture position",
            [](SceneRenderSnapshot &s) {
                s.cursorInteractions[0].startX = 0.8;
                s.cursorInteractions[0].endX = 0.8;
            } },
        { "gesture glyph just after a boundary, marks hidden",
            [](SceneRenderSnapshot &s) {
                // This edit changes the look as well as the gesture, so the loop below recognises
                // it by the start of its name and picks another reference. Renaming the entry
                // means changing that check too.
                s.showAnnotations = false;
                s.cursorVisualStyle = model::CursorVisualStyle::pointer; // the look that carries the glyph
                s.cursorInteractions[0].startTime = 4.05;
                s.cursorInteractions[0].endTime = 4.3;
            } },
        { "pointer moved just before a boundary",
            [](SceneRenderSnapshot &s) {
                // Samples 235 to 239 lie at 3.92 to 3.98 s, just short of the boundary at 4.0 s
                // (sample 240). If the jump still affects frames drawn after the boundary, the
                // third segment needs a new key although its own samples are untouched.
                for (int i = 235; i <= 239; ++i)
                    s.cursorSamples[i].x = 0.9;
            } },
        { "motion blur", [](SceneRenderSnapshot &s) { s.cursorMotionBlur = true; } },
        { "trim start", [](SceneRenderSnapshot &s) { s.trimStart = 0.5; } },
        { "audio and labels",
            [](SceneRenderSnapshot &s) {
                // None of these three settings shows in the picture. The loop finds this entry by
                // its exact name and expects no frame to differ.
                s.originalAudioVolume = 0.1f;
                s.annotations[0].label = QStringLiteral("Open");
                s.cursorClickSounds = true;
            } },
    };
    const Rendered before = render(baseTake());
    // 6 s at 30 fps. Stopping here keeps a broken baseline from producing misleading failures for
    // each edit.
    ASSERT_EQ(before.frames.size(), 180u);
    ASSERT_EQ(before.keys.size(), 3);
    for (const auto &e : edits) {
        SCOPED_TRACE(e.name);
        SceneRenderSnapshot s = baseTake();
        e.edit(s);
        // "gesture glyph ..." compares against the same take with marks hidden.
        Rendered reference = before;
        // Against the ordinary baseline, hiding the marks and switching the pointer look would
        // already change frames. With both applied to the reference as well, the gesture's new
        // times are the one difference left.
        if (QByteArray(e.name).startsWith("gesture glyph")) {
            SceneRenderSnapshot hidden = baseTake();
            hidden.showAnnotations = false;
            hidden.cursorVisualStyle = model::CursorVisualStyle::pointer;
            reference = render(hidden);
        }
        const Rendered after = render(s);
        bool drawnOtherwise = false;
        // An edit can shorten the take and leave fewer segments, so only positions present in both
        // key lists are compared.
        for (qsizetype k = 0; k < std::min(reference.keys.size(), after.keys.size()); ++k) {
            bool differ = false;
            // The upper bound stops at the edited take's end: with 165 frames, segment 2 covers
            // 120 to 164. A frame past the reference's end counts as different, and that test
            // comes first so the index stays in range.
            for (size_t i = size_t(k) * 60; i < std::min<size_t>((size_t(k) + 1) * 60, after.frames.size()); ++i)
                differ = differ || i >= reference.frames.size() || reference.frames[i] != after.frames[i];
            drawnOtherwise = drawnOtherwise || differ;
            // Only this direction is checked: a segment with unchanged frames may still get a new
            // key.
            if (differ) {
                EXPECT_NE(reference.keys[k], after.keys[k]) << "segment " << k << " drew other frames";
            }
        }
        // Each edit but the last is visible, so the check above has something to check.
        EXPECT_EQ(drawnOtherwise, QByteArray(e.name) != "audio and labels");
    }
}
