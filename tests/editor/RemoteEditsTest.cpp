// Edit documents of a hosted project applied to the open take: the listing and
// default rules, the element readers, the ranges a peer is held to, idempotence, and
// the callers' cycle of newer documents.
#include "TakeFixture.h"

#include "api/RemoteAPIClient.h"
#include "api/RemoteAPIError.h"
#include "api/VideoEditsOut.h"
#include "editor/state/RemoteEditsFollower.h"
#include "foundation/Async.h"

#include <QJsonDocument>

using namespace ombrix;
using namespace ombrix::editor;
using namespace ombrix::editor::test;

namespace {

// Feeds small JSON documents to an open take and checks which values reach the editor state and in
// what form. Each fragment is completed and decoded by the client's own decoder, so a wrong type
// fails there, before a take is touched. The first tests hand the decoded document straight to
// applyRemoteEdits; the later ones go through RemoteEditsFollower, which compares update times and
// applies only a newer document. Saves are counted on a take from the fixture, and pulling is
// tested with a source defined in the test itself.
api::VideoEditsOut document(const QByteArray &json)
{
    // The added prefix ends in a comma, so a fragment must hold at least one field and no outer
    // braces. The video id is supplied here because a body without one is rejected.
    return api::RemoteAPIClient::decodeBody<api::VideoEditsOut>(QByteArray(R"({"video_id": "v1", )") + json + "}");
}

// A 10 s take with no services set, for tests that only read values back. The tests never create
// the video its path names.
std::unique_ptr<EditorState> bare()
{
    auto state
        = std::make_unique<EditorState>(QUuid::createUuid(), QUrl::fromLocalFile("/tmp/take/screen.mp4"), std::nullopt);
    state->setDuration(10);
    state->setTrimEnd(10);
    return state;
}

} // namespace

TEST(RemoteEdits, ListedKeysAndDefaultsDecideWhatApplies)
{
    auto state = bare();
    state->setTrimStart(2);
    state->setZoomRegions({ zoom(1, 2) });
    state->setInset(0.1);

    // Without set_fields, a value equal to the default counts as not set, so 0, the empty list and
    // 0.04 leave the take as it was. A value other than the default applies even when unlisted, as
    // the inset of 0.2 in the last test does.
    state->applyRemoteEdits(document(R"("trim_start": 0, "zoom_regions": [], "inset": 0.04)"));
    EXPECT_EQ(state->trimStart(), 2);
    EXPECT_EQ(state->zoomRegions().size(), 1);
    EXPECT_EQ(state->inset(), 0.1);

    // The same values, now listed: a listed key applies even when it holds the default, which is
    // how a peer can reset a trim or empty a lane.
    state->applyRemoteEdits(document(
        R"("trim_start": 0, "zoom_regions": [], "inset": 0.04, "set_fields": ["trim_start", "zoom_regions", "inset"])"));
    EXPECT_EQ(state->trimStart(), 0);
    EXPECT_TRUE(state->zoomRegions().isEmpty());
    EXPECT_DOUBLE_EQ(state->inset(), 0.04);

    // Names: a custom background needs an image; symbols are trimmed or fall back.
    state->setBackground(model::BackgroundStyle::obsidian);
    state->applyRemoteEdits(document(R"("background": "custom", "cursor_icon_symbol": "  scope \n")"));
    EXPECT_EQ(state->background(), model::BackgroundStyle::obsidian);
    EXPECT_EQ(state->cursorIconSymbol(), QStringLiteral("scope"));
    // The two unknown names are treated differently: the background stays as it was, while the
    // symbol does not stay "scope" but becomes "sparkle".
    state->applyRemoteEdits(document(R"("background": "nonsense", "cursor_icon_symbol": "rm -rf")"));
    EXPECT_EQ(state->background(), model::BackgroundStyle::obsidian);
    EXPECT_EQ(state->cursorIconSymbol(), QStringLiteral("sparkle"));

    // Cursor styles normalise.
    state->applyRemoteEdits(document(R"("cursor_visual_style": "largePointer")"));
    EXPECT_EQ(state->cursorVisualStyle(), model::CursorVisualStyle::pointer);
    // The style asked for also depends on the take: once the recorded cursor cannot be replaced,
    // "pointer" gives a ring.
    state->setSourceCursorCanBeReplaced(false);
    state->applyRemoteEdits(document(R"("cursor_visual_style": "pointer")"));
    EXPECT_EQ(state->cursorVisualStyle(), model::CursorVisualStyle::ring);

    // Untouched: lanes the document never sets, a null crop, an incomplete frame; a
    // wrong type is no document at all.
    state->setCropRect(QRectF(0.1, 0.1, 0.5, 0.5));
    state->applyRemoteEdits(
        document(R"("clips": [], "voice_clips": [], "crop_rect": null, "recording_frame": {"x": 1})"));
    EXPECT_EQ(state->clips().size(), 0);
    EXPECT_EQ(state->cropRect(), QRectF(0.1, 0.1, 0.5, 0.5));
    EXPECT_TRUE(state->showCaptions());
    // The exception comes from decoding, so no part of a document with a wrong type can reach the
    // take.
    EXPECT_THROW(document(R"("show_captions": "yes")"), api::RemoteAPIError);
}

