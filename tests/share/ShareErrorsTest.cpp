/*
 * Pins down how share failures are classified and worded, how server replies are shortened, and
 * how backend settings become addresses. The error tests build exception pointers, some with a
 * nested cause, and compare the classification or message each one gives. The address tests fill
 * in configurations by hand, while the last test loads them from stored defaults and a fake
 * keyring. That last test installs a process-wide secret reader itself, since there is no fixture
 * here to set it up or clear it.
 */
#include "api/RemoteAPIError.h"
#include "api/ShareBackendConfig.h"
#include "api/TransportError.h"
#include "foundation/Async.h"
#include "foundation/UserDefaults.h"
#include "render/ExportError.h"
#include "share/clients/ShareClientSupport.h"

#include "TempHome.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <system_error>

using namespace ombrix;
using namespace ombrix::share;
using api::BYOBackendConfig;
using api::ShareBackendMode;
using api::SupabaseShareConfig;
using exporting::ExportError;
using exporting::exportErrorMessage;
using exporting::isShareSizeLimitError;

namespace {

// The copy is made with the static type E, so pass the concrete exception type; through a base
// reference the derived part would be sliced off.
template <typename E> std::exception_ptr thrown(const E &error)
{
    return std::make_exception_ptr(error);
}

// `error` thrown with `cause` nested in it.
template <typename E, typename C> std::exception_ptr nested(const E &error, const C &cause)
{
    // throw_with_nested captures the exception being handled at that moment, so it must run inside
    // the handler for cause. The outer block then catches the combined exception while its nested
    // cause is still attached.
    try {
        try {
            throw cause;
        } catch (...) {
            std::throw_with_nested(error);
        }
    } catch (...) {
        return std::current_exception();
    }
    return {};
}

} // namespace

TEST(ShareErrors, SizeLimitErrorsAreShareFailuresThatSaySo)
{
    // Both the type and the text decide. A share failure counts if it carries status 413 or a
    // known size phrase, even under status 400. The same words in a RemoteAPIError, or "413" in a
    // plain runtime_error, do not count, and neither does a null pointer.
    const struct {
        std::exception_ptr error;
        bool sizeLimit;
    } cases[] = {
        { thrown(ExportError::shareFailed(QStringLiteral("Payload Too Large"))), true },
        { thrown(ExportError::shareFailed(QStringLiteral("status 413: Upload failed."))), true },
        { thrown(ExportError::shareFailed(QStringLiteral("status 400: The object exceeded the maximum allowed size"))),
            true },
        { thrown(ExportError::shareFailed(QStringLiteral("status 400: Bad request"))), false },
        // A shown message cut short still counts by the whole reply text.
        { thrown(ExportError::shareFailed(
              QStringLiteral("status 400: <html>"), QStringLiteral("<html>") + QString(400, 'x') + "object exceeded")),
            true },
        { thrown(ExportError(ExportError::Kind::shareNotConfigured)), false },
        { thrown(api::RemoteAPIError::http(413, QStringLiteral("Payload Too Large"))), false },
        { thrown(std::runtime_error("413")), false },
        { std::exception_ptr(), false },
    };
    for (const auto &c : cases)
        EXPECT_EQ(isShareSizeLimitError(c.error), c.sizeLimit) << exportErrorMessage(c.error).toStdString();
}

