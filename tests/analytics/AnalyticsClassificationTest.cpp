#include "api/RemoteAPIError.h"
#include "foundation/Error.h"
#include "media/MediaError.h"
#include "services/AppAnalytics.h"

#include "AnalyticsTestSupport.h"
#include "TempHome.h"

#include <QDir>
#include <QNetworkReply>

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <system_error>

using namespace ombrix;
using ombrix::app::AppAnalytics;
using ErrorInfo = AppAnalytics::ErrorInfo;

namespace ombrix::test {
enum class CaptureLikeKind { starting, writing, diskFull };
class CaptureLikeError : public KindedError<CaptureLikeKind> {
public:
    using KindedError::KindedError;
};
class NamedDomainError : public Error {
public:
    using Error::Error;
    QString errorDomain() const override { return QStringLiteral("ombrix.capture"); }
    qint64 errorCode() const override { return 7; }
};
} // namespace ombrix::test

namespace {

using ombrix::test::str;

ErrorInfo info(const char *domain, qint64 code, const char *description = "")
{
    return ErrorInfo { str(domain), code, str(description), nullptr };
}

template <typename F> std::exception_ptr thrown(F f)
{
    try {
        f();
    } catch (...) {
        return std::current_exception();
    }
    return {};
}

} // namespace

TEST(AnalyticsClassification, ErrorKindFromMessageFollowsTheRuleOrder)
{
    const struct {
        const char *message;
        const char *kind;
    } cases[] = {
        { "", "unknown" },
        { "Something broke", "unknown" },
        { "The operation was CANCELLED by the user", "cancelled" },
        { "Access denied and cancelled", "cancelled" }, // rule 1 before rule 2
        { "Permission missing", "permission" },
        { "App is not authorized to capture", "permission" },
        { "No space left on device", "disk_space" },
        { "Disk full", "disk_space" },
        { "Storage unavailable", "disk_space" },
        { "The Internet connection appears to be offline.", "network" },
        { "The request timed out.", "network" },
        { "network auth failure", "network" }, // rule 4 before rule 5
        { "Please sign in again", "auth" },
        { "HTTP 401", "auth" },
        { "Authentication failed", "auth" },
        { "Payload Too Large", "payload_too_large" },
        { "HTTP 413", "payload_too_large" },
        { "Could not decode the body", "api_response" },
        { "Unexpected response from API.", "api_response" },
    };
    for (const auto &c : cases)
        EXPECT_EQ(AppAnalytics::errorKindFromMessage(str(c.message)), str(c.kind)) << c.message;
}

TEST(AnalyticsClassification, ErrorKindLooksAtTheErrorThenItsCause)
{
    const QString network = str(AppAnalytics::kNetworkErrorDomain);
    const QString posix = str(AppAnalytics::kPosixErrorDomain);
    const QString media = str(AppAnalytics::kMediaErrorDomain);
    auto make = [](const QString &domain, qint64 code, const char *description = "") {
        return ErrorInfo { domain, code, str(description), nullptr };
    };
    ErrorInfo deep = info("ombrix.capture", 1, "failed");
    deep.underlying = std::make_shared<ErrorInfo>(
        ErrorInfo { str("ombrix.library"), 2, str("wrapped"), std::make_shared<ErrorInfo>(make(media, 1)) });

    const struct {
        const char *name;
        ErrorInfo error;
        const char *kind;
    } cases[] = {
        { "network time-out without reading the message", make(network, QNetworkReply::TimeoutError, "cancelled"),
            "timeout" },
        { "network authentication", make(network, QNetworkReply::AuthenticationRequiredError), "auth" },
        { "proxy authentication", make(network, QNetworkReply::ProxyAuthenticationRequiredError), "auth" },
        { "any other network code", make(network, QNetworkReply::ConnectionRefusedError, "permission denied"),
            "network" },
        { "timed out in a message of another domain", info("ombrix.share", 3, "The request timed out."), "network" },
        { "no space for a write", make(posix, ENOSPC), "disk_space" },
        { "quota exceeded", make(posix, EDQUOT), "disk_space" },
        { "other posix codes go on to the message", make(posix, EACCES, "Permission denied"), "permission" },
        { "media", make(media, -5, "anything"), "export_render" },
        { "cause decides when the error does not",
            info("ombrix.foundation", 4, "failed").withUnderlying(make(network, QNetworkReply::HostNotFoundError)),
            "network" },
        { "cause time-out", info("ombrix.foundation", 4).withUnderlying(make(network, QNetworkReply::TimeoutError)),
            "timeout" },
        { "the error decides before its cause",
            make(network, QNetworkReply::ConnectionRefusedError).withUnderlying(make(media, 1)), "network" },
        { "posix without space passes to the cause", make(posix, EIO).withUnderlying(make(media, 1)), "export_render" },
        { "undecided: the first error's message",
            info("x", 1, "Permission denied").withUnderlying(info("y", 2, "offline")), "permission" },
        { "a cause's cause is never looked at", deep, "unknown" },
    };
    for (const auto &c : cases)
        EXPECT_EQ(AppAnalytics::errorKind(c.error), str(c.kind)) << c.name;
}

