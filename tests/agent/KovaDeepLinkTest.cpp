/*
 * Feeds URLs to a deep-link router on a virtual clock and checks which requests end up pending,
 * who is named as their origin and which sign-in bypass flags are raised. Requests stay pending in
 * the router until they are consumed, replaced or cleared, so the order of URLs inside a test
 * matters. Consuming a request and ending its bypass are separate steps, and the tests pin down
 * what each leaves behind. Requests are compared as whole values, so a field that a URL leaves out
 * must be empty too.
 */
#include "agent/KovaDeepLink.h"
#include "foundation/Clock.h"
#include "platform/BundleInfo.h"

#include <gtest/gtest.h>
#include <QSignalSpy>

#include "TempHome.h"

using namespace ombrix;
using namespace std::chrono_literals;
using agent::KovaDeepLink;
using agent::RequestOrigin;
using recording::RecordingSourceKind;

namespace {

// The tool's origin carries a working folder and the outside origin carries none. Expected
// requests name one of the two, which shows that the caller given to the router reaches the
// request unchanged.
const RequestOrigin kTool = RequestOrigin::tool(QStringLiteral("/home/me/project"));
const RequestOrigin kOutside = RequestOrigin::outside();

// A router on a virtual clock, in a home of its own, with a known hosted API.
class DeepLinkRouter : public ::testing::Test {
protected:
    // The clock stands still unless a test advances it, so opening the same URL twice in a row
    // would be dropped as a repeat. The tests therefore vary the URL or move the clock between two
    // openings.
    void open(const char *url, const RequestOrigin &origin = kTool)
    {
        router.handle(QUrl(QString::fromUtf8(url)), origin);
    }

    test::TempHome home;
    // Members are built in the order they are declared, so the configured API is in place before
    // the router is built and stays until after the router is gone. Later tests compare the "api"
    // item with this address.
    platform::BundleInfo::ScopedOverride plist {
        { { QStringLiteral("OmbrixAPIBaseURL"), QStringLiteral("https://api.example.com/v1") } }
    };
    VirtualClock clock;
    // Declared after the clock it points to, so that the clock outlives it.
    KovaDeepLink router { &clock };
};

} // namespace

TEST_F(DeepLinkRouter, AcceptsTheChannelsSchemesInAnyCaseAndDropsARepeatWithinTwoSeconds)
{
    open("kova://permissions?step=one");
    EXPECT_EQ(router.pendingPermissionSetupStep(), QStringLiteral("one")) << "the legacy scheme";
    open("OMBRIX://PERMISSIONS?step=two");
    EXPECT_EQ(router.pendingPermissionSetupStep(), QStringLiteral("two")) << "scheme and host in capitals";

    // A file, a web address with a matching query, and a scheme that only begins like the accepted
    // one. The step and the last handled URL must both still be those of the capital-letter URL
    // above.
    for (const char *other :
        { "file:///tmp/x.mp4", "https://example.org/permissions?step=x", "ombrixx://permissions" }) {
        open(other);
        EXPECT_EQ(router.pendingPermissionSetupStep(), QStringLiteral("two")) << other;
        EXPECT_EQ(router.lastHandledURL(), QStringLiteral("ombrix://permissions?step=two"))
            << other << ": a refused scheme leaves even the repeat filter alone";
    }

    router.clearPendingRequests();
    // Takes a point in time rather than a step, and advances by the difference, so the times
    // passed in must not go backwards. Pending requests are cleared before the URL is opened, so
    // the result tells whether this URL alone made a request. Clearing does not reset the repeat
    // filter, or the repeats below would be accepted.
    const auto stepAt = [&](std::chrono::milliseconds at, const char *url) {
        clock.advance(at - std::chrono::milliseconds(clock.nowMs()));
        router.clearPendingRequests();
        open(url);
        return router.pendingPermissionSetupRequestID().has_value();
    };
    // The window runs from the last accepted copy, and a dropped one does not extend it. The
    // reordered URL is accepted at 11.6 s and its copy at 13.5 s is dropped after 1.9 s. At 13.6 s
    // exactly 2.0 s have passed and it is accepted again; counted from the dropped copy it would
    // have been only 0.1 s. The copy at 14.0 s comes after 0.4 s and is dropped.
    EXPECT_TRUE(stepAt(10000ms, "ombrix://permissions?step=a&x=1"));
    EXPECT_FALSE(stepAt(11500ms, "ombrix://permissions?step=a&x=1")) << "a repeat 1.5 s later";
    EXPECT_TRUE(stepAt(11600ms, "ombrix://permissions?x=1&step=a")) << "its items in another order are another URL";
    EXPECT_FALSE(stepAt(13500ms, "ombrix://permissions?x=1&step=a"));
    EXPECT_TRUE(stepAt(13600ms, "ombrix://permissions?x=1&step=a")) << "exactly 2.0 s after the first copy";
    EXPECT_FALSE(stepAt(14000ms, "ombrix://permissions?x=1&step=a"));
    EXPECT_TRUE(stepAt(16100ms, "ombrix://permissions?x=1&step=a")) << "2.5 s later";

    // A host that names no action still counts for the repeat filter.
    open("ombrix://settings");
    EXPECT_EQ(router.lastHandledURL(), QStringLiteral("ombrix://settings"));
}

