/*
 * Checks how a clip strip places, labels, previews and paints overlay, screen and audio rows, and
 * how clicks in the timeline around it select and seek. The early tests drive the strip directly
 * on a track of fixed scale, so expected positions can be worked out by hand; the later ones host
 * it in a timeline view and send it mouse events. Both read the clips from an editor state that
 * the test fills first, because the lane layout is resolved from it when the fixture is built.
 * Previews are set on the strip alone and change what is drawn while the stored clips stay as they
 * are.
 */
#include "editor/canvas/ClipStripView.h"
#include "editor/canvas/EditorTimelineView.h"
#include "editor/canvas/WaveformCache.h"
#include "editor/state/EditorState.h"
#include "model/ClipSourceDurationCache.h"
#include "services/KovaTheme.h"

#include "MediaFixtures.h"

#include <QApplication>
#include <QDir>
#include <QHelpEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using namespace ombrix;
using namespace ombrix::editor;

namespace {

// Gives each clip its own id, so selection and lookup can tell apart clips that share times, lane
// and label.
model::VideoOverlayClip overlay(double start, double duration, int lane = 0,
    model::VideoOverlayClip::MediaKind kind = model::VideoOverlayClip::MediaKind::video,
    const QString &label = QStringLiteral("Intro"))
{
    model::VideoOverlayClip clip;
    clip.id = QUuid::createUuid();
    clip.startTime = start;
    clip.duration = duration;
    clip.lane = lane;
    clip.mediaKind = kind;
    clip.label = label;
    return clip;
}

// The URL points into a folder that is not expected to exist, so a row built from it has no sound
// to read and draws its placeholder.
model::AudioClip voice(double start, double duration, const QString &label = QStringLiteral("Mic"))
{
    model::AudioClip clip;
    clip.id = QUuid::createUuid();
    clip.startTime = start;
    clip.duration = duration;
    clip.url = QUrl::fromLocalFile(QStringLiteral("/nonexistent/take/mic.m4a"));
    clip.label = label;
    return clip;
}

// Takes no timeline position, because a screen clip's place follows from the clips before it. With
// (10, 14, 2) it plays 4 s of source and fills 6 s of the timeline, the first 2 s being its head
// offset.
model::Clip screen(
    double sourceStart, double sourceEnd, double headOffset = 0, const QString &file = QStringLiteral("screen.mp4"))
{
    return model::Clip { QUuid::createUuid(), file, sourceStart, sourceEnd, headOffset };
}

// Builds a state whose trim range and single screen clip both cover the whole duration. Tests that
// need other clips replace that list before they build a fixture on the state.
std::unique_ptr<EditorState> take(double duration, const QString &folder = QStringLiteral("/nonexistent/take"))
{
    auto state = std::make_unique<EditorState>(
        QUuid::createUuid(), QUrl::fromLocalFile(folder + QStringLiteral("/screen.mp4")), std::nullopt);
    state->setDuration(duration);
    state->setTrimStart(0);
    state->setTrimEnd(duration);
    state->setClips({ screen(0, duration) });
    return state;
}

// The strip on its own, on a track of `trackWidth` points showing `seconds`.
struct Strip {
    Strip(EditorState &s, double seconds, double trackWidth)
        : state(s)
        , palette(TimelinePalette::current())
    {
        // The geometry has to be complete before stateChanged() runs below, since context() hands
        // the strip a pointer to it.
        geometry.shownLength = seconds;
        geometry.trackWidth = trackWidth;
        // An inset is added at each end of the track, and the viewport is made as wide as the
        // content, so nothing is scrolled out of sight.
        geometry.contentWidth = trackWidth + 2 * TimelineGeometry::edgeInset;
        geometry.viewportWidth = geometry.contentWidth;
        // The lanes are resolved once, here. Overlays and voice clips must already be in the
        // state, or the row heights will not match what a test expects.
        geometry.lanes = TimelineLaneStackLayout::resolve(state);
        strip.setWaveformCache(&waveforms);
        strip.stateChanged(context());
    }
    // Builds a new context on each call, with pointers into this object, so a context must not
    // outlive its Strip. The frame starts below the zoom row and takes the rest of the stacked
    // height.
    TimelineLaneContext context() const
    {
        TimelineLaneContext c;
        c.state = &state;
        c.geometry = &geometry;
        c.palette = &palette;
        c.frame = QRectF(0, geometry.lanes.zoomHeight, geometry.contentWidth,
            geometry.lanes.totalHeight - geometry.lanes.zoomHeight);
        c.exposed = c.frame;
        return c;
    }
    void relist() { strip.stateChanged(context()); }