TEST(ShareErrors, MessagesNameGenericFailuresAndTheirCause)
{
    const QString generic = QStringLiteral("The export could not be completed.");
    const api::TransportError lost = api::TransportError::fromNetworkError(QNetworkReply::RemoteHostClosedError, false);
    // Surrounding whitespace is trimmed, and a 413 with no text gets the size limit message. An
    // empty or generic message gains the error's type and code in brackets so that reports can be
    // told apart. If such an error has a nested cause, the cause's message follows after a dash
    // with its own type and code. The system_error row computes its expected text, because the
    // wording depends on the platform.
    const struct {
        std::exception_ptr error;
        QString message;
    } cases[] = {
        { thrown(ExportError::shareFailed(QStringLiteral("status 413: "))), exporting::shareSizeLimitMessage() },
        { thrown(ExportError::shareFailed(QStringLiteral("  status 500: down \n"))),
            QStringLiteral("status 500: down") },
        { thrown(ExportError(ExportError::Kind::emptyTimeline)), QStringLiteral("Nothing to export.") },
        { thrown(ExportError::shareFailed(QString())), generic + QStringLiteral(" (ExportError 0)") },
        { thrown(ExportError::shareFailed(QStringLiteral("The operation couldn\u2019t be completed."))),
            QStringLiteral("The operation couldn\u2019t be completed. (ExportError 0)") },
        { thrown(lost), lost.userMessage() },
        // Developer text of foreign exceptions is not shown.
        { thrown(std::runtime_error("vector::_M_range_check")), generic + QStringLiteral(" (std::runtime_error 0)") },
        { thrown(std::system_error(std::make_error_code(std::errc::no_space_on_device))),
            QString::fromUtf8(std::system_error(std::make_error_code(std::errc::no_space_on_device)).what()) },
        { nested(ExportError::shareFailed(QString()), lost),
            generic + QStringLiteral(" (ExportError 0) \u2014 ") + lost.userMessage()
                + QStringLiteral(" (QNetworkReply ") + QString::number(int(QNetworkReply::RemoteHostClosedError))
                + QLatin1Char(')') },
        // A specific sentence stands alone, cause or not.
        { nested(ExportError::shareFailed(QStringLiteral("Upload failed.")), lost), QStringLiteral("Upload failed.") },
    };
    for (const auto &c : cases)
        EXPECT_EQ(exportErrorMessage(c.error), c.message);
}

TEST(ShareErrors, ReplyTextsAreCutForTheTaskRow)
{
    // Control characters are replaced one for one, so the tab gives one space and the CR LF pair
    // gives two.
    EXPECT_EQ(shownReplyText(QStringLiteral("a\tb\r\nc")), QStringLiteral("a b  c"));
    const QString page = QStringLiteral("<html>") + QString(1000, QLatin1Char('y'));
    // The page has 1006 characters. The shown message keeps the first 300 after the status prefix,
    // while fullText() keeps them all, which lets the size check look beyond the cut.
    const ExportError failure = replyFailure(502, page);
    EXPECT_EQ(failure.userMessage(), QStringLiteral("status 502: ") + page.left(300));
    EXPECT_EQ(failure.fullText(), page);
    // Status 0 means there is no HTTP status to show, so the prefix is dropped.
    EXPECT_EQ(replyFailure(0, QStringLiteral("x")).userMessage(), QStringLiteral("x"));

    // Only the first 64 KiB are read; a character cut there is left out.
    QByteArray body(kReplyTextBytes - 1, 'a');
    // The two-byte character straddles the limit: its lead byte is the last one read and its
    // second byte falls outside. Dropping the partial character leaves kReplyTextBytes - 1
    // characters. Bytes that are invalid in themselves, as in the check after it, give no text at
    // all.
    body += QByteArray("\xc3\xa9tail");
    EXPECT_EQ(replyText(body).value_or(QString()).size(), kReplyTextBytes - 1);
    EXPECT_FALSE(replyText(QByteArray("\xff\xfe")).has_value());
}