TEST_F(DeepLinkRouter, RecordRequestsCarryTheirSessionOriginAndReplyShare)
{
    // The return address is percent-encoded so that its own colon and slashes stay inside one
    // query item. The session is expected twice, in the request and in its reply target.
    open("ombrix://record?return=http%3A%2F%2F127.0.0.1%3A9%2Fcb&session=s1");
    ASSERT_TRUE(router.pendingRequest());
    EXPECT_EQ(router.pendingRequest()->sessionID, QStringLiteral("s1"));
    ASSERT_TRUE(router.pendingRequest()->reply);
    EXPECT_EQ(router.pendingRequest()->reply->returnURL(), QUrl(QStringLiteral("http://127.0.0.1:9/cb")));
    EXPECT_EQ(router.pendingRequest()->reply->sessionID(), QStringLiteral("s1"));
    // With the first request gone, the next assertion proves that the bare URL made one of its
    // own.
    router.consumeRecordRequest();

    open("ombrix://record", kOutside);
    ASSERT_TRUE(router.pendingRequest());
    EXPECT_EQ(*router.pendingRequest(), (KovaDeepLink::RecordRequest { .origin = kOutside }))
        << "no query: every field nil, and no return URL of an earlier request";

    // The source matches in any case. An "api" that is no URL leaves the base empty without losing
    // the rest of the request, and the same holds for the return address.
    open("ombrix://record?source=Window&reply=share-1&api=not%20a%20url&return=%20bad");
    EXPECT_EQ(*router.pendingRequest(),
        (KovaDeepLink::RecordRequest {
            RecordingSourceKind::window, std::nullopt, QStringLiteral("share-1"), std::nullopt, kTool }))
        << "an unparsable return is ignored";

    // Only the API address differs from the configured one here, while the next URL names the
    // configured origin and keeps its base.
    open("ombrix://record?reply=share-2&api=https%3A%2F%2Fevil.example%2Fv1");
    EXPECT_EQ(router.pendingReplyShareAPIBaseURL(), std::nullopt) << "an API of another origin counts as no URL";
    open("ombrix://record?reply=share-3&api=https%3A%2F%2Fapi.example.com%2Fv1");
    EXPECT_EQ(router.pendingRequest()->replyAPIBaseURL, QUrl(QStringLiteral("https://api.example.com/v1")));

    // The reply share lives on until the request is consumed.
    open("ombrix://record?source=display");
    // This URL names no reply share, so share-3 comes from the request before it, which was never
    // consumed.
    EXPECT_EQ(router.pendingRequest()->replyShareID, QStringLiteral("share-3"));
    // Consuming takes the reply share along with the request, so neither can leak into a later
    // recording. A second call finds nothing.
    EXPECT_TRUE(router.consumeRecordRequest());
    EXPECT_FALSE(router.pendingRequest());
    EXPECT_FALSE(router.pendingReplyShareID());
    EXPECT_FALSE(router.consumeRecordRequest());
}