    // Held by reference: the test owns the state and has to keep it alive for as long as the
    // Strip.
    EditorState &state;
    TimelineGeometry geometry;
    TimelinePalette palette;
    // The order of these members matters. The folder must exist before the cache reads its path,
    // and the strip comes last so that it is destroyed before the cache it was given.
    QTemporaryDir cacheDir;
    WaveformCache waveforms { cacheDir.path() };
    ClipStripView strip;
};

} // namespace

TEST(UiClipStripView, RowsKeepTheirMinimumWidthsAndStartInsideTheAxis)
{
    auto state = take(60);
    state->setVideoOverlays({ overlay(10, 0.1) });
    state->setClips({ screen(0, 0.1), screen(0, 59.9) });
    // 60 s on 600 points is 10 points per second, so a clip of 0.1 s would be 1 point wide. The
    // overlay row is held at 20 points and the screen row at 8.
    Strip s(*state, 60, 600);
    EXPECT_DOUBLE_EQ(s.strip.overlayRowRect(s.context(), 0).width(), 20);
    EXPECT_DOUBLE_EQ(s.strip.screenRowRect(s.context(), 0).width(), 8);
    // The start uses the stored 0.1 s, which is 1 point, and so comes to 9. The minimum width of
    // the first row does not push the second one along.
    EXPECT_DOUBLE_EQ(s.strip.screenRowRect(s.context(), 1).left(), 8 + 0.1 / 60 * 600);

    auto audio = take(600);
    audio->setVoiceClips({ voice(100, 0.1), voice(-5, 10) });
    Strip a(*audio, 600, 1000);
    EXPECT_DOUBLE_EQ(a.strip.audioRowRect(a.context(), 0).width(), 20);
    // At 1000 points for 600 s, a start of -5 s would lie about 8.3 points left of the axis. The
    // row's left edge is held at the inset instead.
    EXPECT_DOUBLE_EQ(a.strip.audioRowRect(a.context(), 1).left(), TimelineGeometry::edgeInset);
}

TEST(UiClipStripView, OverlayLanesStackWithTheHighestOnTopAndNoBandsWithoutOverlays)
{
    auto state = take(30);
    // Lane numbers may have gaps. Lanes 0, 2 and 5 take three rows, not six, with lane 5 on top.
    state->setVideoOverlays({ overlay(0, 5, 0), overlay(1, 5, 2), overlay(2, 5, 5), overlay(10, 5, 2) });
    state->setVoiceClips({ voice(0, 5) });
    Strip s(*state, 30, 600);
    EXPECT_EQ(s.strip.overlayRow(5), 0);
    EXPECT_EQ(s.strip.overlayRow(2), 1);
    EXPECT_EQ(s.strip.overlayRow(0), 2);
    const double h = s.geometry.lanes.overlayHeight;
    const double top = s.context().frame.top();
    // overlayRowRect() takes an index into the overlay list, while overlayRow() above takes a lane
    // number. Index 1 is the clip on lane 2, hence the second row.
    EXPECT_DOUBLE_EQ(s.strip.overlayRowRect(s.context(), 2).top(), top);
    EXPECT_DOUBLE_EQ(s.strip.overlayRowRect(s.context(), 1).top(), top + h);
    EXPECT_DOUBLE_EQ(s.strip.overlayRowRect(s.context(), 3).top(), top + h); // shares lane 2's row
    EXPECT_DOUBLE_EQ(s.strip.overlayRowRect(s.context(), 0).top(), top + 2 * h);
    const ClipStripView::Rows rows = ClipStripView::rows(s.context());
    // The tops in Rows count from the top of the frame, so the zoom row is not part of them,
    // whereas the rectangles above include frame.top().
    EXPECT_DOUBLE_EQ(rows.screenTop, 3 * h);
    EXPECT_DOUBLE_EQ(rows.audioTop, 3 * h + s.geometry.lanes.screenHeight);

    auto bare = take(30);
    Strip b(*bare, 30, 600);
    const ClipStripView::Rows none = ClipStripView::rows(b.context());
    // Without overlays no empty band is reserved: the screen row moves up to 0, and with no voice
    // clips either it makes up the whole height.
    EXPECT_EQ(none.overlayRows, 0);
    EXPECT_DOUBLE_EQ(none.screenTop, 0);
    EXPECT_DOUBLE_EQ(none.height, b.geometry.lanes.screenHeight);
}

