// Hosted edit documents as the app meets them at a real ombrix-server: the command
// line's info and set-edit, the open editor's poller, the editor's own edits, and the
// document's rules (who may, merging, removal, the service's keys, its bound).
#include "HostedServiceFixture.h"

#include "agent/CommandLineTool.h"
#include "agent/RemoteEditPoller.h"
#include "editor/state/EditorState.h"
#include "editor/TakeFixture.h"
#include "foundation/Async.h"
#include "server/store/EditDocuments.h"
#include "server/store/Shares.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTextStream>

using namespace ombrix;
using namespace std::chrono_literals;
using api::RemoteAPIError;

namespace {

// Runs the tests against a real service, once for each database engine. Every test starts with
// video-1, which belongs to the owner and the team, and has no edit document until a test writes
// one.
class EditClientTest : public test::HostedTeamTest {
protected:
    void SetUp() override
    {
        HostedTeamTest::SetUp();
        // A skip or a fatal failure in the base class only returns from its own SetUp, so it has
        // to be checked here before the database and accounts are used.
        if (IsSkipped() || HasFatalFailure())
            return;
        addVideo(video, owner.id, team);
    }

    // Writes the row straight into the store, without a request to the service. Without a team id
    // the video belongs to its owner alone.
    void addVideo(const QString &id, const QString &ownerId, const std::optional<QString> &teamId)
    {
        server::store::Connection link = database().connection();
        server::store::Shares(link).insertVideo({ id, ownerId, teamId, QStringLiteral("Demo"), 12, 1920, 1080, 60.0,
            QStringLiteral("import"), QStringLiteral("web1080"), 1, 1 });
    }