TEST(ShareBackendSettings, AddressesOfStorageSharePagesAndEndpoints)
{
    SupabaseShareConfig supabase;
    // Trailing slashes, even doubled ones, must not reach the built addresses, which join their
    // parts with a single slash.
    supabase.baseURL = QStringLiteral("https://p.example.co//");
    supabase.bucket = QStringLiteral("b");
    supabase.shareHost = QStringLiteral("https://share.example/");
    const QUrl fallback(QStringLiteral("https://fallback.example/v.mp4"));
    // A path pattern works with or without its outer slashes, so "/s/" and "s" both give /s/ID. A
    // pattern ending in "id=" takes the ID directly, with no slash between. One that starts with
    // "?" is attached straight to the host.
    const struct {
        QString pattern;
        QString page;
    } patterns[] = {
        { QStringLiteral("/s/"), QStringLiteral("https://share.example/s/ID") },
        { QStringLiteral("s"), QStringLiteral("https://share.example/s/ID") },
        { QStringLiteral("/view?id="), QStringLiteral("https://share.example/view?id=ID") },
        { QStringLiteral("view?id="), QStringLiteral("https://share.example/view?id=ID") },
        { QStringLiteral("?id="), QStringLiteral("https://share.example?id=ID") },
    };
    for (const auto &p : patterns) {
        supabase.shareURLPattern = p.pattern;
        EXPECT_EQ(supabase.shareURL(QStringLiteral("ID"), fallback).toString(), p.page);
    }
    EXPECT_EQ(supabase.storageObjectURL(QStringLiteral("exports/A/v.mp4"))->toString(),
        QStringLiteral("https://p.example.co/storage/v1/object/b/exports/A/v.mp4"));
    EXPECT_EQ(supabase.publicObjectURL(QStringLiteral("exports/A/v.mp4"))->toString(),
        QStringLiteral("https://p.example.co/storage/v1/object/public/b/exports/A/v.mp4"));
    // Names of files are object names: escaped in the address, never read as a query or fragment.
    const QString named = QStringLiteral("exports/A/My demo #1 100%?.mp4");
    for (const std::optional<QUrl> &url : { supabase.storageObjectURL(named), supabase.publicObjectURL(named) }) {
        // Stops the test here if there is no address, since the lines below dereference the
        // optional.
        ASSERT_TRUE(url.has_value());
        EXPECT_TRUE(url->toEncoded().endsWith("/b/exports/A/My%20demo%20%231%20100%25%3F.mp4"))
            << url->toEncoded().constData();
        EXPECT_FALSE(url->hasFragment());
        EXPECT_FALSE(url->hasQuery());
        // Decoding has to give back the original name, which would fail if the percent sign were
        // escaped twice or the name cut at "#" or "?".
        EXPECT_TRUE(url->path(QUrl::FullyDecoded).endsWith(QStringLiteral("/b/") + named));
    }
    // A share host that is empty, or empty once its slash is stripped, can't form a page, so the
    // fallback address is returned unchanged.
    for (const QString &host : { QString(), QStringLiteral("/") }) {
        supabase.shareHost = host;
        EXPECT_EQ(supabase.shareURL(QStringLiteral("ID"), fallback), fallback);
    }
    // Nothing remains of this base after the slashes are stripped, so the result is no address
    // rather than a relative one.
    supabase.baseURL = QStringLiteral("//");
    EXPECT_FALSE(supabase.storageObjectURL(QStringLiteral("x")).has_value());

    // Slashes are stripped from both sides of the join: "api//" and "/uploads/" become
    // api/uploads. Share pages hang off the second field, the host, and so don't contain the /api
    // part.
    BYOBackendConfig byo { QStringLiteral("https://own.example/api//"), QStringLiteral("https://own.example/"), {} };
    EXPECT_EQ(
        byo.endpointURL(QStringLiteral("/uploads/"))->toString(), QStringLiteral("https://own.example/api/uploads"));
    EXPECT_EQ(byo.shareURL(QStringLiteral("ID"), fallback).toString(), QStringLiteral("https://own.example/shares/ID"));
    byo.baseURL = QStringLiteral("/");
    EXPECT_FALSE(byo.endpointURL(QStringLiteral("health")).has_value());
}

