// The preview's overlays and the export draw the pointer and the effects with one
// painting: at zoom 1 into the same content rectangle they give the same pixels.
#include "ImageDifference.h"
#include "OverlayBackdrop.h"
#include "OverlayTestSupport.h"
#include "TempHome.h"

#include "editor/canvas/ClickAnnotationsOverlay.h"
#include "editor/canvas/CursorHighlightOverlay.h"
#include "editor/canvas/CursorInteractionOverlay.h"
#include "render/compose/CursorRendering.h"

#include <gtest/gtest.h>

using namespace ombrix;
using namespace ombrix::overlays::test;
using model::CursorVisualStyle;
using Style = model::CursorClickAnimationStyle;
using Kind = model::CursorInteraction::Kind;

namespace {

// The overlays and the export image both take this size, so pixel (x, y) of one picture stands for
// the same spot in the other. Marks carry positions as fractions: 0.5, 0.5 lands at 160, 100.
const QSize kArea(320, 200);

// The export's drawing of a snapshot into a content rectangle covering the area.
QImage exported(const render::SceneRenderSnapshot &s, double t, double zoom = 1)
{
    // A new QImage holds undefined pixels, so the transparent fill has to come before any drawing.
    // It also leaves the effects alone in the picture, as an overlay leaves them on its own layer.
    QImage image(kArea, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    const QRectF content(QPointF(0, 0), QSizeF(kArea));
    // Every snapshot goes through these four calls, whichever overlay it is compared with. A test
    // must therefore leave the data of the other layers unset, or the frame would show marks the
    // overlay does not draw.
    render::drawSyntheticPointer(painter, s, t, content, zoom);
    render::drawCursor(painter, s, t, content, zoom);
    render::drawClickAnnotations(painter, s, t, content, zoom);
    render::drawCursorInteractions(painter, s, t, content, zoom);
    return image;
}

// The snapshot's pointer track sampled from the state's, on the snapshot grid.
QList<render::CursorSample> samplesOf(const editor::EditorState &state, double until)
{
    QList<render::CursorSample> samples;
    // The end is included: until = 3 gives i from 0 to 180, so at most 181 samples, the last at
    // 3.0 s.
    for (int i = 0; i <= int(until * 60); ++i) {
        const double t = i / 60.0;
        // The track is read at source time, while the sample keeps the timeline time t. A moment
        // without a source time or a pointer position adds no sample, so the list may have gaps.
        if (const auto source = state.sourceTime(t))
            if (const auto p = state.cursorPosition(*source))
                samples.append({ t, p->x(), p->y() });
    }
    return samples;
}

// Saves what the export drew, over a dark backdrop, for a look at it.
void saveExported(const QImage &image, const QString &name)
{
    const QString dir = qEnvironmentVariable("OMBRIX_SCREENSHOT_DIR");
    // Without the variable the tests still compare their pictures and just save none.
    if (dir.isEmpty())
        return;
    QImage frame(image.size(), QImage::Format_ARGB32_Premultiplied);
    frame.fill(QColor(58, 66, 84));
    // The temporary painter is gone at the end of this statement, so its drawing is finished
    // before the frame is saved.
    QPainter(&frame).drawImage(0, 0, image);
    QDir().mkpath(dir);
    frame.save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
}

} // namespace

// Builds each pointer look twice, once as an editor state behind the highlight overlay and once as
// a snapshot for the export. It compares the two plans first and the pixels after that, so a
// failure tells a wrong plan from wrong painting.
TEST(UiExportAgreement, PointerLooks)
{
    // The moving flag picks the track, the moment and the motion blur together, and also says
    // whether a trail is expected. A gesture is set only in the two symbol cases, over the plain
    // pointer look.
    const struct {
        const char *name;
        CursorVisualStyle look;
        bool synthetic;
        bool moving;
        std::optional<Kind> gesture;
    } cases[] = {
        { "arrow", CursorVisualStyle::pointer, false, false, std::nullopt },
        { "ring-own-pointer", CursorVisualStyle::ring, true, false, std::nullopt },
        { "icon", CursorVisualStyle::icon, false, false, std::nullopt },
        { "long-press-symbol", CursorVisualStyle::pointer, false, false, Kind::longPress },
        { "typing-symbol", CursorVisualStyle::pointer, false, false, Kind::typing },
        { "ring-trail", CursorVisualStyle::ring, false, true, std::nullopt },
        { "icon-trail", CursorVisualStyle::icon, false, true, std::nullopt },
    };
    for (const auto &c : cases) {
        // A moving pointer is caught mid-way, before it comes to rest at the right edge.
        const double t = c.moving ? 0.3 : 1.0;
        auto state = makeState();
        state->setCursorTrack(c.moving ? movingTrack(0.03, 0.5) : restingTrack(0.4, 0.45));
        state->setCursorVisualStyle(c.look);
        state->setDrawsSyntheticCursor(c.synthetic);
        state->setCursorMotionBlur(c.moving);
        // The gesture runs from 0.8 to 1.4 s at the resting pointer's place, so it is under way at
        // the tested moment 1.0.
        if (c.gesture)
            state->setCursorInteractions({ gesture(*c.gesture, 0.8, 1.4, 0.4, 0.45) });
        state->setCurrentTime(t);

        // The snapshot is filled by hand from the same values as the state. A setting changed on
        // one side only makes the pictures differ.
        render::SceneRenderSnapshot s;
        s.cursorSamples = samplesOf(*state, 3);
        s.cursorVisualStyle = c.look;
        s.drawsSyntheticCursor = c.synthetic;
        s.cursorMotionBlur = c.moving;
        s.cursorRingColor = state->cursorRingStyle().color;
        s.cursorRingSize = state->cursorRingStyle().size;
        s.cursorInteractions = state->cursorInteractions();
        // The export also draws gesture marks, which the highlight overlay does not, so they are
        // switched off here to leave only the pointer in the frame.
        s.showAnnotations = false;

        Backdrop backdrop;
        backdrop.resize(kArea);
        editor::CursorHighlightOverlay overlay(*state, &backdrop);
        overlay.setGeometry(backdrop.rect());
        // Both plans are optional and are dereferenced below, so a missing one has to end the test
        // here.
        ASSERT_TRUE(overlay.plan()) << c.name;
        const auto plan = render::cursorHighlightPlan(s, t);
        ASSERT_TRUE(plan) << c.name;
        EXPECT_EQ(plan->trail.size(), overlay.plan()->trail.size()) << c.name;
        EXPECT_EQ(c.moving, !plan->trail.isEmpty()) << c.name;
        const QImage preview = overlayPicture(&overlay);
        const QImage frame = exported(s, t);
        // One step per colour channel is allowed, which leaves room for rounding and for nothing
        // visible.
        EXPECT_LE(test::maxChannelDifference(preview, frame), 1) << c.name;
        saveExported(frame, QStringLiteral("export-") + QString::fromLatin1(c.name));
        // The picture at zoom 2 is only saved for viewing; the comparison above is made at zoom 1.
        saveExported(
            exported(s, t, 2), QStringLiteral("export-") + QString::fromLatin1(c.name) + QStringLiteral("-zoom2"));
    }
}

// Compares the click marks of four styles at four points of their life, including both ends of the
// window, where a mark has just begun or is just over.
TEST(UiExportAgreement, ClickStylesThroughTheirProgress)
{
    for (const Style style : { Style::ripple, Style::pulse, Style::bounce, Style::brush }) {
        for (const double progress : { 0.0, 0.3, 0.7, 1.0 }) {
            const double t = 5;
            // The playhead stays at 5 s and the click is moved back instead: for progress 0.3 it
            // happened 0.3 of a window before 5.
            const QList<model::ClickAnnotation> annotations
                = { click(t - progress * model::kClickAnnotationsVisibleWindow, 0.5, 0.5, std::nullopt,
                    model::AnnotationColor::red) };
            Backdrop backdrop;
            backdrop.resize(kArea);
            editor::ClickAnnotationsOverlay overlay(&backdrop);
            overlay.setGeometry(backdrop.rect());
            overlay.setAnimationStyle(style);
            overlay.setAnnotations(annotations);
            overlay.setCurrentTime(t);

            render::SceneRenderSnapshot s;
            s.cursorClickAnimationStyle = style;
            s.annotations = annotations;
            const QImage frame = exported(s, t);
            const std::string name = model::rawValue(style).toStdString() + " " + std::to_string(progress);
            EXPECT_LE(test::maxChannelDifference(overlayPicture(&overlay), frame), 1) << name;
            // Comparing doubles exactly works here because progress is a copy of the same literal
            // in the loop's list, with no arithmetic in between.
            if (progress == 0.3) {
                saveExported(frame, QStringLiteral("export-click-") + rawValue(style));
                saveExported(
                    exported(s, t, 2), QStringLiteral("export-click-") + rawValue(style) + QStringLiteral("-zoom2"));
            }
        }
    }
}

TEST(UiExportAgreement, Gestures)
{
    const QList<model::CursorInteraction> gestures[] = {
        { gesture(Kind::navigationTap, 1, 1.1, 0.5, 0.5) },
        { gesture(Kind::longPress, 0.8, 1.4, 0.5, 0.5) },
        { gesture(Kind::swipe, 0.8, 1.2, 0.2, 0.3, 0.8, 0.7) },
    };
    for (const auto &list : gestures) {
        // At 1.05 all three gestures are under way, the swipe 0.25 / 0.4 = 0.625 of its way. At
        // 1.3 the tap and the swipe have ended and the long press is still held.
        for (const double t : { 1.05, 1.3 }) {
            Backdrop backdrop;
            backdrop.resize(kArea);
            editor::CursorInteractionOverlay overlay(&backdrop);
            overlay.setGeometry(backdrop.rect());
            overlay.setAnimationStyle(Style::pulse);
            overlay.setInteractions(list);
            overlay.setCurrentTime(t);

            render::SceneRenderSnapshot s;
            s.cursorClickAnimationStyle = Style::pulse;
            s.cursorInteractions = list;
            const QImage frame = exported(s, t);
            const QString name = rawValue(list.front().kind);
            EXPECT_LE(test::maxChannelDifference(overlayPicture(&overlay), frame), 1) << name.toStdString() << t;
            saveExported(frame, QStringLiteral("export-gesture-") + name);
            saveExported(exported(s, t, 2), QStringLiteral("export-gesture-") + name + QStringLiteral("-zoom2"));
        }
    }
}