TEST_F(DeepLinkRouter, AnAppendReplacesTheReplyShareAndBypassesSignInOnlyForTheTool)
{
    // Both "reply" and "append" are given, and the append wins: the reply share is not kept beside
    // it.
    open("ombrix://record?reply=share-1&append=share-9&api=https%3A%2F%2Fapi.example.com%2Fv1&session=s2");
    EXPECT_FALSE(router.pendingRequest()) << "an append publishes no record request";
    EXPECT_FALSE(router.pendingReplyShareID());
    EXPECT_EQ(router.pendingAppendShareID(), QStringLiteral("share-9"));
    EXPECT_TRUE(router.shareEditingBypassesAuth());

    // A second append of the same caller without "api" keeps the base; the end of the
    // append ends the bypass.
    open("ombrix://record?append=share-10");
    // The URL before this names no API, so the base expected below can only come from the append
    // of share-9.
    const auto append = router.consumeAppendShareRequest();
    ASSERT_TRUE(append);
    EXPECT_EQ(*append,
        (KovaDeepLink::AppendShareRequest {
            QStringLiteral("share-10"), QUrl(QStringLiteral("https://api.example.com/v1")), kTool }));
    EXPECT_FALSE(router.consumeAppendShareRequest());
    EXPECT_TRUE(router.shareEditingBypassesAuth()) << "until the append ends";
    router.endShareEditingBypass();
    EXPECT_FALSE(router.shareEditingBypassesAuth());

    // The parameters are good enough to raise the bypass for the tool, so the origin alone keeps
    // it down here. The append itself is still published, with the outside origin on it.
    open("ombrix://record?append=share-11&api=https%3A%2F%2Fapi.example.com%2Fv1", kOutside);
    EXPECT_EQ(router.pendingAppendShareID(), QStringLiteral("share-11"));
    EXPECT_EQ(router.pendingAppendShareOrigin(), kOutside);
    EXPECT_FALSE(router.shareEditingBypassesAuth()) << "an outside caller gets no way past the sign-in";
}

TEST_F(DeepLinkRouter, InvitationsAndOAuthCallbacks)
{
    // The rows fix how an invitation is read. Doubled and trailing slashes in the path do not
    // matter, nor does the case of "invite", but the item name "token" must match exactly. An
    // empty email is kept as an empty string, which differs from no email, while an empty token
    // makes no invitation.
    const struct {
        const char *url;
        std::optional<KovaDeepLink::TeamInvitation> expected;
    } invitations[] = {
        { "ombrix://invite?token=t1", KovaDeepLink::TeamInvitation { QStringLiteral("t1"), std::nullopt, kTool } },
        { "ombrix://team//invite/?token=t2&email=",
            KovaDeepLink::TeamInvitation { QStringLiteral("t2"), QString(), kTool } },
        { "ombrix://team/Invite?token=t3&email=a%40b.c",
            KovaDeepLink::TeamInvitation { QStringLiteral("t3"), QStringLiteral("a@b.c"), kTool } },
        { "ombrix://team?token=t4", std::nullopt },
        { "ombrix://team/join?token=t5", std::nullopt },
        { "ombrix://invite?token=", std::nullopt },
        { "ombrix://invite?Token=t6", std::nullopt },
    };
    // Each result is consumed, so a refused URL cannot pass or fail on the invitation of the row
    // before it.
    for (const auto &c : invitations) {
        open(c.url);
        EXPECT_EQ(router.consumeTeamInvitation(), c.expected) << c.url;
    }

    // No status is given, and "ok" is filled in.
    open("ombrix://oauth-callback?provider=x&state=abc", kOutside);
    EXPECT_EQ(router.pendingOAuthCallback(),
        (KovaDeepLink::OAuthCallback { QStringLiteral("x"), QStringLiteral("ok"), QStringLiteral("abc"), kOutside }));
    open("ombrix://oauth-callback?status=denied");
    EXPECT_EQ(router.pendingOAuthCallback()->provider, QStringLiteral("x")) << "without a provider nothing changes";
    // A new callback replaces the old one whole: the state "abc" is not carried over. Provider and
    // status keep their capitals, unlike the step of a permission setup.
    open("ombrix://oauth-callback?provider=X&status=Denied");
    EXPECT_EQ(router.pendingOAuthCallback(),
        (KovaDeepLink::OAuthCallback { QStringLiteral("X"), QStringLiteral("Denied"), std::nullopt, kTool }));

    // Clearing drops other pending requests but must spare these two, which have to outlast a
    // change of session.
    open("ombrix://invite?token=t7");
    router.clearPendingRequests();
    EXPECT_TRUE(router.pendingOAuthCallback()) << "a sign-out leaves the callback";
    EXPECT_TRUE(router.pendingTeamInvitation()) << "and the invitation";
    EXPECT_TRUE(router.consumeOAuthCallback());
    EXPECT_FALSE(router.consumeOAuthCallback());
}