TEST(UiClipStripView, TooltipsAndLabelsUseTheStoredValues)
{
    model::VideoOverlayClip video = overlay(0, 3.5);
    EXPECT_EQ(ClipStripView::overlayToolTip(video), QStringLiteral("Video clip: Intro (3.5s)"));
    // Image and logo overlays share the same wording; only video has its own.
    for (const auto kind : { model::VideoOverlayClip::MediaKind::image, model::VideoOverlayClip::MediaKind::logo }) {
        EXPECT_EQ(ClipStripView::overlayToolTip(overlay(0, 2, 0, kind, QStringLiteral("Logo"))),
            QStringLiteral("Image clip: Logo (2.0s)"));
    }
    EXPECT_EQ(ClipStripView::screenToolTip(screen(3, 15)), QStringLiteral("Screen clip: screen.mp4 (12.0s)"));
    // A source end before its start would give -1 s; the length shown stops at zero.
    EXPECT_EQ(ClipStripView::screenToolTip(screen(5, 4)), QStringLiteral("Screen clip: screen.mp4 (0.0s)"));
    // Lengths are rounded to one decimal, not cut off: 8.26 reads 8.3, and 12.34 below reads 12.3.
    EXPECT_EQ(ClipStripView::audioToolTip(voice(0, 8.26, QStringLiteral("Voiceover"))),
        QStringLiteral("Audio clip: Voiceover (8.3s)"));
    EXPECT_EQ(ClipStripView::secondsText(12.34), QStringLiteral("12.3s"));
    // The argument is a position counted from zero and the label counts from one.
    EXPECT_EQ(ClipStripView::screenLabel(2), QStringLiteral("Screen 3"));

    // The tooltip over a row being trimmed still shows the stored length.
    auto state = take(20);
    const model::Clip clip = screen(0, 12);
    state->setClips({ clip });
    Strip s(*state, 20, 400);
    ClipStripView::LiveTrimPreview preview;
    preview.target = { ClipStripView::ClipLane::screen, clip.id, ClipStripView::TrimEdge::end };
    preview.sourceEnd = 6;
    s.strip.setLivePreview(preview);
    const QRectF row = s.strip.screenRowRect(s.context(), 0);
    // The scale is 20 points per second, so the previewed 6 s are drawn 120 points wide while the
    // stored 12 s would take 240.
    EXPECT_DOUBLE_EQ(row.width(), 6.0 / 20 * 400);
    EXPECT_EQ(s.strip.toolTip(s.context(), row.center()), QStringLiteral("Screen clip: screen.mp4 (12.0s)"));
}

