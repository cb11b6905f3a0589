#include "agent/AgentExport.h"
#include "editor/state/EditorState.h"
#include "foundation/Async.h"
#include "foundation/Clock.h"
#include "library/CursorTelemetry.h"
#include "library/RecordingLibrary.h"
#include "media/FrameExtractor.h"
#include "media/MediaProbe.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include "ImageDifference.h"
#include "MediaFixtures.h"
#include "ReadOnlyFolder.h"
#include "TempHome.h"

using namespace ombrix;
using agent::AgentExport;
using exporting::ExportController;

namespace {

// Both callbacks build this type, so the size of one list proves that a request got exactly one
// answer of either kind. A failure fills only error; a success leaves error null and fills the
// rest.
struct Reply {
    QString error;
    QUrl file;
    QString kind;
    std::optional<QString> sourceTitle;
};

// A finished take of 10 s in a library of its own, exported by an AgentExport on a
// virtual clock whose export start each test decides.
class AgentExportFixture : public ::testing::Test {
protected:
    // The failure table also calls this before each row, so it must renew what a row can change.
    // The new id gives a new take folder, free of files left in the old one. The temporary folder,
    // the clock, the replies and the export count are not reset here.
    void SetUp() override
    {
        ASSERT_TRUE(m_files.isValid());
        library::RecordingLibraryOptions options;
        options.root = m_files.filePath(QStringLiteral("Recordings"));
        m_library = std::make_unique<library::RecordingLibrary>(options);
        m_meta.id = QUuid::createUuid();
        m_meta.createdAt = QDateTime::currentDateTimeUtc();
        m_meta.durationMs = 10000;
        m_meta.displayWidth = 1280;
        m_meta.displayHeight = 720;
        m_meta.sourceTitle = QStringLiteral("Agent target");
        m_library->saveMeta(m_meta);
        m_folder = m_library->takeFolder(m_meta.id);
        // The state names screen.mp4, but no movie is written here. Duration and trim end are
        // therefore set by hand to the 10 s of the metadata, and tests that need a picture write
        // the movie themselves.
        m_state = std::make_unique<editor::EditorState>(
            m_meta.id, QUrl::fromLocalFile(QDir(m_folder).filePath(QStringLiteral("screen.mp4"))), std::nullopt);
        m_state->setDuration(10);
        m_state->setTrimEnd(10);
        m_request = {};
        m_request.duration = 10;
        // The origin names the temporary folder, where the tests put their voiceovers, scripts and
        // plans. The row with an outside origin shows that the same kind of voiceover is refused
        // without it.
        m_request.origin = agent::RequestOrigin::tool(m_files.path());
    }

    // A file beside the take, named by a file URL.
    QUrl file(const QString &name, const QByteArray &bytes)
    {
        // The bytes are written as given, with no text conversion, so a test can make a script
        // that is not valid UTF-8. An existing file of that name is replaced.
        const QString path = m_files.filePath(name);
        QFile out(path);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes);
        return QUrl::fromLocalFile(path);
    }

    QUrl tone(const QString &name, double seconds)
    {
        const QString path = m_files.filePath(name);
        test::writeTone(path, seconds);
        return QUrl::fromLocalFile(path);
    }

    // Exports that end as `done` with `file` (a real file) once started.
    AgentExport::Environment environment(std::function<void(ExportController &)> start)
    {
        // The environment holds raw pointers to the library and the clock and callbacks that
        // capture the fixture. An exporter must therefore be built after the last SetUp, which
        // replaces the library, and must not outlive the fixture.
        AgentExport::Environment env;
        env.library = m_library.get();
        env.clock = &m_clock;
        env.agentFolder = m_files.filePath(QStringLiteral("agent"));
        env.replyError = [this](const QString &message) { m_replies.append({ message, {}, {}, {} }); };
        env.replyExportURL = [this](const QUrl &url, const QString &kind, const std::optional<QString> &title) {
            m_replies.append({ {}, url, kind, title });
        };
        env.startExport = [this, start](ExportController &controller, const editor::EditorState &) {
            // Counted before start runs, so an export that never enqueues a task is still seen as
            // started.
            ++m_exportsStarted;
            start(controller);
        };
        return env;
    }