    // `ombrix-cli <arguments>` as `account` signed in, in a folder of the test's.
    int cli(const Account &account, const QStringList &arguments)
    {
        // out and err hold the output of the latest call only, so a test must read them before it
        // calls cli again.
        out.clear();
        err.clear();
        agent::ToolEnvironment environment;
        // Relative names resolve here, in the folder where writeFile puts its files.
        environment.workingFolder = m_home.path();
        const QString token = account.accessToken;
        environment.hostedEditAccess = [this, token] {
            agent::HostedEditAccess access;
            access.baseURL = baseUrl();
            access.network = &network();
            // The coroutine reads token from the lambda object, which access holds, so access has
            // to outlive the task.
            access.accessToken = [token]() -> QCoro::Task<std::optional<QString>> { co_return token; };
            // An expiry an hour ahead keeps the session current for the whole call.
            access.sessionExpiry = [] { return QDateTime::currentDateTimeUtc().addSecs(3600); };
            return access;
        };
        // The environment keeps pointers to these streams, so they must live until the tool has
        // returned.
        QTextStream outStream(&out);
        QTextStream errStream(&err);
        environment.out = &outStream;
        environment.err = &errStream;
        return agent::runCommandLineTool(arguments, environment);
    }
    void writeFile(const QString &name, const QByteArray &bytes)
    {
        QFile file(m_home.path() + QLatin1Char('/') + name);
        // A failure here leaves only this helper; the test itself goes on.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }
    // Waits for the task and returns the API error it ended with, or nothing if it succeeded. Any
    // other exception passes through and fails the test.
    template <typename T> static std::optional<RemoteAPIError> failureOf(QCoro::Task<T> task)
    {
        try {
            ombrix::waitFor(std::move(task));
        } catch (const RemoteAPIError &error) {
            return error;
        }
        return std::nullopt;
    }
    // Fetches the document as this account sees it. A video without a document gives an empty
    // object, so looking up a key then yields an undefined value and not a crash.
    QJsonObject document(const Account &account, const QString &id)
    {
        const std::optional<api::VideoEditsOut> edits = ombrix::waitFor(client(account).fetchVideoEdits(id));
        return edits ? edits->toJson() : QJsonObject();
    }

    const QString video = QStringLiteral("video-1");
    QString out, err;
};

} // namespace

TEST_P(EditClientTest, AnEditWrittenByTheCommandLineReachesTheOpenEditor)
{
    // The owner's take is open; its poller has found no document yet.
    editor::test::TakeFixture take;
    take.setDuration(QStringLiteral("screen.mp4"), 12);
    std::unique_ptr<editor::EditorState> state = take.open(editor::test::takeMeta());
    state->setDuration(12);
    state->setInset(0.03);
    take.settle();
    api::RemoteAPIClient &api = client(owner);
    // The poller runs on the fixture's clock, so it polls only when the test moves the time on.
    agent::RemoteEditPoller poller(api, video, state.get(), std::nullopt, take.clock, &take.toasts);
    poller.start(5);
    // Plays exactly one poll. The count is read before the clock moves, since the round may end
    // soon after. Five seconds match the interval given to start, so one round falls due. The
    // reply comes from a real server, so the wait for it runs in real time, up to 30 seconds,
    // while settle lets the editor's pending work proceed.
    const auto round = [&] {
        const int done = poller.roundsDone();
        take.advance(5s);
        ASSERT_TRUE(test::waitUntil(
            [&] {
                editor::test::TakeFixture::settle();
                return poller.roundsDone() == done + 1;
            },
            30000));
        take.settle();
    };
    round();
    // Without a document the poll must leave the editor's own value alone.
    EXPECT_DOUBLE_EQ(state->inset(), 0.03);
    // For info a missing document is an error, so the status is 1 and the reason goes to err.
    EXPECT_EQ(cli(member, { QStringLiteral("info"), video }), 1);
    EXPECT_TRUE(err.contains(QStringLiteral("has no edit document"))) << err.toStdString();

    // A member of the video's team writes through the command line.
    writeFile(QStringLiteral("edit.json"), R"({"inset": 0.2, "trim_start": 1.5, "show_cursor_ring": true})");
    ASSERT_EQ(cli(member, { QStringLiteral("set-edit"), video, QStringLiteral("edit.json") }), 0) << err.toStdString();
    // The fields are listed in alphabetical order, not in the order of the file.
    EXPECT_EQ(
        out.trimmed(), QStringLiteral("Edit applied to video video-1 (set inset, show_cursor_ring, trim_start)."));
    ASSERT_EQ(cli(member, { QStringLiteral("info"), video }), 0) << err.toStdString();
    const QJsonObject printed = QJsonDocument::fromJson(out.toUtf8()).object();
    EXPECT_EQ(printed.value(QStringLiteral("video_id")), video);
    EXPECT_EQ(printed.value(QStringLiteral("inset")), 0.2);
    EXPECT_EQ(printed.value(QStringLiteral("set_fields")),
        QJsonArray({ QStringLiteral("inset"), QStringLiteral("show_cursor_ring"), QStringLiteral("trim_start") }));

    round();
    EXPECT_DOUBLE_EQ(state->inset(), 0.2);
    // The editor remembers the version it applied by its time, which must match to the millisecond
    // what info printed.
    EXPECT_EQ(state->lastAppliedRemoteUpdatedAt(),
        QDateTime::fromString(printed.value(QStringLiteral("updated_at")).toString(), Qt::ISODateWithMs));
    EXPECT_TRUE(std::any_of(take.toasts.toasts().begin(), take.toasts.toasts().end(),
        [](const auto &toast) { return toast.title == agent::RemoteEditPoller::agentUpdateTitle(); }));

    // The editor's own polish comes back as its echo, not as an agent's change.
    const qsizetype toasts = take.toasts.toasts().size();
    EXPECT_TRUE(ombrix::waitFor(api.requestAudioEnhancement(video, true, QStringLiteral("natural"), -16.0)).ok);
    // The flag has to be set before the round that fetches the new version, or the poller would
    // announce it as an agent's change.
    poller.setSuppressNextRemoteEcho(true);
    round();
    EXPECT_EQ(take.toasts.toasts().size(), toasts);
    EXPECT_DOUBLE_EQ(state->inset(), 0.2);
}

TEST_P(EditClientTest, TheDocumentMergesRemovesAndKeepsItsOwnKeys)
{
    api::RemoteAPIClient &api = client(owner);
    EXPECT_FALSE(ombrix::waitFor(api.fetchVideoEdits(video)));
    // Sends one edit as the owner and waits for the answer. A refused edit throws, so those go
    // through failureOf instead.
    const auto edit = [&](const QJsonObject &params) { return ombrix::waitFor(api.sendEditCommand(video, params)); };

    EXPECT_EQ(
        edit({ { QStringLiteral("inset"), 0.2 },
            { QStringLiteral("crop_rect"), QJsonObject { { "x", 0 }, { "y", 0 }, { "width", 1 }, { "height", 1 } } } }),
        (api::SetEditResult { true, QStringLiteral("set crop_rect, inset") }));
    const QJsonObject first = document(owner, video);
    // A second write merges; a null removes the key and its place in set_fields; the
    // voice polish is kept but never shown; the service's own keys sent back change nothing.
    QJsonObject again = first;
    // Null asks for removal. Leaving a key out would keep its old value, because writes merge.
    again.insert(QStringLiteral("crop_rect"), QJsonValue::Null);
    again.insert(QStringLiteral("zoom_regions"), QJsonArray { QJsonObject { { "start", 1 }, { "end", 2 } } });
    again.insert(QStringLiteral("audio_enhance"), QJsonObject { { "boost", true }, { "preset", "punchy" } });
    // again began as a copy of the fetched document, so it also carries video_id, set_fields and
    // updated_at. None of them is listed, as the service ignores its own keys. inset is listed
    // because its old value was sent again.
    EXPECT_EQ(edit(again).command, QStringLiteral("set audio_enhance, inset, zoom_regions; removed crop_rect"));
    const QJsonObject second = document(owner, video);
    EXPECT_EQ(second.value(QStringLiteral("inset")), 0.2);
    EXPECT_FALSE(second.contains(QStringLiteral("crop_rect")));
    EXPECT_FALSE(second.contains(QStringLiteral("audio_enhance")));
    EXPECT_EQ(second.value(QStringLiteral("set_fields")),
        QJsonArray({ QStringLiteral("inset"), QStringLiteral("zoom_regions") }));
    {
        // The answer leaves audio_enhance out, so the only way to see that it was kept is to look
        // in the store.
        server::store::Connection link = database().connection();
        const auto stored = server::store::EditDocuments(link).access(video, owner.id);
        ASSERT_TRUE(stored && stored->document);
        EXPECT_TRUE(stored->document->params.contains(QStringLiteral("punchy")));
    }

    // Each write is a new version, a millisecond apart at the least.
    QDateTime previous = api::VideoEditsOut::fromJson(second).updateTime().value();
    EXPECT_GT(previous, api::VideoEditsOut::fromJson(first).updateTime().value());
    // The writes follow one another quickly, so several could fall in the same millisecond. Each
    // time must still be later than the last, or a poller that goes by the time could miss a
    // version.
    for (int i = 0; i < 5; ++i) {
        edit({ { QStringLiteral("inset"), 0.1 * i } });
        const QDateTime next = api::VideoEditsOut::fromJson(document(owner, video)).updateTime().value();
        EXPECT_GT(next, previous);
        previous = next;
    }

    // What would not read back in the app is refused whole, and changes nothing.
    const QJsonObject before = document(owner, video);
    struct Case {
        QJsonObject params;
        QString shown;
    };
    // The first case has a misspelt key. The second pairs a bad inset with a valid trim_end, which
    // must not be stored either. In the third set_fields has the wrong type too, but as it is the
    // service's own key it is ignored, and the fault names show_captions.
    const std::vector<Case> refused {
        { { { QStringLiteral("zoom_region"), QJsonArray() } },
            QStringLiteral("API error (400): zoom_region is not a setting of the edit document.") },
        { { { QStringLiteral("inset"), QStringLiteral("wide") }, { QStringLiteral("trim_end"), 3 } },
            QStringLiteral("API error (400): The edit does not fit the document (inset: Expected to decode Double "
                           "but found string instead.)") },
        { { { QStringLiteral("set_fields"), 1 }, { QStringLiteral("show_captions"), 1 } },
            QStringLiteral("API error (400): The edit does not fit the document (show_captions: Expected to decode "
                           "Bool but found number instead.)") },
    };
    for (const Case &c : refused) {
        const auto failure = failureOf(api.sendEditCommand(video, c.params));
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->userMessage(), c.shown);
    }
    // The comparison covers the whole document, updated_at included, so a refused edit must not
    // count as a version.
    EXPECT_EQ(document(owner, video), before);
}

