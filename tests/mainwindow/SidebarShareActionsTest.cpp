// What the main window tells about the sidebar's exporter, over the account stack
// against local peers, with a recording desktop opener.
#include "mainwindow/SidebarShareActions.h"
#include "account/ConnectionsStore.h"
#include "AccountTestSupport.h"
#include "export/ExportController.h"
#include "platform/DesktopOpener.h"
#include "services/ToastCenter.h"
#include "services/ui/ToastOverlay.h"
#include "TempHome.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace ombrix;
using mainwindow::SidebarShareActions;
using State = exporting::ExportController::State;
using Level = app::ToastCenter::Level;
using test::HostedAPIPeer;
using test::PeerReply;
using test::Stack;

namespace {

// Stands in for the desktop: it keeps the addresses it is given instead of opening them and
// reports success, so a test can compare exactly what would have been opened.
class RecordingOpener final : public platform::DesktopOpener {
public:
    bool openURL(const QUrl &url) override
    {
        opened.append(url);
        return true;
    }
    void revealFile(const QString &) override { }
    QList<QUrl> opened;
};

// The account stack plus what the share actions work with. The order of members matters: the clock
// comes before the toasts and the exporter that are built on it, and `actions` comes last, so it
// is destroyed first, while the objects it was given pointers to still exist.
struct Sidebar : Stack {
    VirtualClock toastClock;
    app::ToastCenter toasts { toastClock };
    exporting::ExportController exporter { toastClock };
    RecordingOpener opener;
    std::unique_ptr<SidebarShareActions> actions;

    Sidebar()
    {
        // `backend` belongs to the Stack base, which is fully constructed before this body runs.
        actions = std::make_unique<SidebarShareActions>(
            SidebarShareActions::Environment { &exporter, backend.get(), &toasts, &opener });
    }
    void signIn(QJsonArray connections)
    {
        // The route has to be in place before bootstrap, since that is when the connections are
        // fetched; a later route would leave the account looking unconnected.
        hosted.route("GET", QStringLiteral("/me/connections"), PeerReply::json(200, connections));
        storeSession(QStringLiteral("ada@example.com"), 3600);
        ombrix::waitFor(backend->bootstrap());
    }
    // Needs at least one toast. The reference points into the live list, so it should not be kept
    // across a call that may add or remove toasts.
    const app::ToastCenter::Toast &last() const { return toasts.toasts().last(); }
    QStringList titles() const
    {
        QStringList out;
        for (const auto &t : toasts.toasts())
            out << t.title;
        return out;
    }
    // Looks only at the newest toast; actions on older toasts do not count.
    QStringList actionLabels() const
    {
        QStringList out;
        for (const auto &a : last().actions)
            out << a.label;
        return out;
    }
    // Presses an action on the newest toast by its label, then runs the event loop once so that
    // queued work gets its turn. An unknown label fails the test instead of passing unnoticed.
    void perform(const QString &label)
    {
        for (const auto &a : last().actions) {
            if (a.label == label) {
                a.perform();
                QCoreApplication::processEvents();
                // Leaves the loop at once, because the action may have posted a toast and changed
                // the list being walked.
                return;
            }
        }
        ADD_FAILURE() << "no action " << label.toStdString();
    }
    // Counts requests that reached the local peer, so zero proves that nothing was sent, not
    // merely that no toast appeared.
    int posts() const { return hosted.requestCount("POST", QStringLiteral("/share/twitter/video")); }
};

// Builds a connected X account from the peer's sample. With std::nullopt the name field is removed
// altogether, which is how an account without a user name is played.
QJsonObject xAccount(std::optional<QString> username)
{
    QJsonObject c = HostedAPIPeer::sampleConnection(QStringLiteral("twitter"));
    if (username)
        c.insert(QStringLiteral("provider_username"), *username);
    else
        c.remove(QStringLiteral("provider_username"));
    return c;
}

} // namespace