    static std::function<void(ExportController &)> endingWith(ExportController::State state)
    {
        // The state is captured by value because the task may run after this function and its
        // argument are gone. A failed state passes on its text, and every other kind completes
        // with its url. Rows that must stop before the export pass a default state;
        // m_exportsStarted shows that it was not used.
        return [state](ExportController &controller) {
            controller.enqueue(QStringLiteral("Web 1080p"), {}, exporting::ExportTask::Kind::exportFile("Web 1080p"),
                [controller = &controller, state](
                    QUuid id, std::stop_token, exporting::ExportProgressReporter) -> QCoro::Task<void> {
                    if (state.kind == ExportController::State::Case::failed)
                        controller->failTask(id, state.text);
                    else
                        controller->completeTask(id, exporting::ExportTask::SuccessOutcome::file(state.url));
                    // This is the only coroutine keyword in the body. Without it the lambda would
                    // be a plain function that never returns the Task it promises.
                    co_return;
                });
        };
    }

    // Each turn handles Qt events for up to 5 ms and then moves the virtual clock by 100 ms, so 10
    // s of waiting in the exporter take about 100 turns. Both are needed: events carry the work
    // forward, and the clock lets polls and timeouts end.
    void run(AgentExport &exporter)
    {
        driveUntilDone(exporter.runAgentExport(m_request, m_state.get(), m_meta), [this] {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            m_clock.advance(Milliseconds(100));
        });
    }

    // Members are built in this order and destroyed in reverse, so the home and the temporary
    // folder exist before the library and the editor state and are still there when those go away.
    test::TempHome m_home;
    QTemporaryDir m_files;
    VirtualClock m_clock;
    std::unique_ptr<library::RecordingLibrary> m_library;
    library::RecordingMeta m_meta;
    QString m_folder;
    std::unique_ptr<editor::EditorState> m_state;
    AgentExport::AgentRequest m_request;
    QList<Reply> m_replies;
    int m_exportsStarted = 0;
};

} // namespace

