#pragma once

#include "services/AppAnalytics.h"

#include <QList>
#include <QMutex>
#include <QString>

#include <optional>

namespace ombrix::app {

// An analytics sink that keeps everything it is given, for tests of the code that
// records events. Install it with AppAnalytics::ScopedSink:
//
//   RecordingAnalyticsSink analytics;
//   AppAnalytics::ScopedSink scoped(analytics);
//   ...
//   EXPECT_TRUE(analytics.contains(AppAnalytics::Event::recordingStarted));
//
// It records whatever the user's analytics setting is (that setting is the client's
// decision) and sends nothing. Thread-safe.
class RecordingAnalyticsSink final : public AnalyticsSink {
public:
    struct Captured {
        AppAnalytics::Event event;
        AppAnalytics::Properties properties;
    };
    struct Identified {
        QString userID;
        std::optional<QString> email;
        std::optional<QString> name;
        qint64 teamCount = 0;
    };

    void capture(AppAnalytics::Event event, const AppAnalytics::Properties &properties) override;
    void identify(const QString &userID, const std::optional<QString> &email, const std::optional<QString> &name,
        qint64 teamCount) override;
    void resetIdentity() override;

    QList<Captured> events() const;
    QList<AppAnalytics::Event> eventKinds() const;
    bool contains(AppAnalytics::Event event) const;
    int count(AppAnalytics::Event event) const;
    // The properties of the last capture of `event`.
    std::optional<AppAnalytics::Properties> last(AppAnalytics::Event event) const;
    QList<Identified> identifies() const;
    int resetCount() const;
    void clear();

private:
    mutable QMutex m_mutex;
    QList<Captured> m_events;
    QList<Identified> m_identifies;
    int m_resets = 0;
};

} // namespace ombrix::app
