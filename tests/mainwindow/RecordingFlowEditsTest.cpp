// The four named edits of the recording flow: what each sets, clears and keeps, from no
// flow or from a flow that holds every field.
#include "TempHome.h"

#include "editor/state/EditorState.h"
#include "foundation/UserDefaults.h"
#include "mainwindow/MainWindowRecording.h"

#include <QWidget>

#include <gtest/gtest.h>

using namespace ombrix;
using mainwindow::MainWindowRecording;
using mainwindow::RecordingFlow;

namespace {

// A source that differs from others by its name alone; the tests tell old from new by its title.
recording::RecordingSource displaySource(const char *name)
{
    recording::DisplaySource display;
    display.name = QString::fromUtf8(name);
    return recording::RecordingSource(display);
}

// The recording object over a plain widget, with two editor states to serve as append targets.
// `defaults` and `window` are declared before `recording`, which is given their addresses, and so
// outlive it.
struct Fixture {
    test::TempHome home;
    UserDefaults defaults { home.path() + QStringLiteral("/Ombrix.conf") };
    QWidget window;
    std::unique_ptr<MainWindowRecording> recording;
    // The tests use these two states as distinct targets and compare their addresses, so the
    // movies they name need not exist.
    editor::EditorState first { QUuid::createUuid(), QUrl::fromLocalFile(QStringLiteral("/nowhere/a.mp4")),
        std::nullopt };
    editor::EditorState second { QUuid::createUuid(), QUrl::fromLocalFile(QStringLiteral("/nowhere/b.mp4")),
        std::nullopt };

    Fixture()
    {
        MainWindowRecording::Environment env;
        env.defaults = &defaults;
        // The hooks do nothing, as the edits under test are judged by the flow's fields alone.
        env.hideFaceCameraPanel = [] {};
        env.openMainWindow = [](bool) {};
        env.presentSheet = [](QWidget *, recording::RecordingSourceKind, MainWindowRecording::StartHandler,
                               MainWindowRecording::SheetOpening) { return static_cast<QWidget *>(nullptr); };
        recording = std::make_unique<MainWindowRecording>(env, &window);
    }
    // A flow with every field set.
    void fill()
    {
        // Starts from whatever flow there is and fills it in one update. The target and the
        // pending request are set together here, so that an edit which clears one and keeps the
        // other can be told apart.
        recording->updateRecordingFlow([&](RecordingFlow &flow) {
            flow.source = displaySource("Old display");
            recording::RecordingOptions options;
            // Marks the old options. The fresh ones in the test ask for system audio and leave the
            // webcam off, so this one flag tells which set a flow holds.
            options.includeWebcam = true;
            flow.options = options;
            flow.appendTarget = &first;
            flow.pendingAppendForRecordingID = QUuid::createUuid();
            agent::KovaDeepLink::RecordRequest reply;
            reply.sessionID = QStringLiteral("session");
            flow.deepLinkReply = reply;
            flow.attachAgent(true, false);
            flow.appendTarget = &first; // the agent's start drops it; put it back
        });
    }
};

} // namespace