TEST_F(AgentExportFixture, EachFailureIsAnsweredOnceWithItsSentence)
{
    // The plan already carries a completion stamp, so no runner has to be awaited. It also names
    // the virtual mode itself, since the row that uses it leaves the request's controlMode unset.
    const QString virtualPlan = QStringLiteral(R"({"control_mode": "virtual", "steps": [{"time": 1, "x": 0.5,
        "y": 0.5}], "action_runner_completed_at": 5})");
    struct Case {
        const char *name;
        std::function<void()> arrange;
        std::function<void(ExportController &)> start;
        QString expected; // the reply, or its start when it ends with ": "
        bool exports;
    };
    // The table is built once, before the loop calls SetUp again. The lambdas capture by
    // reference, so arrange acts on the fresh request and folder. The last row's silent.mp4 is
    // written while the table is built and survives because SetUp keeps the temporary folder.
    const Case cases[] = {
        { "a text file named .mp3", [&] { m_request.voiceoverURL = file(QStringLiteral("voice.mp3"), "just words"); },
            endingWith({}), QStringLiteral("Generated voiceover could not be loaded: voice.mp3 is not an audio file"),
            false },
        { "a voiceover that is not there",
            [&] { m_request.voiceoverURL = QUrl::fromLocalFile(m_files.filePath(QStringLiteral("gone.mp3"))); },
            endingWith({}), QStringLiteral("Generated voiceover could not be loaded: "), false },
        { "a script that is not UTF-8",
            [&] {
                // The voiceover is real audio, so only the script can cause the failure. The byte
                // e9 opens a three-byte sequence in UTF-8, and the blank after it cannot continue
                // one.
                m_request.voiceoverURL = tone(QStringLiteral("voice.m4a"), 1);
                m_request.scriptURL = file(QStringLiteral("script.txt"), "caf\xe9 au lait");
            },
            endingWith({}),
            QStringLiteral("Generated voiceover could not be loaded: the script script.txt is not UTF-8 text"), false },
        { "a voiceover from an outside caller",
            [&] {
                // The audio is the same kind that a tool request may use, so the origin alone
                // makes the difference.
                m_request.voiceoverURL = tone(QStringLiteral("voice.m4a"), 1);
                m_request.origin = agent::RequestOrigin::outside();
            },
            endingWith({}), QStringLiteral("Generated voiceover could not be loaded: "), false },
        { "a voiceover that outruns a virtual capture",
            [&] {
                // An overrun of 1.0 s over the 10 s capture is refused, while the dressed take
                // below passes with 0.7 s. The allowance for this take lies between the two.
                m_request.voiceoverURL = tone(QStringLiteral("long.m4a"), 11.0);
                m_request.controlMode = QStringLiteral("virtual");
            },
            endingWith({}),
            QStringLiteral("Generated voiceover is longer than the captured browser video (11.0s audio for 10.0s "
                           "capture). Rerun with a longer --duration or a shorter script; Ombrix will not stretch "
                           "the source clip into a dead tail."),
            false },
        { "the runner's error",
            [&] {
                // The plan has both a completion stamp and an error, and the error must win. Its
                // outer blanks are gone in the reply.
                m_request.actionPlanURL = file(QStringLiteral("plan.json"),
                    R"({"steps": [], "action_runner_completed_at": 3, "action_runner_error": " step 2: no window "})");
            },
            endingWith({}), QStringLiteral("Agent browser actions did not run: step 2: no window"), false },
        { "a pointer track that cannot be written",
            [&] {
                m_request.actionPlanURL = file(QStringLiteral("plan.json"), virtualPlan.toUtf8());
                // A folder where the file goes: no write replaces it (the tests run as root, so a
                // read-only folder would not refuse).
                QDir().mkpath(QDir(m_folder).filePath(QStringLiteral("cursor.json")));
            },
            endingWith({}), QStringLiteral("Agent cursor track could not be saved: "), false },
        { "an export that fails", [] {}, endingWith(ExportController::State::failed(QStringLiteral("Disk full"))),
            QStringLiteral("Disk full"), true },
        { "an export that never ends", [] {}, [](ExportController &) {},
            QStringLiteral("Timed out waiting for the agent export."), true },
        { "an export without the voiceover's sound",
            [&] { m_request.voiceoverURL = tone(QStringLiteral("voice.m4a"), 2); },
            endingWith(ExportController::State::done(file(QStringLiteral("silent.mp4"), "no media"))),
            QStringLiteral("Agent export completed without the generated voiceover audio."), true },
    };
    for (const Case &c : cases) {
        // GoogleTest has already called SetUp once; the repeat keeps a row's request, editor state
        // and take folder from reaching the next row. Arrange comes after it because SetUp would
        // wipe its changes, and the exporter comes last because it holds the new library.
        SetUp();
        c.arrange();
        AgentExport exporter(environment(c.start));
        run(exporter);
        ASSERT_EQ(m_replies.size(), 1) << c.name;
        // An expectation ending in a colon and a blank is followed by detail from a lower layer,
        // which the test leaves open. The other sentences must match in full.
        if (c.expected.endsWith(QStringLiteral(": ")))
            EXPECT_TRUE(m_replies[0].error.startsWith(c.expected))
                << c.name << ": " << m_replies[0].error.toStdString();
        else
            EXPECT_EQ(m_replies[0].error, c.expected) << c.name;
        // Separates failures found while preparing, which must not start an export, from those
        // that appear once it runs.
        EXPECT_EQ(m_exportsStarted, c.exports ? 1 : 0) << c.name;
        // Each way of failing must release the take. An id left active would make the next export
        // of this take return without an answer, and the editor state would go on holding back its
        // background pre-render.
        EXPECT_FALSE(exporter.activeAgentExportRecordingID()) << c.name;
        EXPECT_FALSE(m_state->suppressesBackgroundPreRender()) << c.name;
        // SetUp leaves these two alone, so the next row's counts would otherwise include this
        // row's.
        m_replies.clear();
        m_exportsStarted = 0;
    }
}

