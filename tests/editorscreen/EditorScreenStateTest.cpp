/*
 * Checks the screen object that surrounds one editor state: its preferences, the one open modal,
 * notices, undo and the way it changes from one take to the next. A test builds the screen from a
 * fixture, which also supplies the clock, the toasts, the stored defaults and records of what was
 * mounted, copied or closed. It then calls the screen or changes the stores the screen listens to,
 * and reads the effect back. The editor state is made on first use and kept when another take is
 * shown, so a reference to it stays usable throughout a test.
 */
#include "ScreenFixture.h"

#include "account/BackendStore.h"
#include "editor/screen/EditorScreenState.h"
#include "editor/state/EditorState.h"
#include "export/ExportController.h"
#include "platform/BundleInfo.h"
#include "services/ToastCenter.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace ombrix;
using namespace ombrix::editor;
using namespace ombrix::editor::test;
using namespace std::chrono_literals;

TEST(EditorScreenState, AFreshScreenHoldsTheDefaultsAndReadsUnknownPreferencesAsAutomatic)
{
    ScreenFixture take;
    auto screen = take.makeScreen();
    EXPECT_FALSE(screen->presented());
    EXPECT_DOUBLE_EQ(screen->timelineViewportHeight(), 150);
    EXPECT_DOUBLE_EQ(screen->previewZoom(), 1.0);
    EXPECT_FALSE(screen->liveEditorDisplayTime());
    EXPECT_FALSE(screen->hasState()); // made on first use
    EXPECT_FALSE(screen->hasFaceRecorder());
    // The stored number 0 stands for the automatic frame rate, as the option checked below shows.
    EXPECT_EQ(screen->exportFPSRaw(), 0);
    EXPECT_EQ(screen->exportQualityRaw(), QStringLiteral("automatic"));
    EXPECT_EQ(screen->lastExportDirectoryPath(), QString());
    EXPECT_EQ(screen->exportFPSOption(), exporting::ExportFPSOption::automatic);
    EXPECT_EQ(screen->exportQuality(), exporting::ExportQuality::automatic);

    // Values that name no option stay stored as they are and read automatic.
    QSignalSpy preferences(screen.get(), &EditorScreenState::exportPreferencesChanged);
    // Both values are written straight into the defaults and not through the screen's setters, so
    // the two signals show that the screen listens to the store, once per key.
    take.defaults.setInteger(EditorScreenState::kExportFPSKey, 45);
    take.defaults.setString(EditorScreenState::kExportQualityKey, QStringLiteral("best"));
    EXPECT_EQ(preferences.count(), 2);
    EXPECT_EQ(screen->exportFPSRaw(), 45);
    EXPECT_EQ(screen->exportQualityRaw(), QStringLiteral("best"));
    EXPECT_EQ(screen->exportFPSOption(), exporting::ExportFPSOption::automatic);
    EXPECT_EQ(screen->exportQuality(), exporting::ExportQuality::automatic);
    // Reading an unknown value as automatic must not write anything back: the 45 is still stored.
    EXPECT_EQ(take.defaults.integer(EditorScreenState::kExportFPSKey), 45);

    screen->setExportFPSRaw(60);
    screen->setExportQualityRaw(QStringLiteral("high"));
    EXPECT_EQ(screen->exportFPSOption(), exporting::ExportFPSOption::fps60);
    EXPECT_EQ(screen->exportQuality(), exporting::ExportQuality::high);

    // The state is made once, from the inputs.
    EditorState &state = screen->state();
    // The addresses are compared: a second call has to return the same object, since other code
    // keeps references to it.
    EXPECT_EQ(&screen->state(), &state);
    EXPECT_EQ(state.recordingID(), take.meta.id);
}