TEST(RemoteEdits, ElementReadersAndThePeersRanges)
{
    auto state = bare();
    const QString annotationID = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // The placeholder %1 occurs twice and arg fills both with the same id, which gives two
    // annotations with a duplicate id.
    state->applyRemoteEdits(document(QStringLiteral(R"(
        "speed_ramps": [{"start": 1, "end": 2, "speed": 20}, {"start": 5, "end": 3, "speed": 2}, 7],
        "cursor_style_overrides": [{"start_time": 4, "end_time": 5, "visualStyle": "touch"},
                                   {"start_time": 1, "end_time": 2}],
        "zoom_regions": [{"start": 1, "end": 2, "scale": 2, "focusX": 0.25},
                         {"start": 3, "end": 4, "scale": 1.5, "x": 7, "ease_speed": -1},
                         {"start": 5, "end": 5, "scale": 2}, {"start": 6, "end": 7, "scale": 0}],
        "annotations": [{"id": "%1", "time": 1, "cx": 0.5, "cy": 0.5, "color": "red"},
                        {"id": "%1", "time": 2, "cx": 0.5, "cy": 0.5, "color": "mauve"},
                        {"time": 3, "cx": 0.5}],
        "cursor_interactions": [{"kind": "swipe", "startTime": 1, "endTime": 2, "start_x": 0, "start_y": 0,
                                 "end_x": 1, "end_y": 1}, {"kind": "pinch", "start_time": 1}],
        "mute_regions": [{"start": 1, "end": 2}, {"start": "1"}],
        "original_audio_volume": 9, "voice_track_volume": -1, "background_music_volume": 0.5,
        "cursor_click_sound_volume": 5, "inset": 3, "corner_radius": 100000, "camera_smoothing": 4,
        "zoom_reactive_face_cam_scale": 0.01, "trim_end": -4
    )")
                                         .arg(annotationID)
                                         .toUtf8()));

    // A bad element is dropped alone and the rest of its lane still applies. Here the second ramp
    // ends before it starts and the third element is a number; the first stays, with its speed of
    // 20 held to 8.
    ASSERT_EQ(state->speedRamps().size(), 1);
    EXPECT_EQ(state->speedRamps().front().speed, 8);
    // The element without a visual style is dropped. The one that stays mixes start_time with
    // visualStyle, so both spellings may occur in one element.
    ASSERT_EQ(state->cursorStyleOverrides().size(), 1);
    EXPECT_EQ(state->cursorStyleOverrides().front().visualStyle, model::CursorVisualStyle::touch);
    EXPECT_EQ(state->cursorStyleOverrides().front().iconSymbol, QStringLiteral("sparkle"));
    // Two of the four go: one has no length (5 to 5) and one has a scale of 0.
    ASSERT_EQ(state->zoomRegions().size(), 2);
    EXPECT_EQ(state->zoomRegions()[0].focusX, 0.25);
    // A focus coordinate that is missing falls to the centre, and a missing ease speed to 0.5.
    EXPECT_EQ(state->zoomRegions()[0].focusY, 0.5);
    EXPECT_EQ(state->zoomRegions()[0].easeSpeed, 0.5);
    // The short key x is read as focusX, and its 7 is held to 1; the ease speed of -1 is held to
    // 0.
    EXPECT_EQ(state->zoomRegions()[1].focusX, 1);
    EXPECT_EQ(state->zoomRegions()[1].easeSpeed, 0);
    ASSERT_EQ(state->annotations().size(), 2);
    EXPECT_EQ(state->annotations()[0].id, QUuid::fromString(annotationID));
    EXPECT_EQ(state->annotations()[0].color, model::AnnotationColor::red);
    // The first annotation keeps the id from the document; the second, repeating it, gets a new
    // one, so ids stay unique. The third has no cy and is dropped.
    EXPECT_NE(state->annotations()[1].id, state->annotations()[0].id);
    EXPECT_EQ(state->annotations()[1].color, model::AnnotationColor::accent);
    ASSERT_EQ(state->cursorInteractions().size(), 1);
    EXPECT_EQ(state->cursorInteractions().front().kind, model::CursorInteraction::Kind::swipe);
    EXPECT_EQ(state->muteRegions().size(), 1);

    // Numbers out of range are held to the nearest limit, not refused: a volume of 9 becomes 2 and
    // one of -1 becomes 0, while 0.5 passes unchanged. The same goes for the settings below, such
    // as an inset of 3 that becomes 0.5.
    EXPECT_EQ(state->originalAudioVolume(), 2.0f);
    EXPECT_EQ(state->voiceTrackVolume(), 0.0f);
    EXPECT_EQ(state->backgroundMusicVolume(), 0.5f);
    EXPECT_EQ(state->cursorClickSoundVolume(), 2.0f);
    EXPECT_EQ(state->inset(), 0.5);
    EXPECT_EQ(state->cornerRadius(), 500);
    EXPECT_EQ(state->cameraSmoothing(), 1);
    EXPECT_EQ(state->zoomReactiveFaceCamScale(), 0.1);
    EXPECT_EQ(state->trimEnd(), 0);
}

