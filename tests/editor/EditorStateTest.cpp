/*
 * Tests EditorState through its public methods: initial values, change signals, derived durations,
 * selection, and the rules for cursor styles. A test sets up a state with setters, calls an
 * operation, and then compares getters and the signal counts of a QSignalSpy. Since a plain setter
 * announces even an unchanged value, a count of zero proves that an operation wrote nothing.
 * Selecting and normalizing depend on this, as they skip the write where the state is already
 * right, apart from the ring flag of the touch style.
 */
#include "EditorTestSupport.h"

#include <QMetaProperty>
#include <QSignalSpy>

using namespace ombrix;
using namespace ombrix::editor;
using namespace ombrix::editor::test;
using model::CursorClickAnimationStyle;
using model::CursorVisualStyle;

// These values are what a take shows before its length, services or saved edits are set, and other
// tests start from them. A changed default therefore shows up here first.
TEST(EditorState, StartsWithTheBuiltInInitialValues)
{
    const QUuid id = QUuid::createUuid();
    const QUrl video = QUrl::fromLocalFile(QStringLiteral("/tmp/take/screen.mp4"));
    // The third argument is the cursor track's URL; without one, cursorTrackURL() is empty.
    const EditorState state(id, video, std::nullopt);

    EXPECT_EQ(state.recordingID(), id);
    EXPECT_EQ(state.videoURL(), video);
    EXPECT_FALSE(state.cursorTrackURL().has_value());
    EXPECT_EQ(state.duration(), 0);
    EXPECT_EQ(state.currentTime(), 0);
    EXPECT_FALSE(state.isPlaying());
    EXPECT_EQ(state.nominalFrameRate(), 30);
    EXPECT_EQ(state.videoSize(), QSizeF(1920, 1080));
    EXPECT_EQ(state.trimStart(), 0);
    EXPECT_EQ(state.trimEnd(), 0);
    EXPECT_EQ(state.inset(), 0.04);
    EXPECT_EQ(state.cornerRadius(), 10);
    EXPECT_EQ(state.cameraSmoothing(), 0.6);
    EXPECT_TRUE(state.zoomReactiveFaceCam());
    EXPECT_EQ(state.zoomReactiveFaceCamScale(), 0.75);
    EXPECT_EQ(state.background(), model::BackgroundStyle::bone);
    EXPECT_EQ(state.exportAspect(), model::ExportAspectRatio::automatic);
    EXPECT_EQ(state.chromeStyle(), model::MacWindowChromeStyle::automatic);
    EXPECT_FALSE(state.showWindowChrome());
    EXPECT_TRUE(state.windowTitle().isEmpty());

    EXPECT_TRUE(state.showCursorRing());
    EXPECT_EQ(state.cursorRingStyle(), model::CursorRingStyle::amber());
    EXPECT_EQ(state.cursorVisualStyle(), CursorVisualStyle::ring);
    EXPECT_EQ(state.cursorClickAnimationStyle(), CursorClickAnimationStyle::pulse);
    EXPECT_EQ(state.cursorIconSymbol(), QStringLiteral("sparkle"));
    EXPECT_FALSE(state.cursorMotionBlur());
    EXPECT_FALSE(state.cursorClickSounds());
    EXPECT_FALSE(state.drawsSyntheticCursor());
    EXPECT_EQ(state.sourceKind(), model::RecordingSourceKind::display);

    EXPECT_EQ(state.cursorClickSoundVolume(), 1.0f);
    EXPECT_EQ(state.originalAudioVolume(), 1.0f);
    EXPECT_EQ(state.voiceTrackVolume(), 1.0f);
    // The float suffix matters: 0.15f and the double 0.15 are different numbers, so a comparison
    // with the double would fail.
    EXPECT_EQ(state.backgroundMusicVolume(), 0.15f);
    EXPECT_EQ(state.audioEnhancementSettings().preset, model::AudioEnhancerSettings::Preset::broadcast);
    EXPECT_EQ(state.audioEnhancementSettings().strength, 1.0f);
    EXPECT_TRUE(state.showCaptions());
    EXPECT_TRUE(state.showAnnotations());
    EXPECT_EQ(state.autoZoomStatus(), AutoZoomStatus::unknown());
    EXPECT_FALSE(state.autoZoomsApplied());
    EXPECT_FALSE(state.automaticZoomsSuppressed());
    EXPECT_FALSE(state.sidecarApplied());
    EXPECT_FALSE(state.isCinematic());

    EXPECT_TRUE(state.clips().isEmpty());
    EXPECT_TRUE(state.zoomRegions().isEmpty());
    EXPECT_TRUE(state.speedRamps().isEmpty());
    EXPECT_TRUE(state.muteRegions().isEmpty());
    EXPECT_TRUE(state.cutRegions().isEmpty());
    EXPECT_TRUE(state.voiceClips().isEmpty());
    EXPECT_TRUE(state.videoOverlays().isEmpty());
    EXPECT_TRUE(state.captions().isEmpty());
    EXPECT_TRUE(state.annotations().isEmpty());
    EXPECT_TRUE(state.cursorInteractions().isEmpty());
    EXPECT_TRUE(state.cursorStyleOverrides().isEmpty());
    // Each of these is an optional, and the combined condition is false just when all of them are
    // empty.
    EXPECT_FALSE(state.cropRect() || state.recordingFrame() || state.customBackgroundURL());
    EXPECT_FALSE(state.selectedZoomID() || state.selectedMuteID() || state.selectedClipID()
        || state.selectedScreenClipID() || state.selectedVideoOverlayID() || state.selectedSpeedRampID());
    EXPECT_FALSE(state.isRecordingFrameSelected());
    EXPECT_FALSE(state.canUndo() || state.canRedo());
}