TEST(EditorScreenState, OneModalAtATimeAndASheetsDismissalClosesOnlyItself)
{
    ScreenFixture take;
    auto screen = take.makeScreen();
    // Toggling opens a modal that is not shown and closes it when it is. There is a single slot,
    // so opening one modal replaces the other.
    screen->toggleModal(EditorModal::voiceover);
    EXPECT_EQ(screen->presented(), EditorModal::voiceover);
    screen->toggleModal(EditorModal::voiceover);
    EXPECT_FALSE(screen->presented());

    screen->setModalPresented(EditorModal::hostedSignIn, true);
    EXPECT_TRUE(screen->isModalPresented(EditorModal::hostedSignIn));
    screen->toggleModal(EditorModal::voiceover); // replaces the sheet
    EXPECT_EQ(screen->presented(), EditorModal::voiceover);
    EXPECT_FALSE(screen->isModalPresented(EditorModal::hostedSignIn));
    // The sheet's late dismissal leaves the panel that replaced it.
    screen->setModalPresented(EditorModal::hostedSignIn, false);
    // A dismissal names its modal and acts only if that modal is the one shown. Without that check
    // the sheet, closing late, would take the new panel away.
    EXPECT_EQ(screen->presented(), EditorModal::voiceover);
    screen->setModalPresented(EditorModal::voiceover, false);
    EXPECT_FALSE(screen->presented());

    // Raw values are the case names; anything else names none.
    EXPECT_EQ(model::rawValue(EditorModal::cameraSmoothing), QStringLiteral("cameraSmoothing"));
    EXPECT_EQ(model::fromRawValue<EditorModal>(QStringLiteral("bgPicker")), EditorModal::bgPicker);
    // The capital V makes this a different text: names are matched with regard to case.
    EXPECT_FALSE(model::fromRawValue<EditorModal>(QStringLiteral("Voiceover")));
}

TEST(EditorScreenState, SigningInClosesTheSignInSheetButNoOtherModal)
{
    ScreenFixture take;
    auto screen = take.makeScreen();
    screen->setModalPresented(EditorModal::hostedSignIn, true);
    screen->dismissSignInOnAuth(true);
    EXPECT_FALSE(screen->presented());

    // Signed out is reported in between, so the next true is a new sign-in and not a repeat. The
    // panel has to survive it all the same.
    screen->dismissSignInOnAuth(false);
    screen->toggleModal(EditorModal::voiceover);
    screen->dismissSignInOnAuth(true);
    EXPECT_EQ(screen->presented(), EditorModal::voiceover);
}

TEST(EditorScreenState, TheBackendsSessionClosesTheSignInSheet)
{
    using Status = account::AuthStore::Status;
    // The backend is declared before the fixture and the screen. Locals are destroyed in reverse
    // order, so it outlives the screen that listens to it.
    account::BackendStore backend(account::BackendStore::Setup {});
    account::AuthStore &auth = backend.auth();
    // Signed in before the screen exists, so the screen starts from a signed-in session and must
    // not take the first repeated status for a change.
    auth.setStatus(Status::signedIn({}));
    ScreenFixture take;
    take.backend = &backend;
    auto screen = take.makeScreen();

    // Being signed in already is no change: the sheet opened now stays, also when the
    // session store repeats its status.
    screen->setModalPresented(EditorModal::hostedSignIn, true);
    auth.setStatus(Status::signedIn({}));
    EXPECT_EQ(screen->presented(), EditorModal::hostedSignIn);

    // Signed out, then in again: the sheet closes.
    auth.setStatus(Status::signedOut());
    // Signing in is a state of its own between signed out and signed in, and the sheet has to stay
    // open during it.
    auth.setStatus(Status::signingIn());
    EXPECT_EQ(screen->presented(), EditorModal::hostedSignIn);
    auth.setStatus(Status::signedIn({}));
    EXPECT_FALSE(screen->presented());

    // The voiceover panel stays open through a new sign-in.
    auth.setStatus(Status::signedOut());
    screen->toggleModal(EditorModal::voiceover);
    auth.setStatus(Status::signedIn({}));
    EXPECT_EQ(screen->presented(), EditorModal::voiceover);
}

