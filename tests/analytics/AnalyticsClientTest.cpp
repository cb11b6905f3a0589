/*
 * Checks what AppAnalyticsClient builds, sends and stores, using a scripted transport in place of
 * a network. A test either inspects the JSON from eventProperties, personProperties and
 * makeRequest directly, or captures an event and reads what the transport kept. The clients a test
 * makes share one transport and the same stored defaults, so requests pile up in one list and an
 * identity stored through one client is seen by the next. identify returns before it sends, so a
 * test has to wait for its requests before it may index them.
 */
#include "AnalyticsTestSupport.h"

#include "api/Configuration.h"
#include "foundation/Async.h"
#include "foundation/Logging.h"
#include "foundation/UserDefaults.h"
#include "platform/BundleInfo.h"
#include "services/AppAnalyticsClient.h"

#include "TempHome.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <cmath>

using namespace ombrix;
using namespace ombrix::test;
using app::AppAnalytics;
using app::AppAnalyticsClient;
using Delivery = AppAnalyticsClient::Delivery;

// Members are built in declaration order, so the temporary home exists before the clock and the
// transport and outlives both. The transport is shared because each client made in a test holds on
// to the same one.
class AnalyticsClient : public ::testing::Test {
protected:
    // Each call makes a new client around the same transport, so body(i) counts requests across
    // all clients of the test. Only the token varies; host, channel and app info stay fixed.
    AppAnalyticsClient client(const QString &token = str("phc_test"))
    {
        return AppAnalyticsClient(
            analyticsConfiguration(QUrl(str("https://analytics.example")), token), transport, clock);
    }
    UserDefaults &defaults() { return UserDefaults::standard(); }
    // An empty optional stands for a key that is not stored, which is how the tests tell "never
    // written" and "removed" from an empty text.
    std::optional<QString> stored(const char *key) { return defaults().string(str(key)); }

    TempHome home;
    VirtualClock clock;
    std::shared_ptr<FakeAnalyticsTransport> transport = std::make_shared<FakeAnalyticsTransport>();
};

TEST_F(AnalyticsClient, AnonymousCaptureBody)
{
    const auto analytics = client();
    EXPECT_EQ(
        ombrix::waitFor(analytics.capture(str("desktop_recording_started"), { { str("source_kind"), "display" } })),
        Delivery::delivered);

    // An ASSERT rather than an EXPECT, because body(0) would index an empty list if nothing had
    // been sent.
    ASSERT_EQ(transport->requests.size(), 1);
    const QJsonObject body = transport->body(0);
    // The whole key list is compared, so an extra top-level key fails the test just as a missing
    // one does.
    EXPECT_EQ(sortedKeys(body),
        (QStringList { str("api_key"), str("distinct_id"), str("event"), str("properties"), str("timestamp") }));
    EXPECT_EQ(body[str("api_key")], str("phc_test"));
    EXPECT_EQ(body[str("event")], str("desktop_recording_started"));
    // The virtual clock stands still, so the timestamp is a constant: 1700000000 seconds after the
    // Unix epoch, in UTC and without fractions of a second.
    EXPECT_EQ(body[str("timestamp")], str("2023-11-14T22:13:20Z"));
    // Read back only after the capture, since on a fresh home the first capture is what creates
    // the id.
    EXPECT_EQ(body[str("distinct_id")].toString(), *stored(AppAnalyticsClient::kInstallIDKey));

    // Compared as a whole further down, so this is the full set for an anonymous event: the
    // client's context plus the caller's source_kind. There is no email or authenticated_user_id,
    // and both identity flags are false.
    const QJsonObject expected {
        { str("analytics_source"), str("linux_app") },
        { str("analytics_schema"), 2 },
        { str("platform"), str("linux") },
        { str("environment"), str("production") },
        { str("build_channel"), str("production") },
        { str("os_version"), str("Debian GNU/Linux 12") },
        { str("app_version"), str("1.2.3") },
        { str("app_build"), str("45") },
        { str("app_bundle_id"), str("app.ombrix.test") },
        { str("$process_person_profile"), false },
        { str("authenticated"), false },
        { str("source_kind"), str("display") },
    };
    EXPECT_EQ(body[str("properties")].toObject(), expected);
    // Looks at the raw bytes, because the parsed value no longer shows how the number was written.
    // The comma ends the match right after the digit, so 2.0 or a quoted "2" would fail.
    EXPECT_TRUE(transport->requests[0].body.contains("\"analytics_schema\":2,"));
}