// Every published field announces each assignment, also of the value it holds.
TEST(EditorState, EveryPublishedFieldAnnouncesAnAssignmentOfItsOwnValue)
{
    const auto state = makeState();
    const QMetaObject *meta = state->metaObject();
    QStringList silent;
    // Starting at propertyOffset() leaves out the properties inherited from QObject, such as
    // objectName, whose setter does not signal an unchanged value.
    for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        // The spy below needs a notify signal to attach to, so a property without one ends the
        // test here.
        ASSERT_TRUE(property.hasNotifySignal()) << property.name();
        // The spy is created before the write and anew for each property, so it counts the signal
        // of this one assignment.
        QSignalSpy spy(state.get(), property.notifySignal());
        const QVariant value = property.read(state.get());
        ASSERT_TRUE(property.write(state.get(), value)) << property.name();
        // Names are collected instead of failing at once, so a single run lists every property
        // that announced too seldom or too often.
        if (spy.count() != 1)
            silent.append(QString::fromLatin1(property.name()));
    }
    EXPECT_TRUE(silent.isEmpty()) << silent.join(QStringLiteral(", ")).toStdString();
    // The fields other subsystems read by name are published under those names.
    for (const char *name : { "clips", "currentTime", "cropRect", "showCursorRing", "cursorVisualStyle",
             "cursorIconSymbol", "cursorRingStyle", "cursorStyleOverrides", "cursorMotionBlur",
             "cursorClickAnimationStyle", "cursorClickSounds", "zoomRegions", "captions", "autoZoomStatus" })
        EXPECT_GE(meta->indexOfProperty(name), 0) << name;
}

// Listeners read the new value from the state when the signal arrives, because the getter is
// called inside the handler. If the signal came before the value was stored, seen would hold the
// initial 0.6 and not 0.25.
TEST(EditorState, SettersAnnounceAfterStoringTheValue)
{
    const auto state = makeState();
    // A start value of -1 also exposes a signal that never comes.
    double seen = -1;
    QObject::connect(state.get(), &EditorState::cameraSmoothingChanged, [&] { seen = state->cameraSmoothing(); });
    state->setCameraSmoothing(0.25);
    EXPECT_EQ(seen, 0.25);
}

// With clips present, the measured duration no longer counts. Each clip adds its gap and its
// length: 1 + 4 + 1 + 4 = 10, not 42.
TEST(EditorState, TimelineDurationFollowsTheClipsWhenThereAreAny)
{
    const auto state = makeState();
    state->setDuration(42);
    EXPECT_EQ(state->timelineDuration(), 42);
    state->setClips({ clip(0, 4, 1), clip(10, 14, 1) });
    EXPECT_EQ(state->timelineDuration(), 10);
    // The first clip ends before it starts, so its length counts as 0 and not as -2. The sum is 2
    // + 0 + 0 + 1 = 3.
    state->setClips({ clip(5, 3, 2), clip(0, 1) }); // an inverted clip occupies only its gap
    EXPECT_EQ(state->timelineDuration(), 3);
}