TEST(EditorScreenState, TheSameTakeShownAgainKeepsEverythingAnotherResetsTheScreen)
{
    ScreenFixture take;
    auto screen = take.makeScreen();
    screen->handleAppear();
    EditorState &state = screen->state();
    // The fixture lists the states it was given on mounting. The count is compared again after
    // either kind of take change.
    ASSERT_EQ(take.mounted.size(), 1);
    EXPECT_EQ(take.mounted.first(), &state);
    // The inset, height, zoom and modal are moved off their defaults, so that a reset by mistake
    // would show below.
    state.setInset(0.12);
    screen->setTimelineViewportHeight(240);
    screen->setPreviewZoom(1.5);
    screen->toggleModal(EditorModal::voiceover);

    // A newer record of the same take: only the record changes.
    QSignalSpy takeChanged(screen.get(), &EditorScreenState::takeChanged);
    // A copy with the same id and a new title. The id makes it the same take, so the state must
    // neither reload nor be mounted again.
    library::RecordingMeta newer = take.meta;
    newer.sourceTitle = QStringLiteral("Renamed");
    screen->showTake(newer, take.videoURL(), std::nullopt);
    EXPECT_EQ(takeChanged.count(), 0);
    EXPECT_EQ(&screen->state(), &state);
    EXPECT_DOUBLE_EQ(state.inset(), 0.12);
    EXPECT_EQ(screen->presented(), EditorModal::voiceover);
    EXPECT_DOUBLE_EQ(screen->timelineViewportHeight(), 240);
    EXPECT_EQ(screen->meta().sourceTitle, QStringLiteral("Renamed"));
    EXPECT_EQ(take.mounted.size(), 1);

    // Another take: the one state reloads; the take's own screen values reset.
    screen->setRecordingStartedAt(3);
    // The values that belong to a take are given contents first, so the empty ones read after the
    // change prove a reset and not a default.
    screen->setFaceRecordingStartedAt(4);
    screen->setFaceRecordingURL(QUrl::fromLocalFile(QStringLiteral("/tmp/face.mp4")));
    screen->setFaceRecordingError(QStringLiteral("camera busy"));
    screen->setLiveEditorDisplayTime(2.5);
    screen->setShowingRecordingLayoutAdjuster(true);
    screen->setRecordingLayoutUndoBaseline(RecordingLayoutBaseline { 10, 0.04 });
    screen->setRecordingLayoutUndoTopCropBaseline(0.1);
    screen->setRecordingMoveAnchor(QRectF(0, 0, 1, 1));
    screen->setRecordingResizeAnchor(RecordingResizeAnchor { RecordingResizeAnchor::Corner::topRight, {} });
    screen->setMediaDropTarget(true);
    screen->setPendingClaudeIDCopy(true);

    library::RecordingMeta other = takeMeta();
    // The video URL is the one used before, so it is the different record that makes this another
    // take.
    screen->showTake(other, take.videoURL(), std::nullopt);
    EXPECT_EQ(takeChanged.count(), 1);
    // The state is reloaded in place. The reference taken at the top is still good, although its
    // recording id is now the other take's.
    EXPECT_EQ(&screen->state(), &state);
    EXPECT_EQ(state.recordingID(), other.id);
    EXPECT_DOUBLE_EQ(screen->recordingStartedAt(), 0);
    EXPECT_DOUBLE_EQ(screen->faceRecordingStartedAt(), 0);
    EXPECT_FALSE(screen->faceRecordingURL());
    EXPECT_FALSE(screen->faceRecordingError());
    EXPECT_FALSE(screen->liveEditorDisplayTime());
    EXPECT_FALSE(screen->showingRecordingLayoutAdjuster());
    EXPECT_FALSE(screen->recordingLayoutUndoBaseline());
    EXPECT_FALSE(screen->recordingLayoutUndoTopCropBaseline());
    EXPECT_FALSE(screen->recordingMoveAnchor());
    EXPECT_FALSE(screen->recordingResizeAnchor());
    EXPECT_FALSE(screen->presented());
    EXPECT_FALSE(screen->isMediaDropTarget());
    // Not part of the take: the screen's layout stays. A waiting agent copy was for the
    // old take's upload: it goes with it.
    EXPECT_DOUBLE_EQ(screen->timelineViewportHeight(), 240);
    EXPECT_FALSE(screen->pendingClaudeIDCopy());
    // The second take is mounted anew even though the state object is the same one.
    EXPECT_EQ(take.mounted.size(), 2);
}