TEST_F(AgentExportFixture, ADressedTakeIsExportedOnceAndAnsweredWithItsFile)
{
    const QUrl exported = tone(QStringLiteral("export.m4a"), 1);
    m_request.title = QStringLiteral("  Checkout demo \n");
    m_request.cropRect = QRectF(0, 0, 0.5, 0.5);
    // The voiceover outruns the 10 s take by 0.7 s, which stays within what a virtual capture
    // allows and makes the exporter lengthen the picture.
    m_request.voiceoverURL = tone(QStringLiteral("voice.m4a"), 10.7);
    m_request.scriptURL = file(QStringLiteral("script.txt"), "Click save.");
    // The take's last frame holds the picture for the voiceover's last 0.7 s.
    test::writeCounterMovie(QDir(m_folder).filePath(QStringLiteral("screen.mp4")), {});
    m_request.controlMode = QStringLiteral("virtual");
    m_request.actionPlanURL = file(QStringLiteral("plan.json"),
        R"({"steps": [{"time": 2, "x": 0.5, "y": 0.5, "label": "Save"}], "action_runner_completed_at": 4})");
    AgentExport exporter(environment(endingWith(ExportController::State::done(exported))));
    run(exporter);

    ASSERT_EQ(m_replies.size(), 1);
    // Equality with a null QString also holds for an empty one, so this only asks that no error
    // text was sent.
    EXPECT_EQ(m_replies[0].error, QString());
    EXPECT_EQ(m_replies[0].file, exported);
    EXPECT_EQ(m_replies[0].kind, QStringLiteral("web1080"));
    EXPECT_EQ(m_replies[0].sourceTitle, QStringLiteral("Agent target"));
    EXPECT_EQ(m_exportsStarted, 1);

    // The blanks and the line break around the requested title are trimmed before it reaches the
    // window title.
    EXPECT_EQ(m_state->windowTitle(), QStringLiteral("Checkout demo"));
    EXPECT_EQ(m_state->cropRect(), QRectF(0, 0, 0.5, 0.5));
    // The size comes from the take's metadata, not from the movie: the default counter movie is
    // 320 by 240, as the test that opens a take from its folder shows.
    EXPECT_EQ(m_state->videoSize(), QSizeF(1280, 720));
    // The 10 s of the take plus 0.7 s of held picture; the tolerance leaves room for frame and
    // audio packet boundaries.
    EXPECT_NEAR(m_state->duration(), 10.7, 0.05);
    ASSERT_EQ(m_state->voiceClips().size(), 1);
    EXPECT_EQ(m_state->voiceClips()[0].script, QStringLiteral("Click save."));
    EXPECT_TRUE(QFileInfo::exists(QDir(m_folder).filePath(QStringLiteral("ai-voiceover.mp3"))));
    // The plan's click, inside the request's crop, and the plan's pointer at 60 Hz on disk.
    ASSERT_EQ(m_state->annotations().size(), 1);
    EXPECT_EQ(m_state->annotations()[0].label, QStringLiteral("Save"));
    // The plan's x is a share of the cropped picture. The crop starts at 0 and is 0.5 wide, so x
    // 0.5 becomes 0 + 0.5 * 0.5 = 0.25 of the full frame.
    EXPECT_DOUBLE_EQ(m_state->annotations()[0].cx, 0.25);
    const std::optional<library::CursorTelemetry> track
        = library::readCursorTelemetry(QDir(m_folder).filePath(QStringLiteral("cursor.json")));
    ASSERT_TRUE(track);
    EXPECT_EQ(track->sampleHz, 60);
    // The step's time is 2 s, and at 60 samples a second that is point 120, where the pointer must
    // be down.
    EXPECT_TRUE(track->points[120].pressed);
    EXPECT_TRUE(m_state->drawsSyntheticCursor());
    // The comma operator reloads the library first and then looks the take up, so the checks see
    // what was saved to disk and not a copy kept in memory.
    const std::optional<library::RecordingMeta> saved = (m_library->reload(), m_library->recording(m_meta.id));
    ASSERT_TRUE(saved);
    EXPECT_TRUE(saved->hasCursor);
    EXPECT_EQ(saved->capturedSystemCursor, false);
    EXPECT_EQ(saved->preferredCursorVisualStyle, QStringLiteral("pointer"));
    // The test adds no zoom of its own, so any region here was made while the take was being
    // dressed.
    EXPECT_FALSE(m_state->zoomRegions().isEmpty());
}