// The document is given the id passed in, and takes its file name and trim from the state.
TEST(EditorState, CompositionDocumentCarriesTheScreenLaneOfTheTake)
{
    const auto state = makeState();
    state->setDuration(10);
    state->setClips({ clip(0, 4), clip(6, 12, 1) }); // the second clip reads past the measured length
    state->setTrimStart(0.5);
    state->setTrimEnd(9);
    const QUuid id = QUuid::createUuid();
    const model::CompositionDocument document = state->compositionDocument(id);
    EXPECT_EQ(document.recordingID, id);
    ASSERT_EQ(document.assets.size(), 1);
    EXPECT_EQ(document.assets[0].fileRef, state->videoURL().fileName());
    // The asset must reach as far as the clips read from it, so its length is the larger of the
    // measured 10 and the second clip's end at 12.
    EXPECT_EQ(document.assets[0].intrinsicDuration, 12);
    ASSERT_EQ(document.layers.size(), 1);
    EXPECT_EQ(document.trimStart, 0.5);
    EXPECT_EQ(document.trimEnd, 9);
}

// --- Selection -------------------------------------------------------------------------

namespace {

// Counts the change announcements of the six selection fields and of the ramp
// selection.
struct SelectionSpies {
    explicit SelectionSpies(EditorState *state)
        : zoom(state, &EditorState::selectedZoomIDChanged)
        , mute(state, &EditorState::selectedMuteIDChanged)
        , clip(state, &EditorState::selectedClipIDChanged)
        , screenClip(state, &EditorState::selectedScreenClipIDChanged)
        , overlay(state, &EditorState::selectedVideoOverlayIDChanged)
        , frame(state, &EditorState::isRecordingFrameSelectedChanged)
        , ramp(state, &EditorState::selectedSpeedRampIDChanged)
    {
    }
    // Includes the ramp selection, so a total of zero also proves that the ramp field was left
    // alone.
    qsizetype total() const
    {
        return zoom.count() + mute.count() + clip.count() + screenClip.count() + overlay.count() + frame.count()
            + ramp.count();
    }
    // Members are initialized in the order declared here, which the constructor's list follows.
    QSignalSpy zoom, mute, clip, screenClip, overlay, frame, ramp;
};

} // namespace

// Selecting one kind of item clears the other kinds. The ramp selection is kept apart: it is set
// through its own setter and survives both selections that follow.
TEST(EditorState, SelectingAnItemLeavesItTheOnlySelection)
{
    const auto state = makeState();
    const QUuid zoomID = QUuid::createUuid();
    const QUuid rampID = QUuid::createUuid();
    const QUuid screenClipID = QUuid::createUuid();
    state->setSelectedSpeedRampID(rampID);
    state->selectZoom(zoomID);
    state->selectScreenClip(screenClipID);
    EXPECT_EQ(state->selectedScreenClipID(), screenClipID);
    EXPECT_FALSE(state->selectedZoomID() || state->selectedMuteID() || state->selectedClipID()
        || state->selectedVideoOverlayID());
    EXPECT_EQ(state->selectedSpeedRampID(), rampID);

    const QUuid overlayID = QUuid::createUuid();
    const QUuid muteID = QUuid::createUuid();
    state->selectVideoOverlay(overlayID);
    state->selectMute(muteID);
    EXPECT_EQ(state->selectedMuteID(), muteID);
    EXPECT_FALSE(state->selectedVideoOverlayID().has_value());
    // The id of a mute region is passed as a clip id and accepted, so a caller has to pass an id
    // of the right kind.
    state->selectClip(muteID); // ids are not checked against the lists
    EXPECT_EQ(state->selectedClipID(), muteID);
    EXPECT_FALSE(state->selectedMuteID().has_value());
}

