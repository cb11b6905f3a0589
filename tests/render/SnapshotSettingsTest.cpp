/*
 * Checks what happens to an editor take's settings on their way into a render snapshot: some are
 * resolved, limited or reordered, and the editor keeps its own values. Each test sets up an
 * EditorState, passes it through copied() and compares the fields of the snapshot that comes back.
 */
#include "editor/state/SnapshotSettings.h"
#include "editor/state/EditorState.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace ombrix;
using editor::EditorState;
using model::MacWindowChromeStyle;
using render::SceneRenderSnapshot;

namespace {

std::unique_ptr<EditorState> takeState()
{
    return std::make_unique<EditorState>(
        QUuid::createUuid(), QUrl::fromLocalFile(QStringLiteral("/tmp/take/screen.mp4")), std::nullopt);
}

// Starts from a new snapshot on each call, so nothing from an earlier copy can hide a setting that
// was not written.
SceneRenderSnapshot copied(const EditorState &state, MacWindowChromeStyle automaticChrome = MacWindowChromeStyle::dark)
{
    SceneRenderSnapshot snapshot;
    render::copyTakeSettings(state, automaticChrome, snapshot);
    return snapshot;
}

model::AudioClip voice(float volume)
{
    model::AudioClip clip;
    clip.id = QUuid::createUuid();
    clip.url = QUrl::fromLocalFile(QStringLiteral("/tmp/take/voice.m4a"));
    clip.volume = volume;
    return clip;
}

// Clips made here share their time and place and differ in lane, label and id, so a test can tell
// from the labels how they were ordered.
model::VideoOverlayClip overlayOnLane(int lane, const QString &label)
{
    return model::VideoOverlayClip::make(QUuid::createUuid(), 0, 1, 0, QUrl::fromLocalFile(QStringLiteral("/tmp/o")),
        QRectF(0, 0, 0.2, 0.2), 0, 1, label, model::VideoOverlayClip::MediaKind::video, false, 0, std::nullopt,
        model::VideoOverlayClip::BorderStyle::thinWhite(), lane, 0, false);
}

} // namespace

TEST(SnapshotSettings, AutomaticChromeTakesTheAppearancesStyle)
{
    // Only the automatic style looks at the appearance. If that is automatic too, light is the
    // fallback, so the snapshot still gets a concrete style.
    const struct {
        MacWindowChromeStyle editor;
        MacWindowChromeStyle appearance;
        MacWindowChromeStyle expected;
    } cases[] = {
        { MacWindowChromeStyle::automatic, MacWindowChromeStyle::dark, MacWindowChromeStyle::dark },
        { MacWindowChromeStyle::automatic, MacWindowChromeStyle::automatic, MacWindowChromeStyle::light },
        { MacWindowChromeStyle::translucent, MacWindowChromeStyle::dark, MacWindowChromeStyle::translucent },
    };
    for (const auto &c : cases) {
        const auto state = takeState();
        state->setChromeStyle(c.editor);
        EXPECT_EQ(copied(*state, c.appearance).chromeStyle, c.expected) << rawValue(c.editor).toStdString();
    }
}

TEST(SnapshotSettings, DerivedValuesKeepTheSnapshotsPromises)
{
    const auto state = takeState();
    state->setRecordingFrame(QRectF(0.1, 0.1, 0.8, 0.8));
    state->setBackground(model::BackgroundStyle::none);
    state->setCursorIconSymbol(QStringLiteral(" star "));
    state->setCursorRingStyle(model::CursorRingStyle::blue());
    state->setVoiceTrackVolume(1.5f);
    // The track volume of 1.5 multiplies each clip's own: 0.5 becomes 0.75, 2 would become 3 and
    // is held at 2, and a gain that is not a number becomes 0.
    state->setVoiceClips({ voice(0.5f), voice(2), voice(std::numeric_limits<float>::quiet_NaN()) });
    // A volume below 0 arrives as 0.
    state->setCursorClickSoundVolume(-1);
    state->setVideoOverlays({ overlayOnLane(2, QStringLiteral("a")), overlayOnLane(0, QStringLiteral("b")),
        overlayOnLane(2, QStringLiteral("c")), overlayOnLane(1, QStringLiteral("d")) });

    const SceneRenderSnapshot s = copied(*state);
    EXPECT_FALSE(s.recordingFrame) << "no frame without a background";
    EXPECT_EQ(s.cursorIconSymbol, QStringLiteral("sparkle"));
    EXPECT_EQ(s.cursorRingStyleName, QStringLiteral("blue"));
    EXPECT_EQ(s.cursorRingColor, model::CursorRingStyle::blue().color);
    EXPECT_EQ(s.cursorRingSize, model::CursorRingStyle::blue().size);
    ASSERT_EQ(s.voiceClips.size(), 3);
    EXPECT_FLOAT_EQ(s.voiceClips[0].volume, 0.75f);
    EXPECT_FLOAT_EQ(s.voiceClips[1].volume, 2) << "the gain stays within 0...2";
    EXPECT_EQ(s.voiceClips[2].volume, 0);
    EXPECT_EQ(s.cursorClickSoundVolume, 0);
    // Overlays are sorted by lane, 0 then 1 then 2. On equal lanes the editor's order stays, so a
    // comes before c on lane 2.
    QStringList order;
    for (const model::VideoOverlayClip &overlay : s.videoOverlays)
        order.append(overlay.label);
    EXPECT_EQ(
        order, QStringList({ QStringLiteral("b"), QStringLiteral("d"), QStringLiteral("a"), QStringLiteral("c") }));

    // With a background the frame stays; the editor's own values are untouched.
    state->setBackground(model::BackgroundStyle::bone);
    EXPECT_EQ(copied(*state).recordingFrame, QRectF(0.1, 0.1, 0.8, 0.8));
    // The product with the track volume lives in the snapshot alone. Written back, it would grow
    // with each copy: 0.5, then 0.75, then 1.125.
    EXPECT_EQ(state->voiceClips()[0].volume, 0.5f);
}