TEST(AnalyticsClassification, ThrownErrorsAreDescribedWithDomainCodeAndCause)
{
    const auto diskFull = thrown([] { throw std::system_error(ENOSPC, std::generic_category()); });
    const ErrorInfo posix = AppAnalytics::errorInfo(diskFull);
    EXPECT_EQ(posix.domain, str(AppAnalytics::kPosixErrorDomain));
    EXPECT_EQ(posix.code, ENOSPC);
    EXPECT_EQ(AppAnalytics::errorKind(diskFull), str("disk_space"));

    const auto nested = thrown([&] {
        try {
            std::rethrow_exception(diskFull);
        } catch (...) {
            std::throw_with_nested(
                test::CaptureLikeError(test::CaptureLikeKind::writing, str("The recording could not be saved.")));
        }
    });
    const ErrorInfo wrapped = AppAnalytics::errorInfo(nested);
    EXPECT_EQ(wrapped.domain, str("ombrix::test::CaptureLikeError"));
    EXPECT_EQ(wrapped.code, 1);
    EXPECT_EQ(wrapped.description, str("The recording could not be saved."));
    ASSERT_TRUE(wrapped.underlying);
    EXPECT_EQ(wrapped.underlying->code, ENOSPC);
    EXPECT_EQ(AppAnalytics::errorKind(nested), str("disk_space"));
    const auto properties = AppAnalytics::errorProperties(nested);
    EXPECT_EQ(properties.value(str("error_underlying")).string(),
        str("posix %1: ").arg(ENOSPC) + QString::fromStdString(std::generic_category().message(ENOSPC)));

    const ErrorInfo named = AppAnalytics::errorInfo(test::NamedDomainError(str("x")));
    EXPECT_EQ(named.domain, str("ombrix.capture"));
    EXPECT_EQ(named.code, 7);

    const media::MediaError encodeFailed(media::MediaError::Kind::Encode, str("encoder refused the frame"));
    EXPECT_EQ(AppAnalytics::errorInfo(encodeFailed).domain, str(AppAnalytics::kMediaErrorDomain));
    EXPECT_EQ(AppAnalytics::errorKind(encodeFailed), str("export_render"));

    const auto tooLarge = api::RemoteAPIError::http(413, str("body too big"));
    EXPECT_EQ(AppAnalytics::errorInfo(tooLarge).code, 413);
    EXPECT_EQ(AppAnalytics::errorKind(tooLarge), str("payload_too_large"));

    const ErrorInfo plain = AppAnalytics::errorInfo(std::runtime_error("boom"));
    EXPECT_EQ(plain.domain, str("std::runtime_error"));
    EXPECT_EQ(plain.code, 0);
    EXPECT_EQ(plain.description, str("boom"));
    EXPECT_FALSE(plain.underlying);

    EXPECT_EQ(AppAnalytics::errorInfo(std::exception_ptr()).domain, str("unknown"));
    EXPECT_EQ(AppAnalytics::errorInfo(thrown([] { throw 42; })).domain, str("unknown"));
}