TEST(EditorScreenState, ClosingWritesThePendingSaveBeforeLeaving)
{
    ScreenFixture take;
    // The fixture is told the length of the video before the screen is made, so that loading the
    // take can find it.
    take.setDuration(QStringLiteral("screen.mp4"), 12);
    auto screen = take.makeScreen();
    EditorState &state = screen->state();
    take.settle();
    state.setDuration(12);
    // The clock is moved past the save that opening causes. What waits after the next line is then
    // the inset alone.
    take.advance(3s); // the opening save is done
    state.setInset(0.15); // waits for the debounce
    // The clock is not advanced again, so the debounce cannot have run out by itself: the save
    // that follows comes from closing.
    screen->close();
    // The sidecar is read from disk next, so pending writes have to be finished first; otherwise
    // the test could read the older file.
    EditorState::waitForPendingWrites();
    const auto saved = take.savedSidecar();
    // Both the sidecar and its inset may be missing. The assertion stops the test before the next
    // line reads an empty optional.
    ASSERT_TRUE(saved && saved->inset);
    EXPECT_DOUBLE_EQ(*saved->inset, 0.15);
    EXPECT_EQ(take.closed, 1);
}

TEST(EditorScreenState, NoticesUndoAndLoadErrorsActOnRealChangesOnly)
{
    ScreenFixture take;
    auto screen = take.makeScreen();
    EditorState &state = screen->state();
    take.settle();
    // Counted after the take has settled, so that toasts from loading are not mistaken for those
    // of the errors below.
    const qsizetype before = take.toasts.toasts().size();

    // One load error text set twice posts one toast; a cleared one posts nothing.
    state.setLoadError(QStringLiteral("The file is damaged."));
    state.setLoadError(QStringLiteral("The file is damaged."));
    state.setLoadError(std::nullopt);
    ASSERT_EQ(take.toasts.toasts().size(), before + 1);
    EXPECT_EQ(take.toasts.toasts().last().title, QStringLiteral("Couldn't load recording"));
    EXPECT_EQ(take.toasts.toasts().last().detail, QStringLiteral("The file is damaged."));
    screen->micErrorChanged(QStringLiteral("No microphone"));
    screen->micErrorChanged(QStringLiteral("No microphone"));
    // Two calls with the same text leave one toast, the same rule as for load errors.
    EXPECT_EQ(take.toastTitles().count(QStringLiteral("Mic error")), 1);

    // The automatic-zoom notice: the same status again keeps a dismissed notice away,
    // a new count brings it back for a full 4 s.
    state.setAutoZoomStatus(AutoZoomStatus::ready(3));
    EXPECT_TRUE(screen->autoZoomNoticeArmed());
    screen->dismissAutoZoomNotice();
    state.setAutoZoomStatus(AutoZoomStatus::ready(3));
    EXPECT_FALSE(screen->autoZoomNoticeArmed());
    // The clock moves 3 s into the first notice's time. If the new status did not start a new
    // timer, the old one would end the notice 1 s later. It is still armed after another 3.9 s and
    // gone at 4.1 s.
    take.clock.advance(3s);
    state.setAutoZoomStatus(AutoZoomStatus::ready(4));
    EXPECT_TRUE(screen->autoZoomNoticeArmed());
    take.clock.advance(3900ms);
    EXPECT_TRUE(screen->autoZoomNoticeArmed());
    take.clock.advance(200ms);
    EXPECT_FALSE(screen->autoZoomNoticeArmed());
    EXPECT_EQ(screen->lastShownAutoZoomStatus(), AutoZoomStatus::ready(4));

    // Undo and Redo with empty stacks do nothing; one press acts once.
    EXPECT_FALSE(screen->performUndoRedo(EditorScreenState::HistoryCommand::undo));
    EXPECT_FALSE(screen->performUndoRedo(EditorScreenState::HistoryCommand::redo));
    // The step is recorded before the change, so the stack holds the starting inset and then 0.2,
    // while 0.3 is the current value.
    state.pushUndo();
    state.setInset(0.2);
    state.pushUndo();
    state.setInset(0.3);
    EXPECT_TRUE(screen->performUndoRedo(EditorScreenState::HistoryCommand::undo));
    EXPECT_FALSE(screen->performUndoRedo(EditorScreenState::HistoryCommand::undo)); // same press
    EXPECT_DOUBLE_EQ(state.inset(), 0.2);
    // The second call was refused because no events had run since the first. Letting the event
    // loop turn ends that press, and the next call counts as a new one.
    QCoreApplication::processEvents(); // the next press
    EXPECT_TRUE(screen->performUndoRedo(EditorScreenState::HistoryCommand::undo));
    QCoreApplication::processEvents();
    EXPECT_TRUE(screen->performUndoRedo(EditorScreenState::HistoryCommand::redo));
    // The second Undo went back to the starting inset, so one Redo leads to 0.2 and not to 0.3.
    EXPECT_DOUBLE_EQ(state.inset(), 0.2);
}