TEST(RemoteEdits, TheSameDocumentTwiceGivesTheSameTake)
{
    auto state = bare();
    const api::VideoEditsOut edits = document(R"(
        "trim_start": 1, "background": "chalk", "show_window_chrome": true, "window_chrome_title": "Demo",
        "zoom_regions": [{"start": 1, "end": 2, "scale": 2}], "speed_ramps": [{"start": 3, "end": 4, "speed": 2}],
        "annotations": [{"id": "6f2b3a3e-0c1d-4f5e-8a9b-0c1d2e3f4a5b", "time": 1, "cx": 0.2, "cy": 0.3}])");
    state->applyRemoteEdits(edits);
    EditorSnapshot first = state->captureSnapshot();
    state->applyRemoteEdits(edits);
    EditorSnapshot second = state->captureSnapshot();
    // Items read from the document get new ids each time; annotations keep theirs.
    ASSERT_EQ(first.zoomRegions.size(), 1);
    ASSERT_EQ(first.speedRamps.size(), 1);
    // With the two ids copied across, the comparison covers the rest of the snapshot. A region
    // appended instead of replaced would still show, because the second list would be longer.
    second.zoomRegions[0].id = first.zoomRegions[0].id;
    second.speedRamps[0].id = first.speedRamps[0].id;
    EXPECT_EQ(first, second);
    EXPECT_TRUE(state->undoStack().isEmpty());
}