TEST(RecordingFlowEdits, EachEditSetsClearsAndKeepsItsFields)
{
    enum Edit { sourceAndOptions, sourceOnly, appendTarget, pendingAppendTarget };
    // The first three flags say which fields the edit sets; the last two say whether the pending
    // request and the deep-link reply survive it when the flow was full.
    struct Expect {
        Edit edit;
        bool sourceNew, optionsNew, targetSecond, pendingKept, replyKept;
    };
    // The two target edits mirror each other: setting a target directly drops the reply and keeps
    // the pending request, while attaching a pending target uses up the request and keeps the
    // reply.
    for (const Expect &e : {
             Expect { sourceAndOptions, true, true, false, true, true },
             Expect { sourceOnly, true, false, false, true, true },
             Expect { appendTarget, false, false, true, true, false },
             Expect { pendingAppendTarget, false, false, true, false, true },
         }) {
        // A failure prints the edit's number, counted from 0 in enum order, so 2 means
        // `appendTarget`.
        SCOPED_TRACE(int(e.edit));
        // Made anew for each row, so the first `apply` really meets no flow at all.
        Fixture f;
        recording::RecordingOptions fresh;
        fresh.includeSystemAudio = true;
        // A lambda because the same edit runs twice per row, once from nothing and once on a full
        // flow.
        const auto apply = [&] {
            switch (e.edit) {
            case sourceAndOptions:
                f.recording->setRecordingFlowSourceAndOptions(displaySource("New display"), fresh);
                break;
            case sourceOnly:
                f.recording->setRecordingFlowSource(displaySource("New display"));
                break;
            case appendTarget:
                f.recording->setRecordingFlowAppendTarget(&f.second);
                break;
            case pendingAppendTarget:
                // Called without a take id, the attach goes through even when no request is
                // pending, which the pass from no flow relies on.
                f.recording->attachPendingAppendTarget(&f.second);
                break;
            }
        };

        // From no flow: a flow with only what the edit sets.
        apply();
        ASSERT_TRUE(f.recording->activeRecording());
        const RecordingFlow &made = *f.recording->activeRecording();
        // There was no older source to keep, so having one at all means the edit set it. The
        // options work the same way.
        EXPECT_EQ(made.source.has_value(), e.sourceNew);
        EXPECT_EQ(made.options.has_value(), e.optionsNew);
        EXPECT_EQ(made.appendTarget.data(), e.targetSecond ? &f.second : nullptr);
        EXPECT_FALSE(made.pendingAppendForRecordingID || made.deepLinkReply || made.agent);

        // From a full flow: the other fields stay, the agent context always.
        f.recording->clearRecordingFlow();
        f.fill();
        // A copy, since the edit changes the active flow in place; a reference would compare the
        // flow with itself.
        const RecordingFlow before = *f.recording->activeRecording();
        apply();
        const RecordingFlow &after = *f.recording->activeRecording();
        EXPECT_EQ(after.source->title(), QString::fromLatin1(e.sourceNew ? "New display" : "Old display"));
        // The webcam flag is on in the old options and off in the fresh ones, hence the negation:
        // `sourceAndOptions` expects false, and the other three edits expect true.
        EXPECT_EQ(after.options->includeWebcam, !e.optionsNew);
        // Edits that set no target must leave `first` from the full flow, where the pass from no
        // flow expected null.
        EXPECT_EQ(after.appendTarget.data(), e.targetSecond ? &f.second : &f.first);
        EXPECT_EQ(after.pendingAppendForRecordingID.has_value(), e.pendingKept);
        EXPECT_EQ(after.deepLinkReply.has_value(), e.replyKept);
        ASSERT_TRUE(after.agent) << "the agent context survives every edit";
        EXPECT_EQ(after.agent->keepsMainWindowActive, before.agent->keepsMainWindowActive);
    }
}

TEST(RecordingFlowEdits, ThePendingAppendTargetIsHandedOverOnce)
{
    Fixture f;
    const QUuid take = QUuid::createUuid();
    f.recording->updateRecordingFlow([&](RecordingFlow &flow) { flow.requestAppend(take); });
    // The id matches the pending request, so the target is attached and the request is used up.
    EXPECT_TRUE(f.recording->attachPendingAppendTarget(&f.first, take));
    EXPECT_EQ(f.recording->activeRecording()->appendTarget.data(), &f.first);
    // The id still matches, but the request is gone. The call must return false and leave `first`
    // in place instead of switching to `second`.
    EXPECT_FALSE(f.recording->attachPendingAppendTarget(&f.second, take)) << "mounted again: nothing new";
    EXPECT_EQ(f.recording->activeRecording()->appendTarget.data(), &f.first);
    // Another take's editor is no append target.
    f.recording->updateRecordingFlow([&](RecordingFlow &flow) { flow.requestAppend(take); });
    // The request was made again just before, so there is one to match, and the refusal can come
    // from the differing id alone.
    EXPECT_FALSE(f.recording->attachPendingAppendTarget(&f.second, QUuid::createUuid()));
}
