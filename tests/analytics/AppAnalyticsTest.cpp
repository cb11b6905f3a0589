/*
 * Exercises the static AppAnalytics calls and checks what reaches a recording sink and what is
 * left in the stored preferences. The fixture installs its sink through a ScopedSink, so an event
 * passed to capture(), or raised by setEnabled() or identify(), can be read back from `sink`. The
 * sign-up list and the enabled flag live in UserDefaults, which the tests read directly.
 */
#include "AnalyticsTestSupport.h"

#include "app/RecordingAnalyticsSink.h"
#include "foundation/UserDefaults.h"
#include "services/AppAnalytics.h"
#include "services/AppAnalyticsClient.h"

#include "TempHome.h"

#include <QSet>

#include <gtest/gtest.h>

using namespace ombrix;
using namespace ombrix::test;
using app::AppAnalytics;
using app::RecordingAnalyticsSink;
using Event = AppAnalytics::Event;

class AppAnalyticsEntryPoints : public ::testing::Test {
protected:
    QStringList signedUp()
    {
        return UserDefaults::standard().stringList(str("ombrixAnalyticsSignedUpUserIDs")).value_or(QStringList());
    }

    TempHome home;
    RecordingAnalyticsSink sink;
    // Holds a reference to `sink`, so it must stay declared after it: members are destroyed in
    // reverse order, and the sink then outlives its installation.
    AppAnalytics::ScopedSink scoped { sink };
};

TEST(AppAnalyticsEvents, NamesAreTheWireVocabulary)
{
    const auto &events = AppAnalytics::allEvents();
    // The exact size, together with the first and last names, pins the list: an added, removed or
    // moved end event has to be changed here too.
    ASSERT_EQ(events.size(), 33);
    EXPECT_EQ(AppAnalytics::rawValue(events.first()), str("desktop_app_opened"));
    EXPECT_EQ(AppAnalytics::rawValue(events.last()), str("desktop_analytics_enabled"));
    EXPECT_EQ(AppAnalytics::rawValue(Event::permissionRelaunchRequired), str("desktop_permission_relaunch_required"));
    EXPECT_EQ(AppAnalytics::rawValue(Event::shareUpdateFailed), str("desktop_share_update_failed"));
    QSet<QString> names;
    for (Event event : events) {
        const QString name = AppAnalytics::rawValue(event);
        EXPECT_TRUE(name.startsWith(str("desktop_"))) << name.toStdString();
        EXPECT_EQ(AppAnalytics::eventFromRawValue(name), event);
        names.insert(name);
    }
    // The set drops duplicates, so two events sharing one name would leave it smaller than the
    // list.
    EXPECT_EQ(names.size(), events.size());
    EXPECT_FALSE(AppAnalytics::eventFromRawValue(str("recording_started")));
    EXPECT_EQ(AppAnalytics::propertyVocabulary().size(), 46);
    EXPECT_TRUE(AppAnalytics::propertyVocabulary().contains(str("kind")));
}

TEST_F(AppAnalyticsEntryPoints, CaptureGoesToTheInstalledSink)
{
    AppAnalytics::capture(Event::exportFailed, { { str("export_kind"), "gif" }, { str("error_code"), 3 } });
    ASSERT_EQ(sink.events().size(), 1);
    EXPECT_EQ(sink.events().first().event, Event::exportFailed);
    EXPECT_EQ(sink.last(Event::exportFailed)->value(str("error_code")), AppAnalytics::Value(3));

    RecordingAnalyticsSink inner;
    {
        AppAnalytics::ScopedSink nested(inner);
        AppAnalytics::capture(Event::appOpened);
    }
    AppAnalytics::capture(Event::appOpened);
    EXPECT_EQ(inner.count(Event::appOpened), 1);
    EXPECT_EQ(sink.count(Event::appOpened), 1) << "the previous sink is back";
}

TEST_F(AppAnalyticsEntryPoints, SetEnabledAnnouncesOnlyASwitchFromOffToOn)
{
    const QString key = str(app::AppAnalyticsClient::kEnabledKey);
    EXPECT_TRUE(AppAnalytics::isEnabled());
    // The key is absent at this point and reads as on. Setting true still stores an explicit true,
    // but no event follows because the state did not change.
    AppAnalytics::setEnabled(true);
    EXPECT_TRUE(sink.events().isEmpty()) << "already on (absent)";
    EXPECT_EQ(UserDefaults::standard().optionalBool(key), true);

    AppAnalytics::setEnabled(false);
    EXPECT_FALSE(AppAnalytics::isEnabled());
    EXPECT_TRUE(sink.events().isEmpty());
    AppAnalytics::setEnabled(false);
    EXPECT_TRUE(sink.events().isEmpty());

    AppAnalytics::setEnabled(true);
    EXPECT_EQ(sink.eventKinds(), QList<Event> { Event::analyticsEnabled });
    EXPECT_TRUE(sink.last(Event::analyticsEnabled)->isEmpty());
    AppAnalytics::setEnabled(true);
    EXPECT_EQ(sink.count(Event::analyticsEnabled), 1);
}

TEST_F(AppAnalyticsEntryPoints, SignupIsCapturedOncePerUserID)
{
    // Three identify calls for two distinct ids: all three reach the sink, while the stored list
    // holds back the second sign-up for u-1, giving two.
    AppAnalytics::identify(str("u-1"), str("a@b.c"), str("A"), 1);
    AppAnalytics::identify(str("u-1"), str("a@b.c"), str("A"), 2);
    AppAnalytics::identify(str("u-2"), std::nullopt, std::nullopt, 0);

    ASSERT_EQ(sink.identifies().size(), 3);
    EXPECT_EQ(sink.identifies()[1].teamCount, 2);
    EXPECT_EQ(sink.count(Event::signup), 2);
    EXPECT_TRUE(sink.last(Event::signup)->isEmpty());
    QStringList ids = signedUp();
    ids.sort();
    EXPECT_EQ(ids, (QStringList { str("u-1"), str("u-2") }));

    // An empty or missing user id is a sign-out: the list stays, no sign-up.
    AppAnalytics::identify(QString(), str("a@b.c"), std::nullopt, 0);
    // The null string, the missing id and the explicit resetIdentity() each count as one reset,
    // which makes the three expected below.
    AppAnalytics::identify(std::nullopt, std::nullopt, std::nullopt, 0);
    AppAnalytics::resetIdentity();
    EXPECT_EQ(sink.resetCount(), 3);
    EXPECT_EQ(sink.identifies().size(), 3);
    EXPECT_EQ(sink.count(Event::signup), 2);
    EXPECT_EQ(signedUp().size(), 2);
}