// Selecting again is silent just when the item is already the sole selection. This spares
// listeners needless updates when the same item is clicked repeatedly.
TEST(EditorState, ReselectingTheSoleSelectionPublishesNothing)
{
    const auto state = makeState();
    const QUuid zoomID = QUuid::createUuid();
    state->selectZoom(zoomID);
    {
        SelectionSpies spies(state.get());
        state->selectZoom(zoomID);
        EXPECT_EQ(spies.total(), 0);
    }
    // The flag counts as a second selection beside the zoom, so the next selectZoom with the same
    // id has work to do.
    state->setRecordingFrameSelected(true);
    {
        SelectionSpies spies(state.get());
        state->selectZoom(zoomID);
        // All six fields are rewritten, each announcing once; the ramp selection is left.
        for (const QSignalSpy *spy :
            { &spies.zoom, &spies.mute, &spies.clip, &spies.screenClip, &spies.overlay, &spies.frame })
            EXPECT_EQ(spy->count(), 1);
        EXPECT_EQ(spies.ramp.count(), 0);
    }
    EXPECT_FALSE(state->isRecordingFrameSelected());
    EXPECT_EQ(state->selectedZoomID(), zoomID);
}

// clearSelection() covers the item ids but not the recording frame flag. With no id set it writes
// nothing, even while the flag is true.
TEST(EditorState, ClearingTheSelectionKeepsTheRecordingFrameFlag)
{
    const auto state = makeState();
    state->setRecordingFrameSelected(true);
    {
        SelectionSpies spies(state.get());
        state->clearSelection();
        EXPECT_EQ(spies.total(), 0);
    }
    EXPECT_TRUE(state->isRecordingFrameSelected());

    state->selectVideoOverlay(QUuid::createUuid());
    // The flag is set after the overlay was selected, because selecting an item resets it.
    state->setRecordingFrameSelected(true); // the canvas tap sets the flag beside an id
    state->clearSelection();
    EXPECT_FALSE(state->selectedVideoOverlayID().has_value());
    EXPECT_TRUE(state->isRecordingFrameSelected());
}

// --- Cursor look normalizations and the base style --------------------------------------

TEST(EditorState, CursorStyleNormalizationFollowsWhatTheTakeAllows)
{
    // canReplace says whether the take's own cursor can be replaced. If it cannot, every style in
    // the table ends as ring. If it can, largePointer becomes pointer, while icon and touch stay.
    // The last column is the ring flag, which touch turns off.
    const struct {
        CursorVisualStyle style;
        bool canReplace;
        CursorVisualStyle expected;
        bool ringAfter;
    } cases[] = {
        { CursorVisualStyle::largePointer, true, CursorVisualStyle::pointer, true },
        { CursorVisualStyle::largePointer, false, CursorVisualStyle::ring, true },
        { CursorVisualStyle::icon, true, CursorVisualStyle::icon, true },
        { CursorVisualStyle::icon, false, CursorVisualStyle::ring, true },
        { CursorVisualStyle::touch, true, CursorVisualStyle::touch, false },
        { CursorVisualStyle::touch, false, CursorVisualStyle::ring, true },
        { CursorVisualStyle::pointer, false, CursorVisualStyle::ring, true },
        { CursorVisualStyle::ring, false, CursorVisualStyle::ring, true },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << rawValue(c.style).toStdString() << " replaceable " << c.canReplace);
        // Each case gets a new state, since the ring flag starts as true and a touch case would
        // otherwise leave it false for the next one.
        const auto state = makeState();
        state->setSourceCursorCanBeReplaced(c.canReplace);
        state->setCursorVisualStyle(c.style);
        state->normalizeCursorVisualStyle();
        EXPECT_EQ(state->cursorVisualStyle(), c.expected);
        EXPECT_EQ(state->showCursorRing(), c.ringAfter);
    }

    // Nothing to correct: nothing written. Touch always rewrites the ring flag.
    const auto state = makeState();
    QSignalSpy style(state.get(), &EditorState::cursorVisualStyleChanged);
    QSignalSpy ring(state.get(), &EditorState::showCursorRingChanged);
    // The state holds the initial ring style, which is allowed in any case, so neither field is
    // written.
    state->normalizeCursorVisualStyle();
    EXPECT_EQ(style.count() + ring.count(), 0);
    state->setCursorVisualStyle(CursorVisualStyle::touch);
    // The flag already has the value that touch demands, so the one signal counted below comes
    // from a rewrite of the same value.
    state->setShowCursorRing(false);
    // Drops the signal of the setter just above, leaving the count to the normalization alone.
    ring.clear();
    state->normalizeCursorVisualStyle();
    EXPECT_EQ(ring.count(), 1);
}