TEST_F(DeepLinkRouter, AgentRecordingsReadEveryFieldAndOnlyTheToolBypassesSignIn)
{
    // Item names come in several spellings, such as app_name beside appBundleID. When window_id=12
    // and windowID=13 are both present, 12 is taken. The literals are joined before the URL is
    // parsed, so an escape split between two of them, such as "%" and "2F", is whole again.
    open("ombrix://agent-record?source=app&target=Editor&app_name=Ed&appBundleID=org.ed&window_title=Doc"
         "&window_id=12&windowID=13&displayId=2&scenario=demo&duration=0.25&title=T&prompt=P"
         "&voiceover=file%3A%2F%2F%2Ftmp%2Fv.mp3&script=file%3A%2F%2F%2Ftmp%2Fs.txt&action_plan=file%3A%2F%2F%2Ftmp%"
         "2Fp.json"
         "&control_mode=virtual&system_audio=YES&crop_rect=0.1,0.2,0.5,0.5&session=s9&return=http%3A%2F%2F127.0.0.1%"
         "3A9%2F");
    ASSERT_TRUE(router.pendingAgentRecordingRequest());
    // Starts from the defaults and sets what the URL names, so a field the router fills without
    // being asked makes the comparison fail.
    KovaDeepLink::AgentRecordingRequest expected;
    expected.preferredKind = RecordingSourceKind::application;
    expected.target = QStringLiteral("Editor");
    expected.appName = QStringLiteral("Ed");
    expected.appBundleID = QStringLiteral("org.ed");
    expected.windowTitle = QStringLiteral("Doc");
    expected.windowID = 12;
    expected.displayID = 2;
    expected.scenario = QStringLiteral("demo");
    // The URL asks for 0.25 seconds, which is raised to the lower bound of 1.
    expected.duration = 1;
    expected.title = QStringLiteral("T");
    expected.prompt = QStringLiteral("P");
    expected.voiceoverURL = QUrl(QStringLiteral("file:///tmp/v.mp3"));
    expected.scriptURL = QUrl(QStringLiteral("file:///tmp/s.txt"));
    expected.actionPlanURL = QUrl(QStringLiteral("file:///tmp/p.json"));
    expected.controlMode = QStringLiteral("virtual");
    expected.includeSystemAudio = true;
    expected.cropRect = QRectF(0.1, 0.2, 0.5, 0.5);
    expected.sessionID = QStringLiteral("s9");
    expected.origin = kTool;
    expected.reply = KovaDeepLink::ReplyTarget(QUrl(QStringLiteral("http://127.0.0.1:9/")), QStringLiteral("s9"));
    EXPECT_EQ(*router.pendingAgentRecordingRequest(), expected);
    EXPECT_TRUE(router.agentRecordingBypassesAuth());

    EXPECT_TRUE(router.consumeAgentRecordingRequest());
    EXPECT_TRUE(router.agentRecordingBypassesAuth()) << "consuming leaves the flag for the run's reply";
    // Attached after the first agent URL, so it counts only the announcement of the next one.
    QSignalSpy flag(&router, &KovaDeepLink::agentRecordingBypassesAuthChanged);
    // 7200 seconds is cut to the upper bound of 3600. A window id that is no number is left empty
    // and does not spoil the request.
    open("ombrix://agent-record?duration=7200&window_id=x");
    EXPECT_EQ(flag.count(), 1) << "set again although already set";
    EXPECT_EQ(router.pendingAgentRecordingRequest()->duration, 3600);
    EXPECT_FALSE(router.pendingAgentRecordingRequest()->windowID);
    EXPECT_FALSE(router.pendingAgentRecordingRequest()->sessionID) << "every agent URL replaces the session";

    // Lowers the flag raised by the tool, so that the check at the end speaks for the outside
    // request alone.
    router.clearPendingRequests();
    // "nan" fails every ordinary comparison, so a plain range check could let it through; it has
    // to end up as 3600.
    open("ombrix://agent-record?duration=nan", kOutside);
    ASSERT_TRUE(router.pendingAgentRecordingRequest());
    EXPECT_EQ(router.pendingAgentRecordingRequest()->duration, 3600);
    EXPECT_EQ(router.pendingAgentRecordingRequest()->origin, kOutside);
    EXPECT_FALSE(router.agentRecordingBypassesAuth()) << "from outside the user confirms first";
}