TEST_F(AgentExportFixture, ASecondExportOfARunningTakeLeavesTheOneAnswerToTheFirst)
{
    // This start enqueues nothing, so the first export stays active until its timeout and the
    // second call meets it still running.
    AgentExport exporter(environment([](ExportController &) {}));
    // The task is kept so that it can be driven to its end later. The events processed next let it
    // get as far as marking the take active, which the assertion requires before the second call.
    auto first = exporter.runAgentExport(m_request, m_state.get(), m_meta);
    QCoreApplication::processEvents();
    ASSERT_EQ(exporter.activeAgentExportRecordingID(), m_meta.id);
    // This also moves the clock that the first export waits on. The second call must therefore
    // return early, well before the first one's timeout, or the list of replies would not be
    // empty.
    run(exporter);
    EXPECT_TRUE(m_replies.isEmpty()) << "the caller's one answer is not used up by the second call";
    // The refused call must not clean up after the first: clearing the id or the suppression here
    // would release a take that is still being exported.
    EXPECT_EQ(exporter.activeAgentExportRecordingID(), m_meta.id);
    EXPECT_TRUE(m_state->suppressesBackgroundPreRender());
    // The task is moved in because it has a single owner. Steps of 1000 ms instead of 100 reach
    // the timeout in fewer turns.
    driveUntilDone(std::move(first), [this] {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        m_clock.advance(Milliseconds(1000));
    });
    ASSERT_EQ(m_replies.size(), 1);
    EXPECT_EQ(m_replies[0].error, QStringLiteral("Timed out waiting for the agent export."));
}

TEST_F(AgentExportFixture, ATakeNotOpenIsOpenedFromItsFolderAndAMissingVideoIsNamed)
{
    AgentExport exporter(environment(endingWith({})));
    // SetUp wrote metadata but no screen.mp4, so there is nothing to open yet.
    AgentExport::PreparedState missing = ombrix::waitFor(exporter.editorStateForExport(m_meta));
    EXPECT_FALSE(missing);

    test::writeCounterMovie(QDir(m_folder).filePath(QStringLiteral("screen.mp4")), {});
    AgentExport::PreparedState opened = ombrix::waitFor(exporter.editorStateForExport(m_meta));
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened.state->recordingID(), m_meta.id);
    // Duration and size now come from the movie in the folder, 1 s and 320 by 240, and not from
    // the metadata's 10 s and 1280 by 720.
    EXPECT_NEAR(opened.state->duration(), 1.0, 0.05);
    EXPECT_EQ(opened.state->videoSize(), QSizeF(320, 240));

    library::RecordingMeta alpha = m_meta;
    // Only this flag differs. The folder's screen.mp4, which was enough a moment ago, does not
    // serve a take marked as recorded with alpha.
    alpha.recordedWithAlpha = true;
    EXPECT_FALSE(ombrix::waitFor(exporter.editorStateForExport(alpha)));

    AgentExport::Environment visible = environment(endingWith({}));
    visible.visibleEditorState = [this] { return m_state.get(); };
    AgentExport withEditor(visible);
    // Compares pointers: when the editor already shows the take, its own state is used and no
    // second one is opened.
    EXPECT_EQ(ombrix::waitFor(withEditor.editorStateForExport(m_meta)).state, m_state.get());
}

TEST_F(AgentExportFixture, ADamagedTakeIsNeitherOpenedNorExportedAndTheCallerHearsWhy)
{
    // The take's movie is a link to a real movie elsewhere: nothing is read through it.
    const QString elsewhere = m_files.filePath(QStringLiteral("elsewhere.mp4"));
    // The target is a playable movie, so a reader that followed the link would succeed and the
    // test would notice.
    test::writeCounterMovie(elsewhere, {});
    ASSERT_TRUE(QFile::link(elsewhere, QDir(m_folder).filePath(QStringLiteral("screen.mp4"))));

    AgentExport::Environment visible = environment(endingWith({}));
    visible.visibleEditorState = [this] { return m_state.get(); };
    // Both ways to a state are tried, because a state already open in the editor must not let a
    // damaged take past the check.
    for (const bool shown : { false, true }) {
        SCOPED_TRACE(shown ? "the editor shows the take" : "the take is opened from its folder");
        m_replies.clear();
        m_exportsStarted = 0;
        AgentExport exporter(shown ? visible : environment(endingWith({})));
        AgentExport::PreparedState prepared = ombrix::waitFor(exporter.editorStateForExport(m_meta));
        EXPECT_FALSE(prepared);
        ASSERT_TRUE(prepared.refusal);
        EXPECT_TRUE(prepared.refusal->startsWith(QStringLiteral("The take is damaged: ")))
            << prepared.refusal->toStdString();
        EXPECT_TRUE(prepared.refusal->contains(QStringLiteral("screen.mp4")));

        // Called directly instead of through run, which hands over a ready state and would skip
        // the preparation under test. The last argument is the fallback message; the reply must
        // carry the refusal's own reason instead of it.
        driveUntilDone(exporter.prepareAndRun(m_request, m_meta, QStringLiteral("no state")), [this] {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            m_clock.advance(Milliseconds(100));
        });
        ASSERT_EQ(m_replies.size(), 1);
        EXPECT_EQ(m_replies[0].error, *prepared.refusal);
        EXPECT_EQ(m_exportsStarted, 0);
    }
    EXPECT_TRUE(m_library->damage(m_meta.id));
}

