/*
 * Turns typed analytics events into wire names and hands them, with user identity changes, to
 * whichever sink is current. Calls to capture, identify and resetIdentity go through sink(), which
 * picks an installed override or else the ClientSink that forwards to the shared
 * AppAnalyticsClient. One table of event names drives the conversion in both directions and the
 * list of events. The opt-in flag and the list of users already counted as signed up live in the
 * shared client's defaults, even while another sink is installed.
 */
#include "services/AppAnalytics.h"

#include "foundation/UserDefaults.h"
#include "services/AppAnalyticsClient.h"

#include <QMutex>

#include <atomic>

namespace ombrix::app {

namespace {

QString s(const char *text)
{
    return QString::fromUtf8(text);
}

// Holds the list of user IDs whose signup event has already been raised, so that a later sign-in
// of the same user does not raise it again.
constexpr const char *kSignedUpUserIDsKey = "ombrixAnalyticsSignedUpUserIDs";

struct EventName {
    AppAnalytics::Event event;
    const char *raw;
};

// Lookups scan this table from the top and stop at the first match, so each event and each name
// should appear once. An event without a row gets an empty name from rawValue and is absent from
// allEvents.
constexpr EventName kEventNames[] = {
    { AppAnalytics::Event::appOpened, "desktop_app_opened" },
    { AppAnalytics::Event::userSignedIn, "desktop_user_signed_in" },
    { AppAnalytics::Event::userSignedOut, "desktop_user_signed_out" },
    { AppAnalytics::Event::authFailed, "desktop_auth_failed" },
    { AppAnalytics::Event::signup, "desktop_signup" },
    { AppAnalytics::Event::onboardingShown, "desktop_onboarding_shown" },
    { AppAnalytics::Event::onboardingCompleted, "desktop_onboarding_completed" },
    { AppAnalytics::Event::onboardingSkipped, "desktop_onboarding_skipped" },
    { AppAnalytics::Event::permissionPromptShown, "desktop_permission_prompt_shown" },
    { AppAnalytics::Event::permissionGranted, "desktop_permission_granted" },
    { AppAnalytics::Event::permissionDenied, "desktop_permission_denied" },
    { AppAnalytics::Event::permissionRelaunchRequired, "desktop_permission_relaunch_required" },
    { AppAnalytics::Event::firstRecordingModalOpened, "desktop_first_recording_modal_opened" },
    { AppAnalytics::Event::recordingStartRequested, "desktop_recording_start_requested" },
    { AppAnalytics::Event::recordingStarted, "desktop_recording_started" },
    { AppAnalytics::Event::recordingCompleted, "desktop_recording_completed" },
    { AppAnalytics::Event::recordingCancelled, "desktop_recording_cancelled" },
    { AppAnalytics::Event::recordingFailed, "desktop_recording_failed" },
    { AppAnalytics::Event::screenshotCaptured, "desktop_screenshot_captured" },
    { AppAnalytics::Event::screenshotFailed, "desktop_screenshot_failed" },
    { AppAnalytics::Event::exportStarted, "desktop_export_started" },
    { AppAnalytics::Event::exportCompleted, "desktop_export_completed" },
    { AppAnalytics::Event::exportFailed, "desktop_export_failed" },
    { AppAnalytics::Event::socialExportStarted, "desktop_social_export_started" },
    { AppAnalytics::Event::socialExportCompleted, "desktop_social_export_completed" },
    { AppAnalytics::Event::socialExportFailed, "desktop_social_export_failed" },
    { AppAnalytics::Event::shareStarted, "desktop_share_started" },
    { AppAnalytics::Event::shareCompleted, "desktop_share_completed" },
    { AppAnalytics::Event::shareFailed, "desktop_share_failed" },
    { AppAnalytics::Event::shareUpdateStarted, "desktop_share_update_started" },
    { AppAnalytics::Event::shareUpdateCompleted, "desktop_share_update_completed" },
    { AppAnalytics::Event::shareUpdateFailed, "desktop_share_update_failed" },
    { AppAnalytics::Event::analyticsEnabled, "desktop_analytics_enabled" },
};

// The process-wide client behind AppAnalytics.
class ClientSink final : public AnalyticsSink {
public:
    // The typed event becomes its wire name only here, so another sink receives the enum value
    // itself.
    void capture(AppAnalytics::Event event, const AppAnalytics::Properties &properties) override
    {
        AppAnalyticsClient::shared().captureDetached(AppAnalytics::rawValue(event), properties);
    }
    void identify(const QString &userID, const std::optional<QString> &email, const std::optional<QString> &name,
        qint64 teamCount) override
    {
        AppAnalyticsClient::shared().identify(userID, email, name, teamCount);
    }
    void resetIdentity() override { AppAnalyticsClient::shared().resetIdentity(); }
};

// A null pointer means that no override is installed. Keeping the atomic inside a function has it
// initialised on first use, whatever the order in which other static objects are built.
std::atomic<AnalyticsSink *> &installedSink()
{
    static std::atomic<AnalyticsSink *> sink { nullptr };
    return sink;
}

QRecursiveMutex &signedUpMutex()
{
    static QRecursiveMutex mutex;
    return mutex;
}

} // namespace

// Returns a null string when the event has no row in the table.
QString AppAnalytics::rawValue(Event event)
{
    for (const EventName &entry : kEventNames) {
        if (entry.event == event)
            return s(entry.raw);
    }
    return {};
}

// The match is exact and case-sensitive: "desktop_signup" gives Event::signup, while "signup"
// gives nullopt.
std::optional<AppAnalytics::Event> AppAnalytics::eventFromRawValue(const QString &raw)
{
    for (const EventName &entry : kEventNames) {
        if (raw == QLatin1String(entry.raw))
            return entry.event;
    }
    return std::nullopt;
}

const QList<AppAnalytics::Event> &AppAnalytics::allEvents()
{
    // Built once, on the first call, in table order; later calls return the same list.
    static const QList<Event> events = [] {
        QList<Event> list;
        for (const EventName &entry : kEventNames)
            list.append(entry.event);
        return list;
    }();
    return events;
}

// The typed getters never convert: each answers only if the value holds exactly its type. A value
// holding the qint64 3 gives 3 from integer() but nullopt from real() and string().
std::optional<QString> AppAnalytics::Value::string() const
{
    if (const auto *text = std::get_if<QString>(&m_value))
        return *text;
    return std::nullopt;
}

std::optional<qint64> AppAnalytics::Value::integer() const
{
    if (const auto *number = std::get_if<qint64>(&m_value))
        return *number;
    return std::nullopt;
}

std::optional<double> AppAnalytics::Value::real() const
{
    if (const auto *number = std::get_if<double>(&m_value))
        return *number;
    return std::nullopt;
}

std::optional<bool> AppAnalytics::Value::boolean() const
{
    if (const auto *flag = std::get_if<bool>(&m_value))
        return *flag;
    return std::nullopt;
}

const QSet<QString> &AppAnalytics::propertyVocabulary()
{
    static const QSet<QString> vocabulary = [] {
        static constexpr const char *kKeys[] = {
            "action",
            "analytics_schema",
            "analytics_source",
            "app_build",
            "app_bundle_id",
            "app_version",
            "authenticated",
            "backend_mode",
            "copy_to_clipboard",
            "cursor_click_style",
            "cursor_visual_style",
            "destination",
            "duration_bucket",
            "error_code",
            "error_domain",
            "error_kind",
            "error_message",
            "error_underlying",
            "export_aspect",
            "export_fps",
            "export_kind",
            "export_quality",
            "fps",
            "has_active_project",
            "has_cursor",
            "has_microphone",
            "has_system_audio",
            "has_webcam",
            "height_px",
            "include_microphone",
            "include_system_audio",
            "include_webcam",
            "kind",
            "onboarding_step",
            "os_version",
            "permission_kind",
            "platform",
            "reason",
            "share_permission",
            "show_system_cursor",
            "smoke_test",
            "social_platform",
            "source_kind",
            "team_count",
            "test_run_id",
            "width_px",
        };
        QSet<QString> keys;
        for (const char *key : kKeys)
            keys.insert(s(key));
        return keys;
    }();
    return vocabulary;
}

AnalyticsSink &AppAnalytics::sink()
{
    // The acquire load pairs with the release in ScopedSink, so a thread that sees the pointer
    // also sees the sink's contents as they were before it was installed.
    if (AnalyticsSink *installed = installedSink().load(std::memory_order_acquire))
        return *installed;
    static ClientSink client;
    return client;
}

// Installs the sink for the whole process, not just the current thread, and remembers the one it
// replaced. The sink is borrowed, so it must outlive this object and any call still using it.
AppAnalytics::ScopedSink::ScopedSink(AnalyticsSink &sink)
    : m_previous(installedSink().exchange(&sink, std::memory_order_acq_rel))
{
}

AppAnalytics::ScopedSink::~ScopedSink()
{
    // Puts back what was there before, null included, which brings the ClientSink back. Nested
    // scopes must therefore end in reverse order, or an older pointer would overwrite a newer one.
    installedSink().store(m_previous, std::memory_order_release);
}

void AppAnalytics::capture(Event event, const Properties &properties)
{
    try {
        sink().capture(event, properties);
    } catch (...) {
        // Analytics never fails towards its caller.
    }
}

void AppAnalytics::identify(const std::optional<QString> &userID, const std::optional<QString> &email,
    const std::optional<QString> &name, qint64 teamCount)
{
    try {
        // A missing or empty ID counts as signed out: the identity is reset and no signup is
        // considered.
        if (!userID || userID->isEmpty()) {
            sink().resetIdentity();
            return;
        }
        sink().identify(*userID, email, name, teamCount);

        bool firstTime = false;
        {
            // The lock spans both the read and the write of the list. Without it, two threads
            // identifying the same new user could each find the ID missing and both raise signup.
            // It is released before the event is captured.
            QMutexLocker lock(&signedUpMutex());
            UserDefaults &defaults = AppAnalyticsClient::shared().defaults();
            QStringList signedUp = defaults.stringList(s(kSignedUpUserIDsKey)).value_or(QStringList());
            if (!signedUp.contains(*userID)) {
                // The ID is recorded before the event goes out, so a capture that fails is not
                // retried at the next sign-in. With "a" stored, identifying "b" stores "a", "b"
                // and raises signup; identifying "b" again does neither.
                signedUp.append(*userID);
                defaults.setStringList(s(kSignedUpUserIDsKey), signedUp);
                firstTime = true;
            }
        }
        // Goes out under the "user:" id that identify has just stored.
        if (firstTime)
            capture(Event::signup);
    } catch (...) {
    }
}

void AppAnalytics::resetIdentity()
{
    try {
        sink().resetIdentity();
    } catch (...) {
    }
}

bool AppAnalytics::isEnabled()
{
    return AppAnalyticsClient::shared().isEnabled();
}

void AppAnalytics::setEnabled(bool enabled)
{
    try {
        const AppAnalyticsClient client = AppAnalyticsClient::shared();
        // Read before the flag is overwritten, since the comparison below needs the previous
        // state.
        const bool wasEnabled = client.isEnabled();
        client.defaults().setBool(s(AppAnalyticsClient::kEnabledKey), enabled);
        // Only a change from off to on raises the event, and only after the flag is stored.
        // Enabling twice raises it once, and switching off raises nothing.
        if (enabled && !wasEnabled)
            capture(Event::analyticsEnabled);
    } catch (...) {
    }
}

} // namespace ombrix::app