TEST(RemoteEdits, TheCycleAppliesNewerDocumentsRecordsAndSaves)
{
    TakeFixture fixture;
    const std::unique_ptr<EditorState> state = fixture.open(takeMeta());
    int saves = 0;
    QObject::connect(state.get(), &EditorState::saveFinished, [&](bool) { ++saves; });
    fixture.settle();
    // Starts the count again after settling, so that a save caused by opening the take is not
    // counted.
    saves = 0;

    // The follower starts from the update time held by the take, so a document applied before is
    // not taken for a new one.
    RemoteEditsFollower follower(state->lastAppliedRemoteUpdatedAt());
    struct Case {
        const char *updatedAt;
        bool applies;
    };
    // The order matters, because each time is compared with the last one accepted: the second
    // entry is equal only because the first was applied, and the last is 0.75 s newer than it.
    const std::vector<Case> cases {
        { "2026-03-01T10:00:00.250Z", true }, { "2026-03-01T10:00:00.250Z", false }, // equal
        { "2026-03-01T09:00:00Z", false }, // older
        { "yesterday", false }, // unreadable
        { "2026-03-01T10:00:01Z", true }, // newer, without fractions
    };
    double inset = 0.05;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.updatedAt);
        // Each document carries its own inset, from 0.06 up to 0.10, so one applied by mistake
        // would show in the value.
        inset += 0.01;
        const double before = state->inset();
        const api::VideoEditsOut edits = document(
            QStringLiteral(R"("updated_at": "%1", "inset": %2)").arg(QLatin1String(c.updatedAt)).arg(inset).toUtf8());
        EXPECT_EQ(follower.offer(*state, edits), c.applies);
        fixture.settle();
        EXPECT_DOUBLE_EQ(state->inset(), c.applies ? inset : before);
        if (c.applies) {
            EXPECT_EQ(state->lastAppliedRemoteUpdatedAt(), edits.updateTime());
            EXPECT_EQ(follower.lastKnown(), edits.updateTime());
        }
    }
    // Two of the five documents applied, and each caused one save; the refused ones caused none.
    EXPECT_EQ(saves, 2);
    const auto saved = fixture.savedSidecar();
    ASSERT_TRUE(saved);

    // The echo of the application's own upload: recorded and saved, not applied.
    const api::VideoEditsOut echo = document(R"("updated_at": "2026-03-02T00:00:00Z", "inset": 0.3)");
    // With false as the last argument, offer still returns true and records the update time but
    // leaves the values alone.
    EXPECT_TRUE(follower.offer(*state, echo, false));
    EXPECT_NE(state->inset(), 0.3);
    EXPECT_EQ(state->lastAppliedRemoteUpdatedAt(), echo.updateTime());

    // A document without its video id is no document.
    EXPECT_THROW(
        api::RemoteAPIClient::decodeBody<api::VideoEditsOut>(QByteArray(R"({"inset": 1})")), api::RemoteAPIError);
    EXPECT_THROW(api::RemoteAPIClient::decodeBody<api::VideoEditsOut>(QByteArray("[1]")), api::RemoteAPIError);
}

TEST(RemoteEdits, PullingFromTheSourceOffersWhatItReturns)
{
    class Source final : public api::VideoEditsSource {
    public:
        QCoro::Task<std::optional<api::VideoEditsOut>> videoEdits(QString videoId, std::stop_token) override
        {
            asked.append(videoId);
            if (videoId == QLatin1String("none"))
                co_return std::nullopt;
            co_return document(R"("updated_at": "2026-03-01T10:00:00Z", "inset": 0.2)");
        }
        QStringList asked;
    };
    auto state = bare();
    Source source;
    // Starts without a known update time, so the first document is accepted.
    RemoteEditsFollower follower;
    VirtualClock clock;
    EXPECT_TRUE(ombrix::waitFor(follower.pull(state.get(), source, QStringLiteral("v1"), clock)));
    EXPECT_FALSE(ombrix::waitFor(follower.pull(state.get(), source, QStringLiteral("v1"), clock)));
    // The source was asked both times: the update time can be compared only once the document has
    // arrived, so the second pull returns false after its request.
    EXPECT_EQ(source.asked, (QStringList { "v1", "v1" }));
    EXPECT_DOUBLE_EQ(state->inset(), 0.2);
    // A video without a document has nothing to apply.
    EXPECT_FALSE(ombrix::waitFor(follower.pull(state.get(), source, QStringLiteral("none"), clock)));
    EXPECT_DOUBLE_EQ(state->inset(), 0.2);
}
