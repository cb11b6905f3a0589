// The menu model's one-at-a-time refresh and its default source, and the command
// router's delivery rules.
#include "recording/RecordingMenuModel.h"
#include "foundation/Error.h"
#include "foundation/UserDefaults.h"
#include "recording/RecordingCommandRouter.h"

#include <QCoreApplication>
#include <QCoroSignal>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace ombrix;
using namespace ombrix::recording;

namespace {

// Checks how the menu model refreshes and picks a default source, and how the command router
// delivers requests. Gate gives the model a load that waits for a signal, so a test can hold a
// refresh in flight, count loads, then open the gate and call spin to let the result arrive. The
// router tests need no gate: they subscribe with a QObject as context and tell apart what arrives
// at once from what arrives only after spin.
void spin()
{
    // Several passes, because a handler may queue further work that a single pass need not reach.
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

// A load that finishes when the test says so.
class Gate : public QObject {
    Q_OBJECT
public:
    // Raised before the wait, so it counts loads begun, not loads finished.
    int loads = 0;
    // Read only after the gate opens, so it may be set while a load is waiting. It stays in force
    // for later loads until reset.
    std::optional<QString> failWith;
    SourceCatalog::Snapshot next;
    // Wakes only a load that is already waiting; a signal sent before the wait begins is lost.
    void open() { Q_EMIT opened(); }
    // The captured pointer lives in the lambda, not in the coroutine's frame, so both the stored
    // Loader and the Gate must outlive a load that is still waiting.
    RecordingMenuModel::Loader loader()
    {
        return [this]() -> QCoro::Task<SourceCatalog::Snapshot> {
            ++loads;
            co_await qCoro(this, &Gate::opened);
            if (failWith)
                throw Error(*failWith);
            co_return next;
        };
    }
Q_SIGNALS:
    void opened();
};

DisplaySource display(quint32 id)
{
    DisplaySource d;
    d.id = id;
    d.name = QStringLiteral("Display %1").arg(id);
    return d;
}

WindowSource window(quint32 id)
{
    WindowSource w;
    w.id = id;
    w.title = QStringLiteral("Window %1").arg(id);
    return w;
}

// The display id is fixed at 1 and becomes part of the source id: pid 500 gives "app:500:1".
ApplicationSource application(qint32 pid)
{
    ApplicationSource a;
    a.id = pid;
    a.name = QStringLiteral("App %1").arg(pid);
    a.displayID = 1;
    return a;
}

} // namespace

TEST(RecordingMenuModel, TwoRefreshesMakeOneLoadAndAFailureKeepsTheSnapshot)
{
    QTemporaryDir dir;
    // A settings file of its own, so no source id saved elsewhere can affect the default.
    UserDefaults defaults(dir.filePath(QStringLiteral("Ombrix.conf")));
    Gate gate;
    gate.next.displays = { display(1) };
    RecordingMenuModel model(gate.loader(), &defaults);
    EXPECT_FALSE(model.defaultSource().has_value());

    // The load runs up to its wait inside this call, which is why loads can be checked without
    // spinning and why open() below finds a waiter. The second call arrives while the first is in
    // flight and starts nothing.
    model.startRefresh();
    model.startRefresh();
    EXPECT_EQ(gate.loads, 1);
    EXPECT_TRUE(model.isLoading());
    gate.open();
    spin();
    EXPECT_FALSE(model.isLoading());
    ASSERT_TRUE(model.snapshot().has_value());
    EXPECT_EQ(model.snapshot()->displays.size(), 1);

    // A failure stores the message, keeps the earlier snapshot and ends the loading state, so
    // another refresh can start.
    gate.failWith = QStringLiteral("The X display is not reachable.");
    model.startRefresh();
    gate.open();
    spin();
    EXPECT_EQ(gate.loads, 2);
    EXPECT_EQ(model.errorMessage(), QStringLiteral("The X display is not reachable."));
    ASSERT_TRUE(model.snapshot().has_value());
    EXPECT_EQ(model.snapshot()->displays.size(), 1);
    EXPECT_FALSE(model.isLoading());

    gate.failWith.reset();
    gate.next.displays = { display(1), display(2) };
    // Success clears the old message as well as replacing the snapshot.
    model.startRefresh();
    gate.open();
    spin();
    EXPECT_FALSE(model.errorMessage().has_value());
    EXPECT_EQ(model.snapshot()->displays.size(), 2);
}

TEST(RecordingMenuModel, DefaultSourceByKindAndSavedID)
{
    SourceCatalog::Snapshot full;
    full.displays = { display(1), display(2) };
    full.windows = { window(10), window(11) };
    full.applications = { application(500) };
    // Has no display to fall back on, so it shows where the search ends with no source at all.
    SourceCatalog::Snapshot windowsOnly;
    windowsOnly.windows = { window(10) };
    windowsOnly.applications = { application(500) };
    SourceCatalog::Snapshot displaysOnly;
    displaysOnly.displays = { display(3) };

    using K = RecordingSourceKind;
    // Without a kind, the saved id wins if the snapshot still has it, otherwise the first display
    // is taken. With a kind, the saved id is ignored and the first source of that kind is taken,
    // then the first display. Imported has no live source and goes straight to the display. So
    // displaysOnly asked for a window gives "display:3", while windowsOnly with nothing saved
    // gives none, although it holds a window.
    const struct {
        const SourceCatalog::Snapshot *snapshot;
        const char *saved;
        std::optional<K> kind;
        const char *expected; // the source id, "" for none
    } rows[] = {
        { &full, "", std::nullopt, "display:1" },
        { &full, "display:2", std::nullopt, "display:2" },
        { &full, "window:11", std::nullopt, "window:11" },
        { &full, "display:9", std::nullopt, "display:1" }, // disconnected
        { &windowsOnly, "", std::nullopt, "" },
        { &full, "window:11", K::display, "display:1" }, // the saved id counts only without a kind
        { &full, "", K::window, "window:10" },
        { &displaysOnly, "", K::window, "display:3" },
        { &full, "", K::application, "app:500:1" },
        { &displaysOnly, "", K::application, "display:3" },
        { &full, "", K::imported, "display:1" },
        { &windowsOnly, "", K::imported, "" },
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(std::string(row.saved) + " / " + (row.kind ? rawValue(*row.kind).toStdString() : "none"));
        const auto source = RecordingMenuModel::defaultSource(*row.snapshot, QString::fromUtf8(row.saved), row.kind);
        // No source becomes an empty string, which matches the "" in the table.
        EXPECT_EQ(source ? source->id() : QString(), QString::fromUtf8(row.expected));
    }
}

TEST(RecordingCommandRouter, HeldRequestIsReplayedOnSubscribeAndEveryWriteIsDelivered)
{
    RecordingCommandRouter router;
    // Written while no one observes (the main window is closed).
    router.requestNewRecording(RecordingSourceKind::window);
    // Copied now, so the later delivery can be compared with the request as it was first stored.
    const auto held = *router.newRecordingRequest();

    QList<NewRecordingCommandRequest> got;
    QObject window;
    router.observeNewRecordingRequests(&window, [&](const NewRecordingCommandRequest &r) { got << r; });
    EXPECT_TRUE(got.isEmpty()) << "delivered on the next turn, not inside the subscription";
    spin();
    ASSERT_EQ(got.size(), 1);
    EXPECT_EQ(got[0], held);

    // Same kind twice: two deliveries, told apart by their ids.
    router.requestNewRecording();
    // Once subscribed, delivery happens inside the call: no spin is needed before the count
    // reaches 3, one replay plus two new requests.
    router.requestNewRecording();
    ASSERT_EQ(got.size(), 3);
    EXPECT_NE(got[1].id, got[2].id);
    EXPECT_FALSE(got[2].kind.has_value());
}

TEST(RecordingCommandRouter, AHandledRequestIsNotReplayedToRebuiltContent)
{
    RecordingCommandRouter router;
    int deliveries = 0;
    {
        // The subscription lasts as long as its context object, so leaving this scope ends it.
        QObject content;
        router.observeNewRecordingRequests(&content, [&](const NewRecordingCommandRequest &) { ++deliveries; });
        router.requestNewRecording();
        EXPECT_EQ(deliveries, 1);
    }
    // The window closed and opened again: its content observes anew.
    QObject rebuilt;
    router.observeNewRecordingRequests(&rebuilt, [&](const NewRecordingCommandRequest &) { ++deliveries; });
    spin();
    EXPECT_EQ(deliveries, 1);
    // Raises the count by one, from 1 to 2. If the first observer had survived its content, it
    // would be 3.
    router.requestNewRecording();
    EXPECT_EQ(deliveries, 2);
}

TEST(RecordingCommandRouter, SettingsStreamSkipsTheCreationValue)
{
    RecordingCommandRouter router;
    QList<QUuid> got;
    QObject window;
    router.observeSettingsRequests(&window, [&](const QUuid &id) { got << id; });
    // Gives a queued replay the chance to show up, so the empty list proves there was none. The
    // settings id exists from construction, but only changes to it are reported.
    spin();
    EXPECT_TRUE(got.isEmpty());
    router.requestSettings();
    ASSERT_EQ(got.size(), 1);
    EXPECT_EQ(got[0], router.settingsRequestID());

    // No new-recording request was ever made: nothing is replayed.
    int requests = 0;
    router.observeNewRecordingRequests(&window, [&](const NewRecordingCommandRequest &) { ++requests; });
    spin();
    EXPECT_EQ(requests, 0);
}

#include "RecordingMenuModelTest.moc"