TEST(ShareBackendSettings, CurrentReadsDefaultsAndTheKeyring)
{
    test::TempHome home;
    QMap<QString, QString> keyring;
    // The reader refers to the local keyring, so entries inserted later are visible to it, and it
    // must be removed before this function returns.
    api::setShareSecretReader([&keyring](QString account) -> QCoro::Task<std::optional<QString>> {
        if (keyring.contains(account))
            co_return keyring.value(account);
        co_return std::nullopt;
    });
    UserDefaults &defaults = UserDefaults::standard();

    SupabaseShareConfig hosted = ombrix::waitFor(SupabaseShareConfig::current());
    EXPECT_EQ(hosted.mode, ShareBackendMode::hosted);
    EXPECT_EQ(hosted.bucket, QStringLiteral("kova-exports"));
    EXPECT_EQ(hosted.metadataTable, QStringLiteral("kova_exports"));
    EXPECT_EQ(hosted.shareURLPattern, QStringLiteral("/s/"));
    defaults.setString(QStringLiteral("kovaShareBackendMode"), QStringLiteral("somethingElse"));
    // An unrecognized mode has to give the same configuration as no mode at all, in every field
    // that the comparison covers.
    EXPECT_EQ(ombrix::waitFor(SupabaseShareConfig::current()), hosted);

    defaults.setString(QStringLiteral("kovaShareBackendMode"), QStringLiteral("customSupabase"));
    defaults.setString(QStringLiteral("kovaCustomSupabaseURL"), QStringLiteral(" https://mine.example \n"));
    // With no customSupabaseAnonKey entry, the key is taken from this older account name. Once
    // both exist, as happens below, the custom one wins.
    keyring.insert(QStringLiteral("supabaseAnonKey"), QStringLiteral("old-key"));
    SupabaseShareConfig custom = ombrix::waitFor(SupabaseShareConfig::current());
    EXPECT_EQ(custom.mode, ShareBackendMode::customSupabase);
    EXPECT_EQ(custom.baseURL, QStringLiteral("https://mine.example"));
    EXPECT_EQ(custom.anonKey, QStringLiteral("old-key"));
    EXPECT_EQ(custom.bucket, QStringLiteral("kova-exports"));
    keyring.insert(QStringLiteral("customSupabaseAnonKey"), QStringLiteral("new-key"));
    // Stores an empty bucket rather than removing the entry. The default name applies when the
    // entry is absent, as in the check above, so the two cases must stay separate.
    defaults.setString(QStringLiteral("kovaCustomSupabaseBucket"), QString());
    custom = ombrix::waitFor(SupabaseShareConfig::current());
    EXPECT_EQ(custom.anonKey, QStringLiteral("new-key"));
    EXPECT_EQ(custom.bucket, QString()); // present but empty stays empty

    defaults.setString(QStringLiteral("kovaShareBackendMode"), QStringLiteral("byoHTTP"));
    defaults.setString(QStringLiteral("kovaBYOBackendURL"), QStringLiteral("https://own.example/"));
    keyring.insert(QStringLiteral("byoBackendBearerToken"), QStringLiteral("tok"));
    const BYOBackendConfig byo = ombrix::waitFor(BYOBackendConfig::current());
    // The single address setting fills both the base and the share host. Its trailing slash is
    // kept as stored and is removed later, when addresses are built.
    EXPECT_EQ(byo,
        (BYOBackendConfig {
            QStringLiteral("https://own.example/"), QStringLiteral("https://own.example/"), QStringLiteral("tok") }));
    // The Supabase configuration can also be loaded in this mode. It then builds share pages on
    // the user's own host, and its key is empty even though the keyring still holds both Supabase
    // entries.
    const SupabaseShareConfig byoMode = ombrix::waitFor(SupabaseShareConfig::current());
    EXPECT_EQ(byoMode.mode, ShareBackendMode::byoHTTP);
    EXPECT_EQ(byoMode.shareURL(QStringLiteral("ID"), {}).toString(), QStringLiteral("https://own.example/shares/ID"));
    EXPECT_TRUE(byoMode.anonKey.isEmpty());
    // Clears the reader before keyring goes out of scope, or it would be left with a dangling
    // reference.
    api::setShareSecretReader({});
}
