#pragma once

#include <QMap>
#include <QSet>
#include <QString>
#include <QtGlobal>

#include <concepts>
#include <exception>
#include <memory>
#include <optional>
#include <variant>

// Product analytics: the one place through which every part of the application
// records a product event, a named event with a small map of typed properties.
//
//   AppAnalytics::capture(AppAnalytics::Event::recordingStarted,
//                         {{"source_kind", "display"}, {"fps", 60}});
//   AppAnalytics::capture(AppAnalytics::Event::recordingFailed, AppAnalytics::errorProperties(error));
//
// Every call returns at once, never throws and never blocks the calling thread: the
// events go to the current AnalyticsSink, by default the process-wide analytics
// client, which decides on its own thread whether anything is sent (the user's
// setting, the project token), under which identity, with which properties.
// Tests of other subsystems install a RecordingAnalyticsSink with ScopedSink.
namespace ombrix::app {

class AnalyticsSink;

class AppAnalytics {
public:
    AppAnalytics() = delete;

    // Events in their order of declaration; the raw value is the name on the wire.
    enum class Event {
        appOpened,
        userSignedIn,
        userSignedOut,
        authFailed,
        signup,
        onboardingShown,
        onboardingCompleted,
        onboardingSkipped,
        permissionPromptShown,
        permissionGranted,
        permissionDenied,
        permissionRelaunchRequired,
        firstRecordingModalOpened,
        recordingStartRequested,
        recordingStarted,
        recordingCompleted,
        recordingCancelled,
        recordingFailed,
        screenshotCaptured,
        screenshotFailed,
        exportStarted,
        exportCompleted,
        exportFailed,
        socialExportStarted,
        socialExportCompleted,
        socialExportFailed,
        shareStarted,
        shareCompleted,
        shareFailed,
        shareUpdateStarted,
        shareUpdateCompleted,
        shareUpdateFailed,
        analyticsEnabled,
    };
    static QString rawValue(Event event);
    static std::optional<Event> eventFromRawValue(const QString &raw);
    static const QList<Event> &allEvents();

    // A property value: text, 64-bit integer, double or boolean. Equal when of the
    // same kind with equal payloads (doubles by numeric equality, so NaN never).
    class Value {
    public:
        enum class Kind { string, integer, real, boolean };

        Value()
            : m_value(QString())
        {
        }
        Value(const QString &text)
            : m_value(text)
        {
        }
        Value(const char *text)
            : m_value(QString::fromUtf8(text))
        {
        }
        Value(bool flag)
            : m_value(flag)
        {
        }
        Value(double number)
            : m_value(number)
        {
        }
        Value(float number)
            : m_value(double(number))
        {
        }
        template <std::integral T>
        requires(!std::same_as<T, bool>) Value(T number)
            : m_value(qint64(number))
        {
        }

        Kind kind() const { return Kind(m_value.index()); }
        // Each is nullopt for a value of another kind.
        std::optional<QString> string() const;
        std::optional<qint64> integer() const;
        std::optional<double> real() const;
        std::optional<bool> boolean() const;

        bool operator==(const Value &other) const = default;

    private:
        std::variant<QString, qint64, double, bool> m_value;
    };
    using Properties = QMap<QString, Value>;

    // The keys a caller's property may have; others are dropped before sending.
    static const QSet<QString> &propertyVocabulary();

    // --- entry points (any thread; none throws, none blocks) -------------------
    static void capture(Event event, const Properties &properties = {});
    // The signed-in account: stores the person for later events and sends the
    // identify call; the first identify of a user id on this installation also
    // captures "desktop_signup". An empty or missing user id forgets the person.
    static void identify(const std::optional<QString> &userID, const std::optional<QString> &email,
        const std::optional<QString> &name, qint64 teamCount);
    // Forgets the signed-in person (sign-out): later events go out under a fresh
    // anonymous installation id.
    static void resetIdentity();
    // The privacy switch of the settings window. Switching on from off captures
    // "desktop_analytics_enabled"; switching off sends nothing and keeps the identity.
    static void setEnabled(bool enabled);
    static bool isEnabled();