TEST_F(AnalyticsClient, InstallIDIsMadeOnceAndKeptAcrossClients)
{
    // Confirms the starting point; with an id already stored, the rest could not show that the
    // capture made it.
    EXPECT_FALSE(stored(AppAnalyticsClient::kInstallIDKey));
    // The temporary client lives until the end of the full expression, so waitFor finishes the
    // capture before the client is destroyed.
    ombrix::waitFor(client().capture(str("desktop_app_opened"), {}));
    const auto id = stored(AppAnalyticsClient::kInstallIDKey);
    ASSERT_TRUE(id);
    // Anchored at both ends and limited to upper-case hex digits, so a UUID in lower case or in
    // braces would not match.
    EXPECT_TRUE(QRegularExpression(str("^install:[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"))
                    .match(*id)
                    .hasMatch())
        << id->toStdString();

    ombrix::waitFor(client().capture(str("desktop_app_opened"), {}));
    // The sync has to come before the reset: the next client asks a new standard instance for the
    // id, which must have been written out by then.
    defaults().sync();
    UserDefaults::resetStandard(); // as after a relaunch
    ombrix::waitFor(client().capture(str("desktop_app_opened"), {}));
    // One request from each of the three clients; the loop below needs all of them to be there.
    ASSERT_EQ(transport->requests.size(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(transport->body(i)[str("distinct_id")].toString(), *id);
}

TEST_F(AnalyticsClient, CallerPropertiesAreFilteredConvertedAndCut)
{
    // Each entry stands for one rule: known and unknown keys, a context key that may be replaced,
    // keys that may not, an overlong text, each value type, and a text with a file path in it.
    const AppAnalytics::Properties properties {
        { str("error_domain"), "ombrix.export" },
        { str("not_in_vocabulary"), "dropped" },
        { str("platform"), "replaced" },
        { str("environment"), "cannot replace" },
        { str("email"), "cannot@replace" },
        { str("authenticated_user_id"), "user:nobody" },
        { str("error_message"), QString(500, QLatin1Char('x')) },
        { str("fps"), 60 },
        { str("team_count"), qint64(1) << 40 },
        { str("export_quality"), 0.75 },
        { str("has_webcam"), true },
        { str("action"), str("opened ") + home.path() + str("/Videos/demo.mp4") },
    };
    // Nobody has been identified, so the event is built for an anonymous installation.
    const QJsonObject event = client().eventProperties(properties);
    EXPECT_EQ(event[str("error_domain")], str("ombrix.export"));
    // Unknown keys are left out without an error, so a new property stays unsent until the
    // client's vocabulary has it.
    EXPECT_FALSE(event.contains(str("not_in_vocabulary")));
    // platform and environment are both context entries, but they differ: the caller's platform
    // wins, while the caller's environment is ignored in favour of the configured one.
    EXPECT_EQ(event[str("platform")], str("replaced"));
    EXPECT_EQ(event[str("environment")], str("production"));
    // The identity keys are missing altogether, not merely reset: the caller's values are refused
    // and an anonymous client has none of its own to put there.
    EXPECT_FALSE(event.contains(str("email")));
    EXPECT_FALSE(event.contains(str("authenticated_user_id")));
    // Texts are cut at 120 characters, so 500 go in and the first 120 come out.
    EXPECT_EQ(event[str("error_message")].toString(), QString(120, QLatin1Char('x')));
    EXPECT_EQ(event[str("fps")].toInteger(), 60);
    // 1 << 40 is 1099511627776, too large for 32 bits, so a conversion through int on the way
    // would change the value.
    EXPECT_EQ(event[str("team_count")].toInteger(), qint64(1) << 40);
    EXPECT_EQ(event[str("export_quality")].toDouble(), 0.75);
    EXPECT_EQ(event[str("has_webcam")], true);
    // The path is replaced from the home directory to the end of the file name, so neither the
    // user's folder nor the video's name is sent; the words before it stay.
    EXPECT_EQ(event[str("action")], str("opened <path>"));

    // Caller keys of the context replace it; the identity entries stay the client's.
    const QJsonObject replaced = client().eventProperties({ { str("authenticated"), true } });
    // The caller's flag is taken although nobody is signed in, yet $process_person_profile stays
    // false: it follows the client's own identity and not the authenticated entry.
    EXPECT_EQ(replaced[str("authenticated")], true);
    EXPECT_EQ(replaced[str("$process_person_profile")], false);
}

// A key outside the vocabulary vanishes silently, so each key these events use is looked up by
// name here. Extend the table when one of the events gains a property.
TEST_F(AnalyticsClient, EveryPropertyTheScreenshotAndSignOutEventsCarryIsSent)
{
    // The event name only labels a failure; eventProperties is not given it, so the filtering
    // tested here does not depend on the event.
    const struct {
        const char *event;
        AppAnalytics::Properties properties;
    } cases[] = {
        { "desktop_screenshot_captured",
            { { str("destination"), "project" }, { str("has_active_project"), true }, { str("width_px"), 1920 },
                { str("height_px"), 1080 } } },
        { "desktop_screenshot_failed", { { str("reason"), "noDisplay" } } },
        // "Sign in again" sends both: the kind tells the recovery from a plain sign-out.
        { "desktop_user_signed_out",
            { { str("kind"), "implicit" }, { str("reason"), "user_initiated_reset_session_locally" } } },
        { "desktop_user_signed_out", { { str("kind"), "user_recovery_button" } } },
    };
    for (const auto &c : cases) {
        // Two cases have the same event name, so the key printed on failure is needed to tell them
        // apart.
        SCOPED_TRACE(c.event);
        const QJsonObject event = client().eventProperties(c.properties);
        for (auto it = c.properties.cbegin(); it != c.properties.cend(); ++it)
            EXPECT_TRUE(event.contains(it.key())) << it.key().toStdString();
    }
    // The loop only proves that the keys are present. The first case is checked again by value,
    // since it has a text, a boolean and integers to convert.
    const QJsonObject captured = client().eventProperties(cases[0].properties);
    EXPECT_EQ(captured[str("destination")], str("project"));
    EXPECT_EQ(captured[str("has_active_project")], true);
    EXPECT_EQ(captured[str("width_px")].toInteger(), 1920);
    EXPECT_EQ(captured[str("height_px")].toInteger(), 1080);
}

TEST_F(AnalyticsClient, IdentifyStoresThePersonAndSendsIdentifyThenAliases)
{
    const auto analytics = client();
    // Taken before identify, because the first alias must come from the id the installation had
    // while it was still anonymous.
    const QString install = analytics.installID();
    analytics.identify(str("u-42"), str("  Alice@Example.COM \n"), str(" Alice "), 3);

    // Storage is already up to date when identify returns. The user id gains the "user:" prefix,
    // and the e-mail is trimmed and put in lower case, so different spellings lead to one
    // identity.
    EXPECT_EQ(stored(AppAnalyticsClient::kAuthenticatedUserIDKey), str("user:u-42"));
    EXPECT_EQ(stored(AppAnalyticsClient::kAuthenticatedEmailKey), str("alice@example.com"));
    EXPECT_TRUE(transport->requests.isEmpty()) << "identify returns before sending";
    // Lets the detached sending run. The three requests are one $identify and two aliases, one
    // from the installation id and one from the e-mail.
    ASSERT_TRUE(waitUntil([&] { return transport->requests.size() == 3; }));

    EXPECT_EQ(transport->events(), (QStringList { str("$identify"), str("$create_alias"), str("$create_alias") }));
    const QJsonObject identify = transport->body(0);
    EXPECT_EQ(sortedKeys(identify),
        (QStringList { str("api_key"), str("distinct_id"), str("event"), str("properties"), str("timestamp") }));
    EXPECT_EQ(identify[str("distinct_id")], str("user:u-42"));
    // PostHog overwrites $set values with each identify but keeps the first $set_once value it
    // gets, which is why the app data appears both under last_ and under first_ names.
    const QJsonObject person {
        { str("$set"),
            QJsonObject {
                { str("supabase_user_id"), str("u-42") },
                { str("environment"), str("production") },
                { str("last_build_channel"), str("production") },
                { str("last_app_version"), str("1.2.3") },
                { str("last_app_build"), str("45") },
                { str("last_os_version"), str("Debian GNU/Linux 12") },
                { str("last_platform"), str("linux") },
                { str("last_analytics_source"), str("linux_app") },
                { str("team_count"), 3 },
                { str("email"), str("alice@example.com") },
                { str("name"), str("Alice") },
            } },
        { str("$set_once"),
            QJsonObject {
                { str("first_seen_source"), str("linux_app") },
                { str("first_platform"), str("linux") },
                { str("first_app_version"), str("1.2.3") },
                { str("first_app_build"), str("45") },
            } },
    };
    // An exact match, so $identify has only the person data here and none of the context entries
    // that a captured event carries.
    EXPECT_EQ(identify[str("properties")].toObject(), person);

    // Note the direction: the earlier id is the distinct_id and the person's id is the alias, in
    // both alias events.
    const QJsonObject fromInstall = transport->body(1);
    EXPECT_EQ(fromInstall[str("distinct_id")], install);
    EXPECT_EQ(fromInstall[str("properties")].toObject(), (QJsonObject { { str("alias"), str("user:u-42") } }));
    const QJsonObject fromEmail = transport->body(2);
    EXPECT_EQ(fromEmail[str("distinct_id")], str("email:alice@example.com"));
    EXPECT_EQ(fromEmail[str("properties")].toObject(), (QJsonObject { { str("alias"), str("user:u-42") } }));

    // Events now belong to the person.
    ombrix::waitFor(analytics.capture(str("desktop_export_started"), {}));
    // Index 3, because the three requests of identify are already in the list.
    const QJsonObject event = transport->body(3);
    EXPECT_EQ(event[str("distinct_id")], str("user:u-42"));
    const QJsonObject properties = event[str("properties")].toObject();
    EXPECT_EQ(properties[str("authenticated")], true);
    EXPECT_EQ(properties[str("$process_person_profile")], true);
    // The two keys that an anonymous event lacks are filled in by the client from the stored
    // identity; the caller passed no properties at all.
    EXPECT_EQ(properties[str("authenticated_user_id")], str("user:u-42"));
    EXPECT_EQ(properties[str("email")], str("alice@example.com"));
}

TEST_F(AnalyticsClient, PersonNameAndEmailRules)
{
    const auto analytics = client();
    // Longer than the 160 characters that are kept of a name, a limit apart from the 120 that
    // applies to event texts.
    const QString longName = QString(200, QLatin1Char('n'));
    // An empty expected value means that the key must be absent, not that it is present with an
    // empty text.
    const struct {
        const char *name;
        std::optional<QString> email;
        std::optional<QString> personName;
        std::optional<QString> expectedEmail;
        std::optional<QString> expectedName;
    } cases[] = {
        { "long name is cut", str("a@b.c"), longName, str("a@b.c"), QString(160, QLatin1Char('n')) },
        { "blank name falls back to the e-mail", str("A@B.C"), str("  \n"), str("a@b.c"), str("a@b.c") },
        { "no name, no e-mail", std::nullopt, std::nullopt, std::nullopt, std::nullopt },
        { "e-mail without an at sign", str("not-an-email"), std::nullopt, std::nullopt, std::nullopt },
    };
    for (const auto &c : cases) {
        // personProperties is given its whole input as arguments, so the cases need neither a
        // stored identity nor a request.
        const QJsonObject set = analytics.personProperties(str("u"), c.email, c.personName, 0)[str("$set")].toObject();
        // Presence is checked apart from the value, because toString() on a missing key also gives
        // an empty text and would hide the difference.
        EXPECT_EQ(set.contains(str("email")), c.expectedEmail.has_value()) << c.name;
        EXPECT_EQ(set.contains(str("name")), c.expectedName.has_value()) << c.name;
        if (c.expectedEmail) {
            EXPECT_EQ(set[str("email")].toString(), *c.expectedEmail) << c.name;
        }
        if (c.expectedName) {
            EXPECT_EQ(set[str("name")].toString(), *c.expectedName) << c.name;
        }
    }

    // An address without an at sign is treated as none: it is not stored and gets no alias, which
    // leaves two requests where a valid one leads to three.
    analytics.identify(str("u-7"), str("not-an-email"), std::nullopt, 0);
    EXPECT_FALSE(stored(AppAnalyticsClient::kAuthenticatedEmailKey));
    ASSERT_TRUE(waitUntil([&] { return transport->requests.size() == 2; }));
    // Gives a third request the chance to turn up before the exact list is compared; the wait
    // above already ends at two.
    QCoreApplication::processEvents();
    EXPECT_EQ(transport->events(), (QStringList { str("$identify"), str("$create_alias") })) << "no e-mail alias";
}

TEST_F(AnalyticsClient, ResetRotatesTheInstallIDOnlyAfterAPerson)
{
    const auto analytics = client();
    const QString first = analytics.installID();
    // No person is stored at this point, so there is nothing to sign out of and the id must
    // survive.
    analytics.resetIdentity();
    EXPECT_EQ(analytics.installID(), first) << "anonymous reset keeps the installation id";

    // The reset follows without waiting for the requests, since identify stores the person before
    // it returns. What is sent meanwhile does not matter to this test.
    analytics.identify(str("u-1"), str("a@b.c"), std::nullopt, 1);
    analytics.resetIdentity();
    EXPECT_FALSE(stored(AppAnalyticsClient::kAuthenticatedUserIDKey));
    EXPECT_FALSE(stored(AppAnalyticsClient::kAuthenticatedEmailKey));
    // identify ties the old id to the person through an alias, so events after a sign-out need a
    // new id to stay apart from that person.
    const QString second = analytics.installID();
    EXPECT_NE(second, first);
    EXPECT_TRUE(second.startsWith(str("install:")));
    // With no person stored, the distinct id falls back to the installation id.
    EXPECT_EQ(analytics.currentDistinctID(), second);

    // A blank user id is a sign-out, not a person called "user:".
    analytics.identify(str("u-2"), std::nullopt, std::nullopt, 0);
    analytics.identify(QString(), std::nullopt, std::nullopt, 0);
    EXPECT_FALSE(stored(AppAnalyticsClient::kAuthenticatedUserIDKey));
}

TEST_F(AnalyticsClient, SwitchedOffOrWithoutTokenNothingIsSent)
{
    const auto analytics = client();
    EXPECT_TRUE(analytics.isEnabled()) << "an absent setting means on";

    // The switch is read from the stored defaults at each use, so the existing client sees the
    // change without being made again.
    defaults().setBool(str(AppAnalyticsClient::kEnabledKey), false);
    EXPECT_FALSE(analytics.isEnabled());
    // The switch is checked before the id is looked up, as the next line confirms: a disabled
    // capture leaves no trace in the defaults.
    EXPECT_EQ(ombrix::waitFor(analytics.capture(str("desktop_app_opened"), {})), Delivery::disabled);
    EXPECT_FALSE(stored(AppAnalyticsClient::kInstallIDKey)) << "a capture that stops makes no id";
    // The person is kept even while sending is off, so events sent after switching on again belong
    // to the right one.
    analytics.identify(str("u-9"), str("x@y.z"), std::nullopt, 0);
    EXPECT_EQ(stored(AppAnalyticsClient::kAuthenticatedUserIDKey), str("user:u-9")) << "identity is still stored";
    // Awaits the same chain that identify starts, but returns one outcome per event in sending
    // order: $identify, the alias from the installation, the alias from the e-mail.
    const auto outcomes
        = ombrix::waitFor(analytics.deliverIdentify(str("u-9"), str("x@y.z"), std::nullopt, 0, analytics.installID()));
    EXPECT_EQ(outcomes, (QList<Delivery> { Delivery::disabled, Delivery::disabled, Delivery::disabled }));

    // Sending must be on again, or the token cases below would report disabled and never get to
    // the token.
    defaults().setBool(str(AppAnalyticsClient::kEnabledKey), true);
    // A token made only of whitespace counts as missing.
    EXPECT_EQ(ombrix::waitFor(client(str(" \n ")).capture(str("desktop_app_opened"), {})), Delivery::noToken);
    // send checks the token itself, so a body handed to it without capture is stopped too.
    EXPECT_EQ(ombrix::waitFor(client(QString()).send(QJsonObject {})), Delivery::noToken);

    QCoreApplication::processEvents(); // the detached identify task of above
    // Placed last so that it covers the awaited calls as well as the detached task: none of them
    // may have reached the transport.
    EXPECT_TRUE(transport->requests.isEmpty());
}

TEST_F(AnalyticsClient, DeliveryOutcomesAndSilentFailures)
{
    using Reply = FakeAnalyticsTransport::Reply;
    // Delivered means a status from 200 to 299, so 199 and 300 are the nearest values outside. A
    // response without a status is rejected, while an exception from the transport is a separate
    // outcome; there the fake throws before it would use the 200.
    const struct {
        Reply reply;
        Delivery expected;
    } cases[] = {
        { { 200, false }, Delivery::delivered },
        { { 204, false }, Delivery::delivered },
        { { 299, false }, Delivery::delivered },
        { { 300, false }, Delivery::rejected },
        { { 404, false }, Delivery::rejected },
        { { 500, false }, Delivery::rejected },
        { { 199, false }, Delivery::rejected },
        { { std::nullopt, false }, Delivery::rejected },
        { { 200, true }, Delivery::transportFailed },
    };
    const auto analytics = client();
    analytics.identify(str("u-1"), str("a@b.c"), std::nullopt, 0);
    // The three identify requests must be out before the script is filled, or they would take
    // replies meant for the captures and spoil the count.
    ASSERT_TRUE(waitUntil([&] { return transport->requests.size() == 3; }));
    transport->requests.clear();
    // Snapshots of the stored state, to show later that a failed event is not kept in the defaults
    // for another try.
    const QStringList keysBefore = defaults().allKeys();
    const auto installBefore = stored(AppAnalyticsClient::kInstallIDKey);

    logging::LogCapture log;
    for (const auto &c : cases) {
        // Holds exactly one reply. A second attempt would find the script empty, get the fallback
        // of 200 and show up as a wrong outcome as well as an extra request.
        transport->script = { c.reply };
        EXPECT_EQ(ombrix::waitFor(analytics.capture(str("desktop_share_failed"), {})), c.expected);
    }
    // The nine cases make nine requests, the failed ones included, because the fake records a
    // request before it answers or throws.
    EXPECT_EQ(transport->requests.size(), qsizetype(std::size(cases))) << "one request per event, no retry";
    EXPECT_EQ(defaults().allKeys(), keysBefore);
    EXPECT_EQ(stored(AppAnalyticsClient::kInstallIDKey), installBefore);
    EXPECT_EQ(stored(AppAnalyticsClient::kAuthenticatedUserIDKey), str("user:u-1"));
    // Failures are reported only through the returned outcome; not even a rejected or broken
    // transfer writes to the log.
    EXPECT_TRUE(log.lines().isEmpty()) << log.lines().join(QLatin1Char('\n')).toStdString();

    // A failed "$identify" does not stop the aliases.
    transport->requests.clear();
    // Replies are taken from the front: $identify throws, the installation alias gets 500 and the
    // e-mail alias 200, which gives the three outcomes below in that order.
    transport->script = { { 200, true }, { 500, false }, { 200, false } };
    const auto outcomes
        = ombrix::waitFor(analytics.deliverIdentify(str("u-1"), str("a@b.c"), std::nullopt, 0, analytics.installID()));
    EXPECT_EQ(outcomes, (QList<Delivery> { Delivery::transportFailed, Delivery::rejected, Delivery::delivered }));
    EXPECT_EQ(transport->events(), (QStringList { str("$identify"), str("$create_alias"), str("$create_alias") }));
}

TEST_F(AnalyticsClient, RequestShapeAndHostResolution)
{
    // The path is resolved as a relative reference, so the last segment of a host without a
    // closing slash is replaced: /ingest becomes /capture/, while /ingest/ becomes
    // /ingest/capture/. A configured host with a path must therefore end in a slash.
    const struct {
        const char *host;
        const char *url;
    } cases[] = {
        { "https://h.example", "https://h.example/capture/" },
        { "https://h.example/", "https://h.example/capture/" },
        { "https://h.example/ingest", "https://h.example/capture/" },
        { "https://h.example/ingest/", "https://h.example/ingest/capture/" },
        { "http://127.0.0.1:8080", "http://127.0.0.1:8080/capture/" },
    };
    const QJsonObject body { { str("event"), str("x") } };
    for (const auto &c : cases) {
        const AppAnalyticsClient analytics(analyticsConfiguration(QUrl(str(c.host))), transport, clock);
        const auto request = analytics.makeRequest(body);
        ASSERT_TRUE(request) << c.host;
        EXPECT_EQ(request->url.toString(), str(c.url)) << c.host;
    }

    const auto request = client().makeRequest(body);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->method, QByteArray("POST"));
    // The list is compared with its order and length, so adding or reordering a header fails here.
    EXPECT_EQ(request->headers,
        (QList<std::pair<QByteArray, QByteArray>> {
            { "Content-Type", "application/json" }, { "Accept", "application/json" } }));
    EXPECT_EQ(request->timeout, Milliseconds(60000));
    // The body is compact JSON, without spaces or line breaks.
    EXPECT_EQ(request->body, QByteArray("{\"event\":\"x\"}"));

    // A number JSON cannot hold makes the body unwritable: the event is dropped.
    EXPECT_EQ(ombrix::waitFor(client().capture(str("desktop_export_completed"), { { str("fps"), std::nan("") } })),
        Delivery::invalidRequest);
    // makeRequest only builds a request, so even after all the cases above the one capture with
    // NaN is the only call that could have sent something.
    EXPECT_TRUE(transport->requests.isEmpty());

    // Only a full http or https address is taken, and it is kept as written, closing slash
    // included. A blank text, another scheme, or a bare host name without a scheme leads to the
    // built-in host.
    const struct {
        const char *text;
        const char *host;
    } hosts[] = {
        { "https://eu.analytics.example", "https://eu.analytics.example" },
        { "http://127.0.0.1:9000/", "http://127.0.0.1:9000/" },
        { "not a url", AppAnalyticsClient::kBuiltInHost },
        { "", AppAnalyticsClient::kBuiltInHost },
        { "ftp://files.example", AppAnalyticsClient::kBuiltInHost },
        { "analytics.example", AppAnalyticsClient::kBuiltInHost },
    };
    for (const auto &h : hosts)
        EXPECT_EQ(AppAnalyticsClient::hostFromText(str(h.text)).toString(), str(h.host)) << h.text;
}

TEST_F(AnalyticsClient, LiveClientReadsTheBundle)
{
    {
        // The override ends with its block, so the second bundle starts without any key of this
        // one.
        platform::BundleInfo::ScopedOverride bundle(QVariantMap {
            { str("PostHogProjectToken"), str(" phc_bundle ") },
            { str("PostHogHost"), str("https://eu.analytics.example") },
            { str("OmbrixBuildChannel"), str("Staging") },
            { str("CFBundleShortVersionString"), str("2.0.1") },
            { str("CFBundleVersion"), str("77") },
            { str("CFBundleIdentifier"), str("app.ombrix.beta") },
        });
        const auto live = AppAnalyticsClient::live();
        // The spaces around the bundle's token are trimmed, as they would otherwise end up in the
        // api_key of each event.
        EXPECT_EQ(live.configuration().projectToken, str("phc_bundle"));
        EXPECT_EQ(live.configuration().host, QUrl(str("https://eu.analytics.example")));
        // "Staging" is put in lower case, and the environment follows from the channel.
        EXPECT_EQ(live.configuration().buildChannel, str("staging"));
        EXPECT_EQ(live.environment(), str("staging"));
        EXPECT_EQ(live.configuration().appInfo.version, str("2.0.1"));
        EXPECT_EQ(live.configuration().appInfo.build, str("77"));
        EXPECT_EQ(live.configuration().appInfo.bundleIdentifier, str("app.ombrix.beta"));
        // The system version is not among the bundle's keys and depends on the machine, so the
        // test can only ask that it is not empty.
        EXPECT_FALSE(live.configuration().appInfo.osVersion.isEmpty());
    }
    {
        // Values that cannot be used: a host that is no address, a token that is still an
        // unexpanded build variable, and a build number stored as an integer. The channel, version
        // and identifier are absent.
        platform::BundleInfo::ScopedOverride bundle(QVariantMap {
            { str("PostHogHost"), str("not a url") },
            { str("PostHogProjectToken"), str("$(OMBRIX_ANALYTICS_TOKEN)") },
            { str("CFBundleVersion"), qint64(12) },
        });
        const auto live = AppAnalyticsClient::live();
        EXPECT_EQ(live.configuration().host, QUrl(str(AppAnalyticsClient::kBuiltInHost)));
        EXPECT_EQ(live.configuration().projectToken, str(api::defaults::kAnalyticsTokenProduction));
        EXPECT_EQ(live.configuration().buildChannel, str("production"));
        EXPECT_EQ(live.configuration().appInfo.version, str("unknown"));
        // The integer 12 is not turned into "12": a build that is not a text counts as missing,
        // just like the absent version.
        EXPECT_EQ(live.configuration().appInfo.build, str("unknown"));
        EXPECT_EQ(live.configuration().appInfo.bundleIdentifier, str(AppAnalyticsClient::kBuiltInBundleIdentifier));
    }
}