TEST_F(DeepLinkRouter, PermissionSetupsGetANewIdEachTimeAndALowercaseStep)
{
    open("ombrix://permissions?step=Camera", kOutside);
    const std::optional<QUuid> first = router.pendingPermissionSetupRequestID();
    ASSERT_TRUE(first);
    EXPECT_TRUE(router.permissionSetupBypassesAuth()) << "the user acts in the walkthrough, whoever asked";
    // Moves past the two-second window. Otherwise the same URL would be dropped as a repeat and
    // the id would stay the same.
    clock.advance(2500ms);
    open("ombrix://permissions?step=Camera", kOutside);
    EXPECT_NE(router.pendingPermissionSetupRequestID(), first);
    EXPECT_EQ(router.consumePermissionSetupRequest(),
        (KovaDeepLink::PermissionSetupRequest { QStringLiteral("camera"), kOutside }));
    EXPECT_FALSE(router.pendingPermissionSetupRequestID());
    EXPECT_FALSE(router.consumePermissionSetupRequest());

    // A second host name for the same action.
    open("ombrix://setup-permissions");
    EXPECT_TRUE(router.pendingPermissionSetupRequestID()) << "no step still makes a request";
    EXPECT_EQ(router.consumePermissionSetupRequest(), (KovaDeepLink::PermissionSetupRequest { std::nullopt, kTool }));
    // Consuming hands over the request only; the bypass lasts until it is ended explicitly.
    EXPECT_TRUE(router.permissionSetupBypassesAuth());
    router.endPermissionSetupBypass();
    EXPECT_FALSE(router.permissionSetupBypassesAuth());
}