TEST(SidebarShareActions, EachExporterStateGivesItsToast)
{
    Sidebar s;
    s.signIn({});
    // An idle exporter has nothing to report, so the list stays empty. This has to come first,
    // while no other state has added a toast.
    s.actions->handleExportStateChange(State::idle());
    EXPECT_TRUE(s.toasts.toasts().isEmpty());

    // The text carried by the exporting state becomes the title, while the detail is a fixed text
    // from the class.
    s.actions->handleExportStateChange(State::exporting(QStringLiteral("Exporting MP4")));
    EXPECT_EQ(s.last().title, QStringLiteral("Exporting MP4"));
    EXPECT_EQ(s.last().level, Level::info);
    EXPECT_EQ(s.last().detail, SidebarShareActions::exportingDetail());

    s.actions->handleExportStateChange(State::done(QUrl::fromLocalFile(QStringLiteral("/tmp/a.mp4"))));
    EXPECT_EQ(s.last().title, QStringLiteral("Edited video ready"));
    // What the send did: nothing is copied, the file goes to the mail program.
    EXPECT_EQ(s.last().detail, QStringLiteral("Attached to a new email; without a mail program, shown in its folder."));
    EXPECT_FALSE(s.last().detail.value_or(QString()).contains(QStringLiteral("clipboard"), Qt::CaseInsensitive));
    EXPECT_FALSE(SidebarShareActions::exportingDetail().contains(QStringLiteral("copying")));

    // Whether "Sign in" is offered depends on the wording of the message. The odd capitals in "Not
    // Signed In" check that case is ignored, and a failure to reach the share service offers it
    // too, while a full disk does not.
    struct Failure {
        const char *message;
        bool offersSignIn;
    };
    for (const Failure &f : { Failure { "You are Not Signed In.", true },
             Failure { "Couldn't reach the share service", true }, Failure { "The disk is full", false } }) {
        // Set again on each pass, because a failed export must clear it; otherwise a later,
        // unrelated share would be posted to X.
        s.actions->setPendingPostToX(true);
        s.actions->handleExportStateChange(State::failed(QString::fromUtf8(f.message)));
        EXPECT_FALSE(s.actions->pendingPostToX());
        EXPECT_EQ(s.last().title, QStringLiteral("Export failed"));
        EXPECT_EQ(s.last().level, Level::error);
        // The exporter's message is shown unchanged, even when it decides which action is offered.
        EXPECT_EQ(s.last().detail, QString::fromUtf8(f.message));
        EXPECT_EQ(s.actionLabels(), f.offersSignIn ? QStringList { QStringLiteral("Sign in") } : QStringList {})
            << f.message;
    }
}

TEST(SidebarShareActions, AShareOffersOpenOrTweetAndOpensOnlyWebAddresses)
{
    {
        // Each block has its own Sidebar, so the second starts with no toasts, no opened addresses
        // and a different account.
        Sidebar s;
        s.signIn({});
        // All three links get the same toast and the same Open button; the check happens on
        // pressing it. Three presses therefore leave a single entry in the opener, the https one.
        for (const char *link : { "file:///etc/passwd", "javascript:alert(1)", "https://share.example/v/abc" }) {
            s.actions->handleExportStateChange(State::shared(QUrl(QString::fromUtf8(link))));
            EXPECT_EQ(s.last().title, QStringLiteral("Share link copied"));
            EXPECT_EQ(s.last().detail, QString::fromUtf8(link));
            EXPECT_EQ(s.actionLabels(), QStringList { QStringLiteral("Open") });
            s.perform(QStringLiteral("Open"));
        }
        EXPECT_EQ(s.opener.opened, (QList<QUrl> { QUrl(QStringLiteral("https://share.example/v/abc")) }));
    }
    {
        Sidebar s;
        s.signIn({ xAccount(QStringLiteral("ada")) });
        ASSERT_TRUE(s.backend->connections().isTwitterConnected());
        s.actions->handleExportStateChange(State::shared(QUrl(QStringLiteral("https://share.example/v/abc"))));
        // With a connected X account, Tweet takes the place of Open.
        EXPECT_EQ(s.actionLabels(), QStringList { QStringLiteral("Tweet") });
        // No token yet: Tweet does nothing.
        s.perform(QStringLiteral("Tweet"));
        EXPECT_EQ(s.posts(), 0);
        // The post is identified by the token in the exporter's last hosted share, not by the link
        // in the toast, so the same link can be posted once the token is there.
        s.exporter.lastHostedShare.token = QStringLiteral("share-tok");
        s.actions->handleExportStateChange(State::shared(QUrl(QStringLiteral("https://share.example/v/abc"))));
        s.perform(QStringLiteral("Tweet"));
        // The request runs asynchronously, so the test waits for the outcome toast before it
        // counts posts or reads the body.
        ASSERT_TRUE(test::waitUntil([&] { return s.titles().contains(QStringLiteral("Posted to X")); }));
        EXPECT_EQ(s.posts(), 1);
        const QJsonObject body
            = QJsonDocument::fromJson(s.hosted.requests("POST", QStringLiteral("/share/twitter/video")).last().body)
                  .object();
        EXPECT_EQ(body.value(QStringLiteral("share_token")).toString(), QStringLiteral("share-tok"));
        // The name comes from the connection's provider_username, with the @ added.
        EXPECT_EQ(s.last().detail, QStringLiteral("Posted as @ada"));
        EXPECT_EQ(s.actionLabels(), QStringList { QStringLiteral("View") });
        s.perform(QStringLiteral("View"));
        EXPECT_EQ(s.opener.opened, (QList<QUrl> { QUrl(QStringLiteral("https://x.example/ada/status/1")) }));
    }
}