TEST(AnalyticsClassification, ErrorPropertiesAreCutAndSafe)
{
    test::TempHome home;
    const ErrorInfo error
        = ErrorInfo { str("ombrix.export"), 3, QString(500, QLatin1Char('m')), nullptr }.withUnderlying(
            ErrorInfo { str("posix"), ENOSPC, QString(500, QLatin1Char('u')), nullptr });

    const auto properties = AppAnalytics::errorProperties(error);
    EXPECT_EQ(properties.keys(),
        (QStringList { str("error_code"), str("error_domain"), str("error_kind"), str("error_message"),
            str("error_underlying") }));
    EXPECT_EQ(properties.value(str("error_kind")), AppAnalytics::Value("disk_space")) << "decided by the cause";
    EXPECT_EQ(properties.value(str("error_domain")), AppAnalytics::Value("ombrix.export"));
    EXPECT_EQ(properties.value(str("error_code")), AppAnalytics::Value(3));
    EXPECT_EQ(properties.value(str("error_message")).string()->size(), 300);
    const QString underlying = *properties.value(str("error_underlying")).string();
    EXPECT_EQ(underlying.size(), 200);
    EXPECT_TRUE(underlying.startsWith(str("posix %1: uuu").arg(ENOSPC)));

    const QString takePath = QDir::homePath() + str("/Videos/take.mp4");
    const auto withPath = AppAnalytics::errorProperties(ErrorInfo {
        str("posix"), ENOSPC, str("Could not write ") + takePath + str(": No space left on device"), nullptr });
    EXPECT_EQ(withPath.value(str("error_message")).string(), str("Could not write <path>: No space left on device"));
    EXPECT_EQ(withPath.value(str("error_kind")).string(), str("disk_space"));
    EXPECT_FALSE(withPath.contains(str("error_underlying")));
}

TEST(AnalyticsClassification, DurationBuckets)
{
    const struct {
        qint64 milliseconds;
        const char *bucket;
    } milliseconds[] = {
        { -5000, "under_10s" },
        { -10999, "under_10s" },
        { 0, "under_10s" },
        { 9999, "under_10s" },
        { 10000, "10s_30s" },
        { 29999, "10s_30s" },
        { 30000, "30s_1m" },
        { 59999, "30s_1m" },
        { 60000, "1m_3m" },
        { 179999, "1m_3m" },
        { 180000, "3m_10m" },
        { 599999, "3m_10m" },
        { 600000, "10m_30m" },
        { 1799999, "10m_30m" },
        { 1800000, "30m_plus" },
        { std::numeric_limits<qint64>::max(), "30m_plus" },
    };
    for (const auto &c : milliseconds)
        EXPECT_EQ(AppAnalytics::durationBucketForMilliseconds(c.milliseconds), str(c.bucket)) << c.milliseconds;

    const struct {
        double seconds;
        const char *bucket;
    } seconds[] = {
        { 9.999, "under_10s" },
        { 10.0, "10s_30s" },
        { 1799.9, "10m_30m" },
        { 1800.0, "30m_plus" },
        { std::nan(""), "30m_plus" },
        { -std::numeric_limits<double>::infinity(), "under_10s" },
        { std::numeric_limits<double>::infinity(), "30m_plus" },
    };
    for (const auto &c : seconds)
        EXPECT_EQ(AppAnalytics::durationBucketForSeconds(c.seconds), str(c.bucket)) << c.seconds;
}

TEST(AnalyticsClassification, PrefixCountsUserPerceivedCharacters)
{
    const QString flag = str("\U0001F1E9\U0001F1EA"); // one flag, four code units
    const QString accented = str("e\u0301"); // e + combining acute
    const QString family = str("\U0001F468\u200D\U0001F469\u200D\U0001F467"); // one ZWJ sequence
    const struct {
        QString text;
        qsizetype count;
        QString expected;
    } cases[] = {
        { str("abcdef"), 3, str("abc") },
        { str("abc"), 3, str("abc") },
        { str("abc"), 0, QString() },
        { flag.repeated(5), 3, flag.repeated(3) },
        { accented.repeated(4), 2, accented.repeated(2) },
        { family + str("xyz"), 2, family + str("x") },
        { str("ab") + flag, 3, str("ab") + flag },
    };
    for (const auto &c : cases)
        EXPECT_EQ(AppAnalytics::prefixCharacters(c.text, c.count), c.expected) << c.text.toStdString();
}