TEST(UiClipStripView, PreviewsMoveTheDrawnClipsAndEveryLaterScreenClip)
{
    auto state = take(30);
    const model::Clip a = screen(0, 5);
    const model::Clip b = screen(10, 14, 2);
    const model::Clip c = screen(20, 23, 1);
    state->setClips({ a, b, c });
    const model::AudioClip mic = voice(4, 6);
    state->setVoiceClips({ mic });
    Strip s(*state, 30, 300);
    // Each start adds up everything before it plus the clip's own head offset: B is 5 + 2 = 7, and
    // C is 5 + 2 + 4 + 1 = 12.
    EXPECT_DOUBLE_EQ(s.strip.screenClipStart(1), 7);
    EXPECT_DOUBLE_EQ(s.strip.screenClipStart(2), 12);
    // The slot starts where the previous clip ends, before the clip's own head offset, so B's slot
    // is at 5 although B is drawn from 7.
    EXPECT_DOUBLE_EQ(s.strip.screenClipSlotStart(b.id), 5);
    // An id that is not in the list gets the end of the last clip, 12 + 3 = 15.
    EXPECT_DOUBLE_EQ(s.strip.screenClipSlotStart(QUuid::createUuid()), 15);

    // A's end trimmed to 3 s pulls B and C 2 s earlier.
    ClipStripView::LiveTrimPreview trim;
    trim.target = { ClipStripView::ClipLane::screen, a.id, ClipStripView::TrimEdge::end };
    trim.sourceStart = 0;
    trim.sourceEnd = 3;
    s.strip.setLivePreview(trim);
    EXPECT_DOUBLE_EQ(s.strip.screenClipStart(1), 5);
    EXPECT_DOUBLE_EQ(s.strip.screenClipStart(2), 10);
    // The trim is cleared before the move is tried, so the starts below depend on the move alone.
    s.strip.setLivePreview(std::nullopt);

    // B moved before its slot is drawn at head offset 0; 2 s later than stored grows it.
    ClipStripView::BodyDragPreview move { b.id, ClipStripView::BodyDragPreview::Kind::screen, 7, 100, 3 };
    // The dragged start of 3 s lies before B's slot at 5 s, which would need a head offset of -2.
    // The offset stops at 0 and B is drawn from 5.
    s.strip.setBodyDragPreview(move);
    EXPECT_DOUBLE_EQ(s.strip.displayedScreenGeometry(b).headOffset, 0);
    EXPECT_DOUBLE_EQ(s.strip.screenClipStart(1), 5);
    move.startTime = 9;
    s.strip.setBodyDragPreview(move);
    // A dragged start of 9 s minus the slot start of 5 s gives a head offset of 4. C follows at 5
    // + 4 + 4 + 1 = 14.
    EXPECT_DOUBLE_EQ(s.strip.displayedScreenGeometry(b).headOffset, 4);
    EXPECT_DOUBLE_EQ(s.strip.screenClipStart(2), 14);
    s.strip.setBodyDragPreview(std::nullopt);

    // For voice clips a move is looked at before a trim.
    ClipStripView::LiveTrimPreview audioTrim;
    audioTrim.target = { ClipStripView::ClipLane::audio, mic.id, ClipStripView::TrimEdge::start };
    audioTrim.startTime = 5;
    audioTrim.sourceStart = 1;
    audioTrim.duration = 5;
    s.strip.setLivePreview(audioTrim);
    EXPECT_DOUBLE_EQ(s.strip.displayedAudioTiming(mic).sourceStart, 1);
    s.strip.setBodyDragPreview(
        ClipStripView::BodyDragPreview { mic.id, ClipStripView::BodyDragPreview::Kind::voice, 4, 0, 8 });
    // Both previews are set now. The start is the move's 8, not the trim's 5, and the source start
    // goes back from the trim's 1 to 0, so the two are not mixed.
    EXPECT_DOUBLE_EQ(s.strip.displayedAudioTiming(mic).start, 8);
    EXPECT_DOUBLE_EQ(s.strip.displayedAudioTiming(mic).sourceStart, 0);
}