TEST_P(EditClientTest, OnlyTheOwnerAndTheTeamMayAndUnknownVideosAreNone)
{
    // The document must exist first, since the member reads it next.
    ombrix::waitFor(client(owner).sendEditCommand(video, { { QStringLiteral("inset"), 0.2 } }));
    EXPECT_EQ(document(member, video).value(QStringLiteral("inset")), 0.2);
    EXPECT_TRUE(ombrix::waitFor(client(member).sendEditCommand(video, { { QStringLiteral("inset"), 0.3 } })).ok);
    // Both requests are made while the list is built, so the loop only looks at their results.
    for (auto failure : { failureOf(client(outsider).fetchVideoEdits(video)),
             failureOf(client(outsider).sendEditCommand(video, { { QStringLiteral("inset"), 0.4 } })) }) {
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->userMessage(),
            QStringLiteral("API error (403): Only the video's owner and the members of its team may edit it."));
    }
    // The edit is empty, so the 404 can only be about the video.
    const auto unknown = failureOf(client(owner).sendEditCommand(QStringLiteral("no-such-video"), {}));
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->status(), 404);
    EXPECT_EQ(request("GET", QStringLiteral("/videos/no-such-video/edit"), owner.accessToken).status, 404);

    // A video of no team is its owner's alone; an id with reserved characters is one id.
    const QString odd = QStringLiteral("vid/?#% x");
    // A slash, question mark, hash, percent sign and space would each break the path or change its
    // meaning if they were sent unescaped. The video_id that comes back shows the id arrived
    // whole.
    addVideo(odd, outsider.id, std::nullopt);
    EXPECT_TRUE(ombrix::waitFor(client(outsider).sendEditCommand(odd, { { QStringLiteral("trim_start"), 2 } })).ok);
    EXPECT_EQ(document(outsider, odd).value(QStringLiteral("video_id")), odd);
    // The owner of video-1 is a stranger to this video, which has no team to let them in.
    const auto refused = failureOf(client(owner).fetchVideoEdits(odd));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status(), 403);
    // The id without its last character is another id, so it must find nothing rather than the
    // nearest match.
    EXPECT_EQ(
        request("GET",
            QStringLiteral("/videos/") + api::RemoteAPIClient::pathSegment(odd.chopped(1)) + QStringLiteral("/edit"),
            outsider.accessToken)
            .status,
        404);
}