TEST(EditorScreenState, AWaitingAgentCopyHappensOnceWhenTheVideoIdArrives)
{
    ScreenFixture take;
    // The screen is built by hand here because its inputs need an export controller, which has to
    // be declared first to outlive it.
    exporting::ExportController exporter(take.clock);
    EditorScreenInputs in = take.inputs();
    in.exporter = &exporter;
    EditorScreenState screen(in, take.screenServices());
    screen.setPendingClaudeIDCopy(true);
    exporter.lastHostedShare.recordingID = take.meta.id; // the share of this take

    // Blank ids keep the request waiting.
    exporter.lastHostedShare.videoID = QStringLiteral("  \n");
    // The last share is a plain member and changing it tells nobody. The test sends the
    // controller's signal itself to make the screen look.
    Q_EMIT exporter.tasksChanged();
    EXPECT_TRUE(take.copied.isEmpty());
    EXPECT_TRUE(screen.pendingClaudeIDCopy());

    exporter.lastHostedShare.videoID = QStringLiteral(" vid-42 ");
    // Both signals are sent for the same id. The first one answers the request and clears it, so
    // the second must not copy again. The blanks around the id are removed before copying.
    Q_EMIT exporter.stateChanged();
    Q_EMIT exporter.tasksChanged();
    EXPECT_EQ(take.copied, QStringList { QStringLiteral("vid-42") });
    EXPECT_FALSE(screen.pendingClaudeIDCopy());
    ASSERT_EQ(take.toastTitles().count(QStringLiteral("Video ID copied")), 1);
    EXPECT_EQ(take.toasts.toasts().last().level, app::ToastCenter::Level::success);

    // A later id copies nothing.
    exporter.lastHostedShare.videoID = QStringLiteral("vid-43");
    Q_EMIT exporter.tasksChanged();
    EXPECT_EQ(take.copied.size(), 1);

    // Another take's upload does not answer this take's request.
    screen.setPendingClaudeIDCopy(true);
    // The request stays open, because the share's recording id no longer matches the take on
    // screen.
    exporter.lastHostedShare.recordingID = QUuid::createUuid();
    exporter.lastHostedShare.videoID = QStringLiteral("vid-other");
    Q_EMIT exporter.tasksChanged();
    EXPECT_EQ(take.copied.size(), 1);
    EXPECT_TRUE(screen.pendingClaudeIDCopy());
}

TEST(EditorScreenState, TheAgentHintNamesTheCommandOfTheBuild)
{
    const QString id = QStringLiteral("vid-7");
    EXPECT_EQ(EditorScreenState::agentCopyDetail(QStringLiteral("ombrix"), id),
        QStringLiteral("Paste to your agent with: ombrix set-edit vid-7 \u2026 or ombrix info vid-7"));

    ScreenFixture take;
    auto screen = take.makeScreen();
    struct Case {
        QVariantMap plist;
        QString command;
    };
    // A staging channel adds a suffix, whatever its case. A command name given outright wins over
    // the channel, and an empty plist leaves the plain name.
    const QList<Case> cases {
        { { { "OmbrixBuildChannel", "Staging" } }, QStringLiteral("ombrix-staging") },
        { { { "OmbrixBuildChannel", "staging" }, { "OmbrixCLICommandName", "kova-dev" } }, QStringLiteral("kova-dev") },
        { {}, QStringLiteral("ombrix") },
    };
    for (const Case &c : cases) {
        // The override lasts for one pass of the loop. The screen was made before it, so the
        // command name has to be looked up at the time of the copy.
        platform::BundleInfo::ScopedOverride bundle(c.plist);
        screen->copyVideoIDForAgent(id);
        EXPECT_EQ(take.toasts.toasts().last().detail, EditorScreenState::agentCopyDetail(c.command, id))
            << c.command.toStdString();
    }
    EXPECT_EQ(take.copied, (QStringList { id, id, id }));
}