TEST(UiClipStripView, AudioRowsDrawTheWaveformOfTheirWindow)
{
    auto state = take(30);
    model::AudioClip mic = voice(2, 5);
    mic.sourceStart = 1.5;
    state->setVoiceClips({ mic });
    Strip s(*state, 30, 600);
    // The strip has a waveform for the clip as soon as it has been told of the state, before any
    // painting.
    const WaveformView *waveform = s.strip.waveform(mic.id);
    ASSERT_NE(waveform, nullptr);
    EXPECT_EQ(waveform->path(), QStringLiteral("/nonexistent/take/mic.m4a"));
    QImage image(int(s.geometry.contentWidth), int(s.geometry.lanes.totalHeight), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        // The width and the bars checked below are read after this paint, as the waveform is given
        // its width when the row is drawn.
        QPainter painter(&image);
        s.strip.paint(painter, s.context());
    }
    // The placeholder line spans the row less its 4-point insets.
    const double rowWidth = s.strip.audioRowRect(s.context(), 0).width();
    EXPECT_DOUBLE_EQ(waveform->lastWidth(), rowWidth - 8);
    // One bar is drawn for each full pitch, and a part of a pitch at the end is dropped. The row
    // is 5 s at 20 points per second, 100 points, which leaves 92 for bars.
    EXPECT_EQ(waveform->displayedPeaks().size(), size_t(std::floor((rowWidth - 8) / WaveformView::kBarPitch)));
}

namespace {

// A timeline panel 1000 points wide over the take.
struct Panel {
    // The cache is handed over before the state, so it is there when the clips are first listed.
    // Showing the view and running the event loop settles the layout before a test asks for row
    // positions.
    explicit Panel(EditorState &state, QSize size = QSize(1000, 170))
    {
        view.clipStrip().setWaveformCache(&waveforms);
        view.setState(&state);
        view.resize(size);
        view.show();
        QCoreApplication::processEvents();
    }
    // Rounds to a whole pixel, so a click can land up to half a pixel from the point asked for.
    // The seek checks therefore allow 0.05 s.
    QPoint at(QPointF lanePoint) const { return view.viewportPoint(lanePoint).toPoint(); }
    void click(QPointF lanePoint) { QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, at(lanePoint)); }

    QTemporaryDir cacheDir;
    WaveformCache waveforms { cacheDir.path() };
    EditorTimelineView view;
};

} // namespace