TEST(SidebarShareActions, APendingPostGoesToXAndReportsItsOutcome)
{
    Sidebar s;
    // No user name here and an empty address in the reply below, so the success toast must do
    // without both its detail and its View action.
    s.signIn({ xAccount(std::nullopt) });
    s.exporter.lastHostedShare.token = QStringLiteral("share-tok");
    s.actions->setPendingPostToX(true);
    // Set before the share is handled, because a pending post starts from inside that call.
    s.hosted.route("POST", QStringLiteral("/share/twitter/video"),
        PeerReply::json(200, QJsonObject { { "tweet_id", "1" }, { "url", "" }, { "text", "" } }));
    s.actions->handleExportStateChange(State::shared(QUrl(QStringLiteral("https://share.example/v/abc"))));
    // The flag is used up as soon as the post starts, not when it succeeds, so a second share
    // cannot start the same post again.
    EXPECT_FALSE(s.actions->pendingPostToX());
    // The upload toast replaces the usual "Share link copied" one; comparing the whole list proves
    // that only one toast was added.
    EXPECT_EQ(s.titles(), QStringList { QStringLiteral("Uploading to X") });
    EXPECT_EQ(s.last().detail, SidebarShareActions::uploadingDetail());
    ASSERT_TRUE(test::waitUntil([&] { return s.titles().contains(QStringLiteral("Posted to X")); }));
    EXPECT_FALSE(s.titles().contains(QStringLiteral("Share link copied")));
    EXPECT_EQ(s.last().detail, std::nullopt) << "an account without a user name";
    EXPECT_TRUE(s.last().actions.isEmpty()) << "no address to view";

    // Without a token the flag waits for the next share.
    s.exporter.lastHostedShare.token.reset();
    s.actions->setPendingPostToX(true);
    s.actions->handleExportStateChange(State::shared(QUrl(QStringLiteral("https://share.example/v/abd"))));
    EXPECT_TRUE(s.actions->pendingPostToX());
    // The user still gets the ordinary share toast, so a missing token does not hide the link.
    EXPECT_EQ(s.last().title, QStringLiteral("Share link copied"));

    // Signed out: the post fails with the sign-in wording and offers "Sign in".
    ombrix::waitFor(s.backend->resetSessionLocally());
    // Called directly, without an exporter state. The failure must arrive as a toast and not as an
    // exception, which waitFor would pass on and so fail the test.
    ombrix::waitFor(s.actions->pushShareToX(QStringLiteral("share-tok")));
    EXPECT_EQ(s.last().title, QStringLiteral("Tweet failed"));
    EXPECT_EQ(s.last().level, Level::error);
    EXPECT_EQ(s.last().detail, QStringLiteral("Couldn't reach post right now. Try again."));
    EXPECT_EQ(s.actionLabels(), QStringList { QStringLiteral("Sign in") });
}

TEST(UiSidebarShareActions, TheToastsShowTheirActions)
{
    Sidebar s;
    s.signIn({ xAccount(QStringLiteral("ada")) });
    QWidget window;
    window.resize(900, 560);
    // The window owns the overlay and is declared after `s`, so the overlay is gone before the
    // toast center it reads from.
    new app::ToastOverlay(s.toasts, &window);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    // Three toasts with one action each are stacked: the failure gives "Sign in", the share gives
    // "Tweet" and the finished post gives "View". The loop below expects all three at the same
    // time.
    s.actions->handleExportStateChange(State::failed(QStringLiteral("You are not signed in.")));
    s.actions->handleExportStateChange(State::shared(QUrl(QStringLiteral("https://share.example/v/abc"))));
    s.exporter.lastHostedShare.token = QStringLiteral("share-tok");
    ombrix::waitFor(s.actions->pushShareToX(QStringLiteral("share-tok")));
    ASSERT_EQ(s.titles().last(), QStringLiteral("Posted to X"));
    // Lets pending events run, so that the widgets for the newest toast are in place before they
    // are searched.
    QCoreApplication::processEvents();
    QStringList buttons;
    // Hidden buttons are left out, since the test is about what a user can press.
    for (const QPushButton *b : window.findChildren<QPushButton *>())
        if (b->isVisible())
            buttons << b->text();
    for (const char *label : { "Sign in", "Tweet", "View" })
        EXPECT_TRUE(buttons.contains(QString::fromUtf8(label))) << label;
    QTest::qWait(400); // let the slide-in finish
    test::saveScreenshot(&window, QStringLiteral("sidebar-share-toasts"));
}