TEST_F(AgentExportFixture, AnExportBesideItsDescriptionGetsTheTakesFilesButNeverOverwritesItself)
{
    // An empty error means that the export succeeds and is answered with its file.
    struct Case {
        const char *name;
        QString exportName;
        bool description;
        bool readOnly;
        // What "screen.mp4" beside the export holds afterwards (empty: no such file).
        QByteArray besideAfter;
        QString error;
    };
    const Case cases[] = {
        { "no description: nothing is copied", QStringLiteral("demo.mp4"), false, false, {}, {} },
        { "the take's video joins the export", QStringLiteral("demo.mp4"), true, false, "the take", {} },
        { "an asset named like the export is skipped", QStringLiteral("screen.mp4"), true, false, "the export", {} },
        { "a folder that refuses the copy", QStringLiteral("demo.mp4"), true, true, {},
            QStringLiteral("Agent export completed, but editable share assets could not be staged: ") },
    };
    // Plain text is enough for the movie here, since these requests have no voiceover and the
    // export is replaced. The differing words tell later which file was copied.
    QFile take(QDir(m_folder).filePath(QStringLiteral("screen.mp4")));
    ASSERT_TRUE(take.open(QIODevice::WriteOnly));
    take.write("the take");
    take.close();
    for (const Case &c : cases) {
        // The pointer difference is the row's index, so each row gets a folder of its own, from
        // exports-0 to exports-3, and no copied file carries over.
        QDir exports(m_files.filePath(QStringLiteral("exports-%1").arg(&c - cases)));
        ASSERT_TRUE(exports.mkpath(QStringLiteral(".")));
        const QString exported = exports.filePath(c.exportName);
        QFile out(exported);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write("the export");
        out.close();
        if (c.description) {
            // The description shares the export's name without its last suffix: demo.mp4 goes with
            // demo.kova.json. Its presence is what turns the copying on, as the first row shows.
            QFile sidecar(exports.filePath(QFileInfo(exported).completeBaseName() + QStringLiteral(".kova.json")));
            ASSERT_TRUE(sidecar.open(QIODevice::WriteOnly));
            sidecar.write("{}");
        }
        // The lock is taken only after the export and its description are written, and it ends
        // with the optional at the end of each round.
        std::optional<test::ReadOnlyFolder> locked;
        if (c.readOnly) {
            locked.emplace(exports.path());
            // Where the permission change does not bind the process, the copy would succeed, so
            // the row is left out instead of failing.
            if (!locked->isActive())
                continue;
        }
        m_replies.clear();
        AgentExport exporter(environment(endingWith(ExportController::State::done(QUrl::fromLocalFile(exported)))));
        run(exporter);
        ASSERT_EQ(m_replies.size(), 1) << c.name;
        if (c.error.isEmpty()) {
            EXPECT_EQ(m_replies[0].error, QString()) << c.name;
            EXPECT_EQ(m_replies[0].file, QUrl::fromLocalFile(exported)) << c.name;
        } else {
            EXPECT_TRUE(m_replies[0].error.startsWith(c.error)) << c.name << ": " << m_replies[0].error.toStdString();
        }
        // A file that cannot be opened yields an empty array, which matches rows that expect no
        // copy. In the third row this path is the export itself, so its own bytes must still be
        // there.
        QFile beside(exports.filePath(QStringLiteral("screen.mp4")));
        EXPECT_EQ(beside.open(QIODevice::ReadOnly) ? beside.readAll() : QByteArray(), c.besideAfter) << c.name;
    }
}