TEST(UiClipStripView, ClicksSelectTheClipAndSeekIntoIt)
{
    auto state = take(40);
    const model::Clip a = screen(0, 5);
    const model::Clip b = screen(20, 24, 2);
    state->setClips({ a, b, screen(30, 40) });
    const model::VideoOverlayClip camera = overlay(10, 4);
    state->setVideoOverlays({ camera });
    const model::AudioClip mic = voice(20, 8);
    state->setVoiceClips({ mic });
    Panel panel(*state);
    ClipStripView &strip = panel.view.clipStrip();
    const TimelineLaneContext lanes = panel.view.laneContext();
    TimelineLaneContext context = lanes;
    // The view's lane frame includes the zoom row, but the strip measures its rows from the top of
    // its own frame. The zoom row is cut off here, or each row would be looked for too high.
    context.frame = QRectF(0, panel.view.geometry().lanes.zoomHeight, lanes.frame.width(),
        lanes.frame.height() - panel.view.geometry().lanes.zoomHeight);

    const QRectF cameraRow = strip.overlayRowRect(context, 0);
    panel.click(cameraRow.center());
    EXPECT_EQ(state->selectedVideoOverlayID(), camera.id);
    // The camera runs from 10 to 14 s, so the middle of its row is 12 s.
    EXPECT_NEAR(state->currentTime(), 12, 0.05);
    EXPECT_TRUE(state->seekRequestID().has_value());
    // Rounding moves a point by at most 0.5, so 0.6 inside the edge still lands on the row, close
    // to its first moment.
    panel.click(QPointF(cameraRow.left() + 0.6, cameraRow.center().y()));
    EXPECT_NEAR(state->currentTime(), 10, 0.05);

    const QRectF bRow = strip.screenRowRect(context, 1);
    panel.click(bRow.center());
    EXPECT_EQ(state->selectedScreenClipID(), b.id);
    // B is drawn from 5 + 2 = 7 s and lasts 4 s, so its middle is 9 s on the timeline. Its source
    // times of 20 to 24 s play no part in the seek.
    EXPECT_NEAR(state->currentTime(), 9, 0.05);
    panel.click(QPointF(bRow.left() + 0.6, bRow.center().y()));
    EXPECT_NEAR(state->currentTime(), 7, 0.05);

    const QRectF micRow = strip.audioRowRect(context, 0);
    panel.click(QPointF(micRow.left() + micRow.width() / 4, micRow.center().y()));
    EXPECT_EQ(state->selectedClipID(), mic.id);
    // A quarter of the way into 8 s that start at 20 s is 22 s.
    EXPECT_NEAR(state->currentTime(), 22, 0.05);

    // A press moved more than 3 points is no click.
    const std::optional<QUuid> seek = state->seekRequestID();
    // Sent with fractional points: QTest's whole-point events would round 3.5 to 4.
    QWidget *surface = panel.view.viewport();
    const auto send = [&](QEvent::Type type, QPointF lane, Qt::MouseButtons buttons) {
        const QPointF at = panel.view.viewportPoint(lane);
        QMouseEvent event(type, at, surface->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(surface, &event);
    };
    // The pointer ends 3.5 points from the press, just over the limit. The request id taken before
    // must be unchanged, which shows that no seek was asked for.
    send(QEvent::MouseButtonPress, bRow.center(), Qt::LeftButton);
    send(QEvent::MouseMove, bRow.center() + QPointF(3.5, 0), Qt::LeftButton);
    send(QEvent::MouseButtonRelease, bRow.center() + QPointF(3.5, 0), Qt::NoButton);
    EXPECT_EQ(state->seekRequestID(), seek);

    // The tooltip names the clip under the pointer.
    QHelpEvent help(QEvent::ToolTip, panel.at(cameraRow.center()),
        panel.view.viewport()->mapToGlobal(panel.at(cameraRow.center())));
    QCoreApplication::sendEvent(panel.view.viewport(), &help);
    EXPECT_EQ(strip.toolTip(context, cameraRow.center()), QStringLiteral("Video clip: Intro (4.0s)"));
}

TEST(UiClipStripView, AClickOnARemovedScreenClipOnlySelects)
{
    auto state = take(10);
    const QUuid gone = QUuid::createUuid();
    const std::optional<QUuid> before = state->seekRequestID();
    // The id belongs to no clip in the state, so there is no start to work out a time from, and
    // the request id must stay as it was.
    ClipStripView::selectAndSeekScreenClip(*state, gone, 0.5);
    EXPECT_EQ(state->seekRequestID(), before);
}

namespace {

// A take with real media: a counter movie for the screen clips and the camera, a tone
// for the voice clip.
struct MediaTake {
    MediaTake()
    {
        test::MovieSpec spec;
        spec.size = QSize(640, 360);
        // The 720 frames are 24 s at 30 a second, enough for the screen clips below, whose source
        // ranges reach 23 s.
        spec.frames = 30 * 24;
        spec.toneHz = 0;
        test::writeCounterMovie(dir.filePath(QStringLiteral("screen.mp4")), spec);
        spec.size = QSize(360, 640);
        spec.frames = 30 * 12;
        test::writeCounterMovie(dir.filePath(QStringLiteral("camera.mp4")), spec);
        // A 220 Hz tone whose level swings between 0.18 and 0.6, so the bars differ in height
        // along the row.
        test::writeSound(dir.filePath(QStringLiteral("voice.m4a")), 12,
            [](double t) { return 0.6 * std::sin(2 * M_PI * 220 * t) * (0.3 + 0.7 * std::abs(std::sin(t * 1.7))); });
        // The folder is passed on so that the state's screen.mp4 is the movie just written.
        state = take(26, dir.path());
        // With their head offsets these clips end at 7 + 1 + 6 + 0.5 + 7 = 21.5 s, inside the take
        // of 26 s.
        state->setClips({ screen(0, 7), screen(9, 15, 1), screen(16, 23, 0.5) });
        model::VideoOverlayClip camera
            = overlay(1, 9, 1, model::VideoOverlayClip::MediaKind::video, QStringLiteral("Camera"));
        camera.url = QUrl::fromLocalFile(dir.filePath(QStringLiteral("camera.mp4")));
        model::VideoOverlayClip logo
            = overlay(12, 7, 0, model::VideoOverlayClip::MediaKind::logo, QStringLiteral("Logo"));
        model::VideoOverlayClip image
            = overlay(3, 5, 0, model::VideoOverlayClip::MediaKind::image, QStringLiteral("Slide"));
        // The logo (12 to 19 s) and the image (3 to 8 s) share lane 0 without overlapping, and the
        // camera has lane 1, so two overlay rows appear.
        state->setVideoOverlays({ camera, logo, image });
        model::AudioClip mic = voice(2, 10, QStringLiteral("Voiceover"));
        mic.url = QUrl::fromLocalFile(dir.filePath(QStringLiteral("voice.m4a")));
        state->setVoiceClips({ mic });
        state->selectScreenClip(state->clips()[1].id);
        state->setCurrentTime(5);
    }
    QTemporaryDir dir;
    std::unique_ptr<EditorState> state;
};

// Does nothing unless the environment variable names a folder, so an ordinary run writes no
// pictures.
void saveAt(EditorTimelineView &view, const QString &name, double ratio)
{
    const QString dir = qEnvironmentVariable("OMBRIX_SCREENSHOT_DIR");
    if (dir.isEmpty())
        return;
    QImage image(view.size() * ratio, QImage::Format_ARGB32_Premultiplied);
    // The image has ratio times as many pixels, and the device pixel ratio keeps drawing in the
    // view's own units: 900 x 180 at ratio 2 fills 1800 x 360 pixels.
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    view.render(&image);
    image.save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
}

} // namespace

TEST(UiClipStripView, ThumbnailsAndWaveformsArriveAndScreenshots)
{
    MediaTake media;
    for (const bool dark : { false, true }) {
        // Set before the panel is built, so that the view is created and first painted in this
        // appearance.
        app::KovaTheme::setAppearanceOverride(dark ? app::Appearance::Dark : app::Appearance::Light);
        Panel panel(*media.state, QSize(900, 180));
        // The rows ask on their first paint; pictures and peaks arrive on workers.
        panel.view.viewport()->repaint();
        // The paint has to come first. Until the rows have asked for something both counts are
        // zero, and this wait would end at once with nothing loaded.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return ClipFrameCache::shared().pendingCount() == 0 && panel.waveforms.pendingCount() == 0; },
            20000));
        // Gives the event loop time to deliver finished results to the view before the repaint
        // that should show them.
        QTest::qWait(100);
        panel.view.viewport()->repaint();
        // The frame cache is shared by both passes, so the dark one may find pictures the light
        // one stored. The waveform cache is new with each panel.
        EXPECT_GT(ClipFrameCache::shared().storedCount(), 6);
        const WaveformView *wave = panel.view.clipStrip().waveform(media.state->voiceClips()[0].id);
        ASSERT_NE(wave, nullptr);
        EXPECT_FALSE(wave->peaks().empty());
        for (const double ratio : { 1.0, 2.0 }) {
            saveAt(panel.view,
                QStringLiteral("cliplanes-%1-dpr%2")
                    .arg(dark ? QStringLiteral("dark") : QStringLiteral("light"))
                    .arg(int(ratio)),
                ratio);
        }
    }
    // The override outlives this test, so it is cleared for the tests that run after it.
    app::KovaTheme::setAppearanceOverride(std::nullopt);
}