TEST_P(EditClientTest, WritesAtOnceLoseNothingAndTheDocumentIsBounded)
{
    // Writers at once, each setting a key of its own: every key lands, each write is
    // its own version.
    const QStringList keys { QStringLiteral("zoom_regions"), QStringLiteral("mute_regions"), QStringLiteral("clips"),
        QStringLiteral("voice_clips"), QStringLiteral("video_overlays"), QStringLiteral("annotations"),
        QStringLiteral("cursor_interactions"), QStringLiteral("cursor_style_overrides"), QStringLiteral("speed_ramps"),
        QStringLiteral("crop_rect"), QStringLiteral("recording_frame") };
    std::vector<api::RemoteAPIClient *> writers;
    // Owner and member take turns, so the writes come from different sessions as well as at the
    // same time.
    for (int i = 0; i < keys.size(); ++i)
        writers.push_back(&client(i % 2 ? owner : member));
    // A QCoro task starts running when it is created. Collecting all tasks first puts every
    // request under way before the first is awaited; awaiting inside the first loop would send
    // them one by one and test no overlap.
    const auto all = [&]() -> QCoro::Task<int> {
        std::vector<QCoro::Task<api::SetEditResult>> sending;
        for (int i = 0; i < keys.size(); ++i) {
            // Each key gets its own index as its value, so a lost or swapped write shows up in the
            // comparison below.
            QJsonObject params { { keys[i], QJsonArray { i } } };
            sending.push_back(writers[i]->sendEditCommand(video, params));
        }
        int applied = 0;
        for (auto &task : sending)
            applied += (co_await std::move(task)).ok ? 1 : 0;
        co_return applied;
    };
    EXPECT_EQ(ombrix::waitFor(all()), keys.size());
    const QJsonObject merged = document(owner, video);
    QStringList setFields;
    for (const QJsonValue &key : merged.value(QStringLiteral("set_fields")).toArray())
        setFields << key.toString();
    // Both lists are sorted because this check is about which keys are present, not their order.
    setFields.sort();
    QStringList expected = keys;
    expected.sort();
    EXPECT_EQ(setFields, expected);
    for (int i = 0; i < keys.size(); ++i)
        EXPECT_EQ(merged.value(keys[i]), QJsonArray { i }) << keys[i].toStdString();

    // 8 MiB at the most: in one request, and in the document it makes.
    const QString big(5 * 1024 * 1024, QLatin1Char('x'));
    api::RemoteAPIClient &api = client(owner);
    // This replaces the small clips value from above. The text is 5 MiB, which fits the limit of 8
    // on its own.
    EXPECT_TRUE(ombrix::waitFor(api.sendEditCommand(video, { { QStringLiteral("clips"), QJsonArray { big } } })).ok);
    // The request is again about 5 MiB and would pass alone, but merged with the stored clips the
    // document would reach about 10.
    auto tooMuch = failureOf(api.sendEditCommand(video, { { QStringLiteral("annotations"), QJsonArray { big } } }));
    ASSERT_TRUE(tooMuch);
    EXPECT_EQ(
        tooMuch->userMessage(), QStringLiteral("API error (413): The edit document would pass its limit of 8 MiB."));
    // Here the request itself is about 10 MiB, over the limit before any merging.
    tooMuch = failureOf(api.sendEditCommand(video, { { QStringLiteral("clips"), QJsonArray { big, big } } }));
    ASSERT_TRUE(tooMuch);
    EXPECT_EQ(tooMuch->status(), 413);
    // Neither refused write has touched what was stored.
    EXPECT_EQ(document(owner, video).value(QStringLiteral("clips")), QJsonArray { big });
}

// Repeats every test for each engine the fixture offers and puts the engine's name into the test's
// name, so a failure shows which database it came from.
INSTANTIATE_TEST_SUITE_P(Engines, EditClientTest, ::testing::ValuesIn(ombrix::test::allTestEngines()),
    [](const auto &engine) { return ombrix::test::testEngineName(engine.param); });
