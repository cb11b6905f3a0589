#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

#include <optional>

namespace ombrix {
class Clock;
}

namespace ombrix::agent {

// The URL router: every URL handed to the application (arguments of a launch, the
// single-instance channel) ends in handle() on the one shared instance. It accepts only
// the build channel's schemes and drops the same URL repeated within 2 seconds; what a
// URL asks for is published to the views that act on it. GUI thread only.
//
// The requests themselves (record, import, invitations, agent recordings, ...) are
// read by their consumers from the signal below until the typed pending state exists.
class KovaDeepLink final : public QObject {
    Q_OBJECT
public:
    // The process-wide router, created on first use.
    static KovaDeepLink &shared();

    // A router of its own, for tests; `clock` times the repeat filter (Clock::system() when null).
    explicit KovaDeepLink(Clock *clock = nullptr, QObject *parent = nullptr);

    // Takes one URL. Never throws and reports nothing to the caller.
    void handle(const QUrl &url);

    // The last URL that passed the scheme and repeat tests, as its absolute text.
    const std::optional<QString> &lastHandledURL() const { return m_lastHandledURL; }

    static constexpr qint64 kRepeatWindowMs = 2000;

Q_SIGNALS:
    // Every URL that handle() was given, before any test (the delivery path's trace).
    void received(const QUrl &url);
    // A URL that passed the scheme and repeat tests.
    void accepted(const QUrl &url);

private:
    Clock *m_clock;
    std::optional<QString> m_lastHandledURL;
    std::optional<qint64> m_lastHandledAtMs;
};

} // namespace ombrix::agent
