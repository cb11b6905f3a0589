/*
 * Checks the drawing order of overlay clips, first as a sorted list and then as pixels. The first
 * test hands short lists to model::sortOverlaysByLane and compares the lanes or labels that come
 * back. The second builds an editor state with three overlapping pictures, samples a render
 * snapshot from it and composites one frame, whose middle pixel tells which picture lies on top.
 */
#include "editor/state/EditorState.h"
#include "export/ExportSnapshot.h"
#include "render/compose/ExportLayers.h"
#include "render/compose/FrameCompositor.h"
#include "render/DecodedFrameImage.h"
#include "render/ExportTimeMap.h"
#include "render/frames/OverlayFrameSources.h"

#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace ombrix;
using model::VideoOverlayClip;

namespace {

// A new id on each call keeps two clips on the same lane distinct; fields not set here keep their
// defaults.
VideoOverlayClip onLane(int lane, const QString &label = {})
{
    VideoOverlayClip clip;
    clip.id = QUuid::createUuid();
    clip.lane = lane;
    clip.label = label;
    return clip;
}

// Keeps the list order, so comparing the result with a literal list checks order and count at
// once.
QList<int> lanes(const QList<VideoOverlayClip> &clips)
{
    QList<int> out;
    for (const VideoOverlayClip &clip : clips)
        out.append(clip.lane);
    return out;
}

} // namespace

TEST(OverlayLaneOrder, ByLaneLowestFirstEqualLanesInListOrder)
{
    EXPECT_TRUE(model::sortOverlaysByLane({}).isEmpty());
    const VideoOverlayClip single = onLane(5);
    EXPECT_EQ(model::sortOverlaysByLane({ single }), QList<VideoOverlayClip> { single });
    EXPECT_EQ(lanes(model::sortOverlaysByLane({ onLane(2), onLane(0), onLane(1) })), (QList<int> { 0, 1, 2 }));
    EXPECT_EQ(lanes(model::sortOverlaysByLane({ onLane(0), onLane(-1) })), (QList<int> { -1, 0 }));
    // Equal lanes keep their order whatever their start, id or kind.
    VideoOverlayClip late = onLane(1, QStringLiteral("late"));
    // late comes before early in the input although it starts at 9 and early at 0, so a sort that
    // broke ties by start time would swap them.
    late.startTime = 9;
    late.mediaKind = VideoOverlayClip::MediaKind::logo;
    VideoOverlayClip early = onLane(1, QStringLiteral("early"));
    early.startTime = 0;
    const QList<VideoOverlayClip> sorted = model::sortOverlaysByLane({ late, onLane(3), early });
    EXPECT_EQ(sorted.at(0).label, QStringLiteral("late"));
    EXPECT_EQ(sorted.at(1).label, QStringLiteral("early"));
}

TEST(OverlayLaneOrder, AnExportOfLanesTwoZeroOneDrawsLaneTwoOnTop)
{
    // Removes the directory when destroyed; declared first, it outlives the objects below that are
    // given paths into it.
    QTemporaryDir dir;
    const QColor colours[] = { QColor(220, 30, 30), QColor(30, 200, 40), QColor(30, 60, 220) };
    // The list ends with lane 1, so drawing in list order would leave green on top and fail the
    // blue check.
    const int order[] = { 2, 0, 1 };
    QList<VideoOverlayClip> overlays;
    for (const int lane : order) {
        QImage picture(64, 64, QImage::Format_RGB32);
        // Indexed by lane, not by list position: lane 0 is red, 1 green, 2 blue.
        picture.fill(colours[lane]);
        const QString path = dir.filePath(QStringLiteral("lane%1.png").arg(lane));
        ASSERT_TRUE(picture.save(path));
        VideoOverlayClip clip = onLane(lane);
        clip.url = QUrl::fromLocalFile(path);
        clip.mediaKind = VideoOverlayClip::MediaKind::image;
        clip.startTime = 0;
        clip.duration = 4;
        // Each sits a little lower and further right: the middle is covered by all three.
        clip.normalizedFrame = QRectF(0.3 + 0.02 * lane, 0.3 + 0.02 * lane, 0.3, 0.3);
        clip.cornerRadius = 0;
        overlays.append(clip);
    }
    editor::EditorState state(
        QUuid::createUuid(), QUrl::fromLocalFile(dir.filePath(QStringLiteral("screen.mp4"))), std::nullopt);
    state.setDuration(4);
    state.setTrimEnd(4);
    state.setBackground(model::BackgroundStyle::none);
    state.setVideoOverlays(overlays);

    const render::SceneRenderSnapshot snapshot
        = exporting::sampleSnapshot(exporting::readSnapshotInputs(state, std::nullopt, app::Appearance::Light));
    EXPECT_EQ(lanes(snapshot.videoOverlays), (QList<int> { 0, 1, 2 }));
    EXPECT_EQ(lanes(state.videoOverlays()), (QList<int> { 2, 0, 1 })); // the take keeps its order

    const QSize canvas(320, 180);
    const render::CompositorLayers layers = render::exportLayers(snapshot, canvas);
    const render::FrameCompositor compositor(snapshot, canvas, 30, 0, 60, layers);
    const render::ExportTimeMap map(snapshot);
    const auto times = [&](std::int64_t i) { return map.frameTime(i, 30); };
    render::OverlayFrameSources sources(snapshot, canvas, 30, 30, 31, times);
    const render::OverlayFrames shown = sources.frames(30, times(30));
    // The colour check proves an order only if all three pictures take part, so the test stops
    // here otherwise.
    ASSERT_EQ(shown.size(), 3u);
    QImage recording(160, 90, QImage::Format_RGB32);
    recording.fill(Qt::gray);
    const render::DecodedFrameImage source { 1, recording };
    QImage frame(canvas, QImage::Format_RGB32);
    compositor.render(frame, &source, 1, &shown);
    // The frames span 0.3 to 0.6, 0.32 to 0.62 and 0.34 to 0.64, so 0.5 lies in all three; here
    // that is pixel 160, 90.
    const QColor middle = frame.pixelColor(int(0.5 * canvas.width()), int(0.5 * canvas.height()));
    EXPECT_GT(middle.blue(), 180) << middle.name().toStdString();
    EXPECT_LT(middle.red(), 80) << middle.name().toStdString();
    EXPECT_LT(middle.green(), 100) << middle.name().toStdString();
}