namespace {
// Agent exports rendered for real.
class MediaAgentExport : public AgentExportFixture { };
} // namespace

TEST_F(MediaAgentExport, AVoiceoverLongerThanTheTakeIsCoveredByTheTakesLastFrame)
{
    // A 2 s take whose every frame differs, and a 4 s voiceover for it.
    test::MovieSpec spec;
    spec.size = QSize(320, 240);
    spec.frames = 60;
    const QString movie = QDir(m_folder).filePath(QStringLiteral("screen.mp4"));
    test::writeCounterMovie(movie, spec);
    // SetUp's state claims 10 s. State, trim end, metadata and request must all say 2 s here, or
    // the part to be covered by the held frame would be computed from the wrong length.
    m_state = std::make_unique<editor::EditorState>(m_meta.id, QUrl::fromLocalFile(movie), std::nullopt);
    m_state->setDuration(2);
    m_state->setTrimEnd(2);
    m_meta.durationMs = 2000;
    m_request.duration = 2;
    m_request.voiceoverURL = tone(QStringLiteral("voice.m4a"), 4);
    AgentExport::Environment env = environment({});
    // The wrapper made by environment would call an empty function, so it has to be removed and
    // not just left without a start.
    env.startExport = {}; // the real export of every agent take
    AgentExport exporter(env);
    // This drive differs from run because the rendering takes real time. Each turn sleeps 2 ms and
    // moves the clock by only 20 ms, so that virtual timeouts do not run out long before the work
    // is done.
    driveUntilDone(exporter.runAgentExport(m_request, m_state.get(), m_meta), [this] {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(2);
        m_clock.advance(Milliseconds(20));
    });

    ASSERT_EQ(m_replies.size(), 1);
    ASSERT_EQ(m_replies[0].error, QString()) << m_replies[0].error.toStdString();
    const QString exported = m_replies[0].file.toLocalFile();
    const std::optional<media::MediaInfo> info = media::MediaProbe::probe(exported);
    ASSERT_TRUE(info);
    ASSERT_TRUE(info->durationSeconds);
    EXPECT_NEAR(*info->durationSeconds, 4.0, 0.1) << "the picture lasts as long as the voiceover";
    EXPECT_TRUE(info->hasAudio);

    // Past the take's end the picture is its last frame, held.
    media::FrameExtractor frames(exported);
    // With 60 frames in 2 s the last one starts at about 1.967 s, so 1.99 falls inside it. The
    // second picture, at 3.8 s, lies deep in the held part.
    const QImage ending = frames.imageAt(1.99);
    const QImage held = frames.imageAt(3.8);
    const QImage earlier = frames.imageAt(1.0);
    // The pictures are saved for viewing only when the variable names a folder; the checks below
    // do not depend on them.
    if (const QByteArray dir = qgetenv("OMBRIX_SCREENSHOT_DIR"); !dir.isEmpty()) {
        ending.save(QString::fromUtf8(dir) + QStringLiteral("/agent-hold-take-end.png"));
        held.save(QString::fromUtf8(dir) + QStringLiteral("/agent-hold-held.png"));
    }
    // Encoding is lossy, so the held picture may differ slightly from the frame it repeats. The
    // next check uses the same threshold the other way, which proves that 24 is tight enough to
    // tell two frames of the take apart.
    EXPECT_LE(test::maxChannelDifference(ending, held), 24);
    EXPECT_GT(test::maxChannelDifference(earlier, held), 24) << "the take's own frames differ";
    // The picture is lengthened by a second clip behind the take's own: 4 s of voice less 2 s of
    // take leaves 2 s of hold, stored as a file of its own in the take's folder.
    ASSERT_EQ(m_state->clips().size(), 2);
    EXPECT_EQ(m_state->clips()[0].sourceFile, QStringLiteral("screen.mp4"));
    EXPECT_EQ(m_state->clips()[1].sourceFile, QStringLiteral("agent-hold.mp4"));
    EXPECT_NEAR(m_state->clips()[1].length(), 2.0, 0.01);
    EXPECT_TRUE(QFileInfo::exists(QDir(m_folder).filePath(QStringLiteral("agent-hold.mp4"))));
}