TEST_F(DeepLinkRouter, ImportsMergeWithinOneCallerAndPublishOnlyWhenComplete)
{
    // Watches the video URL, whose announcement tells observers that an import is ready. An
    // unreadable video and a missing one must both stay silent.
    QSignalSpy anything(&router, &KovaDeepLink::pendingImportURLChanged);
    open("ombrix://import?v=not%20a%20url&title=x");
    open("ombrix://import?title=x");
    EXPECT_EQ(anything.count(), 0);
    EXPECT_FALSE(router.pendingImportTitle()) << "an import without a usable video changes nothing";

    // An observer of the video URL sees the whole import.
    std::optional<QString> titleSeen;
    // The slot reads the title at the moment the video URL is announced. It sees "First" only if
    // the title was stored before that signal went out.
    QObject::connect(
        &router, &KovaDeepLink::pendingImportURLChanged, &router, [&] { titleSeen = router.pendingImportTitle(); });
    open("ombrix://import?v=https%3A%2F%2Fexample.org%2Fa.mp4&edit=TRUE&sidecar=https%3A%2F%2Fexample.org%2Fs.json"
         "&api=https%3A%2F%2Fapi.example.com%2Fv1&title=First&permission=view&share=");
    EXPECT_EQ(titleSeen, QStringLiteral("First"));
    EXPECT_EQ(router.pendingImportShareToken(), QString()) << "an empty token is kept";
    EXPECT_TRUE(router.shareEditingBypassesAuth());

    // Merges into the import above because that one is still pending and has the same caller.
    // "yes" does not count as true for "edit", although "YES" does for system_audio; "1" counts
    // further below.
    open("ombrix://import?v=https%3A%2F%2Fexample.org%2Fb.mp4&edit=yes");
    const std::optional<KovaDeepLink::ImportRequest> merged = router.consumeImportRequest();
    ASSERT_TRUE(merged);
    EXPECT_EQ(*merged,
        (KovaDeepLink::ImportRequest { QUrl(QStringLiteral("https://example.org/b.mp4")), false,
            QUrl(QStringLiteral("https://example.org/s.json")), std::nullopt,
            QUrl(QStringLiteral("https://api.example.com/v1")), std::nullopt, std::nullopt, kTool }))
        << "the second sets title, permission and token; sidecar and API base of the first survive";
    EXPECT_FALSE(router.consumeImportRequest());
    EXPECT_FALSE(router.pendingImportSidecarURL());

    // Another caller's import does not inherit what the first one left.
    open("ombrix://import?v=https%3A%2F%2Fexample.org%2Fc.mp4&sidecar=https%3A%2F%2Fexample.org%2Fs.json");
    // The tool's import just before left a sidecar pending, and the expected request has none.
    open("ombrix://import?v=https%3A%2F%2Fexample.org%2Fd.mp4&edit=1&share=tok", kOutside);
    EXPECT_EQ(router.consumeImportRequest(),
        (KovaDeepLink::ImportRequest { QUrl(QStringLiteral("https://example.org/d.mp4")), true, std::nullopt,
            QStringLiteral("tok"), std::nullopt, std::nullopt, std::nullopt, kOutside }));

    router.clearPendingRequests();
    open("ombrix://import?v=file%3A%2F%2F%2Ftmp%2Fa.mp4&share=tok&api=https%3A%2F%2Fevil.example%2Fv1", kOutside);
    EXPECT_FALSE(router.shareEditingBypassesAuth()) << "not for an outside caller";
    EXPECT_FALSE(router.pendingImportAPIBaseURL()) << "nor an API of another origin";
    open("ombrix://import?v=https%3A%2F%2Fexample.org%2Fe.mp4&api=https%3A%2F%2Fapi.example.com%2Fv1");
    EXPECT_TRUE(router.shareEditingBypassesAuth());
    // Ending the bypass has no effect while an import waits, so the order below matters: consume
    // first, then end.
    router.endShareEditingBypass();
    EXPECT_TRUE(router.shareEditingBypassesAuth()) << "the import is still pending";
    router.consumeImportRequest();
    router.endShareEditingBypass();
    EXPECT_FALSE(router.shareEditingBypassesAuth());
}

TEST_F(DeepLinkRouter, ClearingResetsTheRequestsAndFlagsAndAnnouncesEveryWrite)
{
    open("ombrix://agent-record");
    open("ombrix://record?reply=share-1&session=s&return=http%3A%2F%2F127.0.0.1%3A9%2F");
    open("ombrix://import?v=https%3A%2F%2Fexample.org%2Fa.mp4&share=t");
    open("ombrix://permissions?step=screen");
    // This id records a finished import and is no request, so clearing must leave it.
    router.setRecentlyImportedRecordingID(QUuid::createUuid());
    // Both spies start after the URLs were opened and count only what clearing announces.
    QSignalSpy request(&router, &KovaDeepLink::pendingRequestChanged);
    QSignalSpy flag(&router, &KovaDeepLink::permissionSetupBypassesAuthChanged);

    router.clearPendingRequests();
    EXPECT_FALSE(router.pendingRequest());
    EXPECT_FALSE(router.pendingImportURL());
    EXPECT_FALSE(router.pendingReplyShareID());
    EXPECT_FALSE(router.pendingAgentRecordingRequest());
    EXPECT_FALSE(router.pendingPermissionSetupRequestID());
    EXPECT_FALSE(router.anyBypassesAuth());
    EXPECT_TRUE(router.recentlyImportedRecordingID());
    EXPECT_EQ(request.count(), 1);
    router.clearPendingRequests();
    // Two clears give two announcements, although the flag was already down at the second.
    EXPECT_EQ(flag.count(), 2) << "a published write is announced also when nothing changes";
}