// Runs through every value of the enum, so a newly added style is expected to stay unchanged and
// silent until this test is told otherwise. Brush turns into pulse with a single signal.
TEST(EditorState, ClickEffectNormalizationReplacesOnlyBrush)
{
    for (const CursorClickAnimationStyle style : model::allCases<CursorClickAnimationStyle>()) {
        const auto state = makeState();
        state->setCursorClickAnimationStyle(style);
        QSignalSpy spy(state.get(), &EditorState::cursorClickAnimationStyleChanged);
        state->normalizeClickAnimationStyle();
        const bool brush = style == CursorClickAnimationStyle::brush;
        EXPECT_EQ(state->cursorClickAnimationStyle(), brush ? CursorClickAnimationStyle::pulse : style);
        EXPECT_EQ(spy.count(), brush ? 1 : 0);
    }
}

// applyCursorVisualStyle accepts just the styles that offeredCursorStyles() lists for the take,
// and sets the ring flag along with the style. A style that is not offered is ignored without a
// signal.
TEST(EditorState, ChoosingABaseCursorStyle)
{
    const auto state = makeState();
    state->setSourceCursorCanBeReplaced(true);
    EXPECT_EQ(state->offeredCursorStyles(),
        (QList<CursorVisualStyle> { CursorVisualStyle::pointer, CursorVisualStyle::ring, CursorVisualStyle::touch }));
    state->applyCursorVisualStyle(CursorVisualStyle::touch);
    EXPECT_EQ(state->cursorVisualStyle(), CursorVisualStyle::touch);
    EXPECT_FALSE(state->showCursorRing());
    // Moving from touch to pointer has to switch the ring flag back on, or the ring would stay off
    // after touch was tried once.
    state->applyCursorVisualStyle(CursorVisualStyle::pointer);
    EXPECT_TRUE(state->showCursorRing());
    // Normalization keeps an icon style that is already set, but it cannot be chosen here, so the
    // pointer from the previous step remains.
    state->applyCursorVisualStyle(CursorVisualStyle::icon); // never offered as a base style
    EXPECT_EQ(state->cursorVisualStyle(), CursorVisualStyle::pointer);
    EXPECT_TRUE(state->cursorHighlightAvailable());

    const auto fixed = makeState();
    fixed->setSourceCursorCanBeReplaced(false);
    // The flag is switched off first to show that a refused choice leaves it alone; an accepted
    // pointer would have turned it on.
    fixed->setShowCursorRing(false);
    QSignalSpy spy(fixed.get(), &EditorState::cursorVisualStyleChanged);
    fixed->applyCursorVisualStyle(CursorVisualStyle::pointer);
    EXPECT_EQ(spy.count(), 0);
    EXPECT_EQ(fixed->cursorVisualStyle(), CursorVisualStyle::ring);
    EXPECT_FALSE(fixed->showCursorRing());
    EXPECT_EQ(fixed->offeredCursorStyles(), QList<CursorVisualStyle> { CursorVisualStyle::ring });
    EXPECT_TRUE(fixed->cursorHighlightAvailable());
    // A refused choice must not leave an undo step that changes nothing.
    EXPECT_FALSE(fixed->canUndo());
}

// Asks about every style through the plain setter, which stores a style without normalizing it, so
// the icon and largePointer styles can be tested as they are.
TEST(EditorState, OnlyRingAndIconTakeTheRingColour)
{
    const auto state = makeState();
    for (const CursorVisualStyle style : model::allCases<CursorVisualStyle>()) {
        state->setCursorVisualStyle(style);
        EXPECT_EQ(
            state->cursorStyleSupportsColor(), style == CursorVisualStyle::ring || style == CursorVisualStyle::icon)
            << rawValue(style).toStdString();
    }
}