    // --- classifiers -------------------------------------------------------------
    // Low-cardinality texts for failure and duration properties.
    static QString errorKindFromMessage(const QString &message);

    // An error as the classifiers see it: a domain, a code, the user-facing
    // description and at most one underlying error (deeper ones are never looked at).
    struct ErrorInfo {
        QString domain;
        qint64 code = 0;
        QString description;
        std::shared_ptr<const ErrorInfo> underlying;

        ErrorInfo withUnderlying(ErrorInfo cause) const;
    };
    // Describes a thrown error: an ombrix::Error gives its errorDomain() (else its
    // type name), errorCode() and userMessage(); a media error is of kMediaErrorDomain
    // with its libav code; std::system_error of the POSIX family is kPosixErrorDomain
    // with its errno; any other std::exception gives its type name and what(). An error
    // thrown with std::throw_with_nested carries the nested one as its underlying error.
    static ErrorInfo errorInfo(const std::exception &error);
    static ErrorInfo errorInfo(std::exception_ptr error);
    // A failed network transfer: `code` is a QNetworkReply::NetworkError value.
    static ErrorInfo networkErrorInfo(int code, const QString &description);

    static QString errorKind(const ErrorInfo &error);
    static QString errorKind(const std::exception &error) { return errorKind(errorInfo(error)); }
    static QString errorKind(std::exception_ptr error) { return errorKind(errorInfo(std::move(error))); }

    // "error_kind", "error_domain", "error_code", "error_message" (300 characters) and,
    // with an underlying error, "error_underlying" (200 characters). Texts are made
    // safe first (see safeText).
    static Properties errorProperties(const ErrorInfo &error);
    static Properties errorProperties(const std::exception &error) { return errorProperties(errorInfo(error)); }
    static Properties errorProperties(std::exception_ptr error) { return errorProperties(errorInfo(std::move(error))); }

    static QString durationBucketForMilliseconds(qint64 milliseconds);
    static QString durationBucketForSeconds(double seconds);

    // Error domains the classifiers know on this platform.
    static constexpr const char *kNetworkErrorDomain = "ombrix.network"; // codes: QNetworkReply::NetworkError
    static constexpr const char *kPosixErrorDomain = "posix"; // codes: errno
    static constexpr const char *kMediaErrorDomain = "ombrix.media"; // codes: libav error or media kind

    // --- text helpers ------------------------------------------------------------
    // The first `count` user-perceived characters (grapheme clusters) of `text`.
    static QString prefixCharacters(const QString &text, qsizetype count);
    // `text` without what must never leave the machine: absolute file paths, "~/"
    // paths and file URLs (the user's home above all, whole even when names hold
    // spaces or brackets) become "<path>"; bearer and basic credentials, keys,
    // passwords, signed tokens, project tokens and credentials in URLs become
    // "<redacted>".
    static QString safeText(const QString &text);

    // --- where events go ---------------------------------------------------------
    // The sink in force: the installed override, or the process-wide client.
    static AnalyticsSink &sink();

    // Installs `sink` for the life of the object (tests of other subsystems).
    class ScopedSink {
    public:
        explicit ScopedSink(AnalyticsSink &sink);
        ~ScopedSink();
        ScopedSink(const ScopedSink &) = delete;
        ScopedSink &operator=(const ScopedSink &) = delete;

    private:
        AnalyticsSink *m_previous;
    };
};

// Receives what AppAnalytics records. Implementations must return at once and may be
// called from any thread.
class AnalyticsSink {
public:
    virtual ~AnalyticsSink() = default;
    virtual void capture(AppAnalytics::Event event, const AppAnalytics::Properties &properties) = 0;
    // `userID` is never empty here.
    virtual void identify(const QString &userID, const std::optional<QString> &email,
        const std::optional<QString> &name, qint64 teamCount)
        = 0;
    virtual void resetIdentity() = 0;
};

} // namespace ombrix::app