TEST(AnalyticsClassification, SafeTextRemovesPathsAndSecrets)
{
    test::TempHome home;
    const QString homePath = QDir::homePath();
    const struct {
        QString text;
        QString expected;
    } cases[] = {
        { str("Could not write ") + homePath + str("/Videos/take.mp4: No space left on device"),
            str("Could not write <path>: No space left on device") },
        { str("Folder ") + homePath + str(" is read-only"), str("Folder <path> is read-only") },
        { str("open /tmp/ombrix-abc/x.mov failed"), str("open <path> failed") },
        { str("missing (/var/lib/thing)"), str("missing (<path>)") },
        { str("file:///srv/media/y.mp4 missing"), str("<path> missing") },
        { str("see ~/Movies/a.mp4"), str("see <path>") },
        { str("I/O error, 50/50 and/or https://api.example.com/v1/videos"),
            str("I/O error, 50/50 and/or https://api.example.com/v1/videos") },
        { str("Authorization: Bearer abcdefghijklmnop"), str("Authorization: Bearer <redacted>") },
        { str("GET /capture?api_key=phc_123456&x=1"), str("GET <path>?api_key=<redacted>&x=1") },
        { str("{\"access_token\":\"abc.def\"}"), str("{\"access_token\":\"<redacted>\"}") },
        { str("token eyJhbGciOi.eyJzdWIi.sig rejected"), str("token <redacted> rejected") },
        { str("Incorrect key sk-proj-ABCDEFGHIJKLMNOP123"), str("Incorrect key <redacted>") },
        { str("https://user:hunter2@host.example/path"), str("https://<redacted>@host.example/path") },
        { str("password=hunter2 rejected"), str("password=<redacted> rejected") },
        { str("Recording failed: display went away"), str("Recording failed: display went away") },
        // Names with spaces, brackets and quotes go out whole, not up to their first space.
        { str("Could not open \"") + homePath + str("/Client Acme Confidential/demo.mp4\""),
            str("Could not open \"<path>\"") },
        { str("Could not read /media/alice/USB Stick/takes/x.mp4"), str("Could not read <path>") },
        { str("/media/alice/USB Stick/My Clip.mp4: Permission denied"), str("<path>: Permission denied") },
        { str("Saved to ") + homePath + str("/My Movies/Demo Take.mp4."), str("Saved to <path>.") },
        { str("Saved to ~/My Movies/Demo Take.mp4"), str("Saved to <path>") },
        { str("(Could not open ~/Videos/Clip (1).mp4 for writing: Permission denied)"),
            str("(Could not open <path>: Permission denied)") },
        { str("(") + homePath + str("/.local/share/Ombrix/Recordings: Not a directory)"),
            str("(<path>: Not a directory)") },
        { str("skipped [/srv/Shared Media/take [final].mp4] and went on"), str("skipped [<path>] and went on") },
        { str("'~/Bob's Videos/x.mp4' is missing"), str("'<path>' is missing") },
        { str("\u201C") + homePath + str("/My Videos/x.mp4\u201D couldn't be opened as media."),
            str("\u201C<path>\u201D couldn't be opened as media.") },
        { str("\"file:///media/alice/My Disk/a b.mp4\" missing"), str("\"<path>\" missing") },
        { str("Opening file://") + homePath + str("/My Videos/a b.mp4"), str("Opening <path>") },
        // An ordinary path still ends at its word, and the words after it stay.
        { str("open /tmp/x.mov failed, I/O error"), str("open <path> failed, I/O error") },
        { str("open /tmp/x.mov via https://api.example.com/v1"), str("open <path> via https://api.example.com/v1") },
        // Basic credentials and bare project tokens.
        { str("Authorization: Basic dXNlcjpodW50ZXIy"), str("Authorization: Basic <redacted>") },
        { str("proxy refused Basic YWxpY2U6czNjcmV0 (407)"), str("proxy refused Basic <redacted> (407)") },
        { str("basic authentication failed"), str("basic authentication failed") },
        { str("project phc_AbCdEf1234567890xyz rejected"), str("project <redacted> rejected") },
    };
    for (const auto &c : cases)
        EXPECT_EQ(AppAnalytics::safeText(c.text), c.expected) << c.text.toStdString();
}

TEST(AnalyticsClassification, ValuesCompareByKindAndPayload)
{
    using Value = AppAnalytics::Value;
    EXPECT_EQ(Value(60).kind(), Value::Kind::integer);
    EXPECT_EQ(Value(qint64(1) << 40).integer(), qint64(1) << 40);
    EXPECT_EQ(Value(std::size_t(3)).kind(), Value::Kind::integer);
    EXPECT_EQ(Value(true).kind(), Value::Kind::boolean);
    EXPECT_EQ(Value(0.5).kind(), Value::Kind::real);
    EXPECT_EQ(Value("display").kind(), Value::Kind::string);
    EXPECT_EQ(Value("display"), Value(str("display")));
    EXPECT_NE(Value(1), Value(1.0));
    EXPECT_NE(Value(1), Value(true));
    EXPECT_NE(Value(std::nan("")), Value(std::nan("")));
    EXPECT_EQ(Value(2.5), Value(2.5));
}
