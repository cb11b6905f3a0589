/*
 * Turns the configuration file and the command line into a ServerConfig, checks it and works out
 * the defaults that depend on other settings or on the machine. One table of options drives the
 * file reader, the command line parser and the help text; the file is applied first and the flags
 * over it. Parsing judges one setting at a time, so validate has to run on the finished result for
 * the rules between settings. The resolved getters compute their defaults when called, which makes
 * the order of the settings irrelevant. The secret key is loaded separately, and made when its
 * file is not there.
 */
#include "server/config/ServerConfig.h"

#include "foundation/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>
#include <QUrl>

#include <boost/asio/ip/address.hpp>
#include <openssl/rand.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ombrix::server::config {

namespace {

using Apply = std::function<std::optional<QString>(ServerConfig &, const QString &)>;

struct Option {
    const char *name;
    const char *valueName; // nullptr: a switch without a value
    const char *help;
    // Checks the value and stores it, or returns what is wrong with it. The text leaves out the
    // setting's name, because the callers put the flag or the file and line in front.
    Apply apply;
    // A key or secret: taken from the configuration file only, never from the command
    // line, where every user of the machine can read it.
    bool secret = false;
};

// Both bounds are included, and spaces around the number are ignored. With 0 to 65535, " 80 "
// gives 80 while "65536" and "80x" are refused. On a fault the output keeps its old value.
std::optional<QString> readInt(const QString &value, int minimum, int maximum, int &out)
{
    bool ok = false;
    const int number = value.trimmed().toInt(&ok);
    if (!ok || number < minimum || number > maximum)
        return QStringLiteral("expects a whole number from %1 to %2, not \"%3\"").arg(minimum).arg(maximum).arg(value);
    out = number;
    return std::nullopt;
}

// Seconds, with a fraction allowed ("0.5"), above zero.
std::optional<QString> readSeconds(const QString &value, std::chrono::milliseconds &out)
{
    bool ok = false;
    const double seconds = value.trimmed().toDouble(&ok);
    // Written as a negated comparison so that NaN, which compares false with everything, is
    // refused as well.
    if (!ok || !(seconds > 0) || seconds > 86400)
        return QStringLiteral("expects a number of seconds above 0 and at most 86400, not \"%1\"").arg(value);
    // Fractions of a millisecond are cut off, and the result is raised to at least 1 so that an
    // accepted value does not become a zero duration: "0.5" gives 500 ms, "0.0004" gives 1 ms.
    out = std::chrono::milliseconds(std::max<long long>(1, static_cast<long long>(seconds * 1000)));
    return std::nullopt;
}

std::optional<QString> readBool(const QString &value, bool &out)
{
    const QString v = value.trimmed().toLower();
    if (v == QLatin1String("true") || v == QLatin1String("yes") || v == QLatin1String("on") || v == QLatin1String("1"))
        out = true;
    else if (v == QLatin1String("false") || v == QLatin1String("no") || v == QLatin1String("off")
        || v == QLatin1String("0"))
        out = false;
    else
        return QStringLiteral("expects true or false, not \"%1\"").arg(value);
    return std::nullopt;
}

// Takes numeric IPv4 and IPv6 addresses and looks no names up, so "localhost" gives none.
std::optional<boost::asio::ip::address> parseAddress(const QString &text)
{
    boost::system::error_code ec;
    const auto address = boost::asio::ip::make_address(text.toStdString(), ec);
    if (ec)
        return std::nullopt;
    return address;
}

// The range leaves out the space and control characters, so a value that passes cannot break a
// header line. Empty text fails; callers that allow it test for that first.
bool isVisibleAscii(const QString &text)
{
    return !text.isEmpty()
        && std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() >= 0x21 && c.unicode() <= 0x7e; });
}

// The address of an outside service: https, or plain http to this machine only (a key
// travels with every call). Empty turns the service off.
std::optional<QString> readOutsideUrl(const QString &value, QString &out)
{
    const QString text = value.trimmed();
    if (text.isEmpty()) {
        out.clear();
        return std::nullopt;
    }
    // Strict mode refuses malformed text that QUrl would otherwise repair, which matters because
    // the text is stored as typed, not as parsed.
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    // A user name or password inside the address is refused, as is a fragment, which is not sent
    // to a server.
    bool allowed = url.isValid() && !url.host().isEmpty() && url.userInfo().isEmpty() && !url.hasFragment()
        && (scheme == QLatin1String("https") || scheme == QLatin1String("http"));
    if (allowed && scheme == QLatin1String("http")) {
        const auto address = parseAddress(url.host());
        allowed = url.host().compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0
            || (address && address->is_loopback());
    }
    if (!allowed)
        return QStringLiteral("expects an https address (or http to this machine), not \"%1\"").arg(value);
    out = text;
    return std::nullopt;
}

// A key or secret as given: visible ASCII, at most 8 KiB. The value never appears in
// a message.
std::optional<QString> readSecret(const QString &value, QString &out)
{
    const QString text = value.trimmed();
    // Empty text passes and clears the setting. The message leaves the value out, unlike those of
    // the other readers.
    if (!text.isEmpty() && (!isVisibleAscii(text) || text.size() > 8192))
        return QStringLiteral("expects up to 8192 visible ASCII characters");
    out = text;
    return std::nullopt;
}

// A key or secret read from the file named: its first line.
std::optional<QString> readSecretFile(const QString &value, QString &out)
{
    // A relative path is resolved against the working directory at the time of parsing.
    const QString path = QDir(value.trimmed()).absolutePath();
    QFile file(path);
    // Emptiness is tested on the value itself, because an empty path has already been resolved to
    // the current folder.
    if (value.trimmed().isEmpty() || !file.open(QIODevice::ReadOnly))
        return QStringLiteral("names a file that cannot be read: %1").arg(path);
    // The limit keeps a huge file named by mistake from being read into memory.
    const QByteArray text = file.read(64 * 1024);
    // Without a line break the whole text is the first line. The carriage return of a "\r\n"
    // ending is trimmed off later by readSecret.
    const QString first = QString::fromUtf8(text.left(text.indexOf('\n') < 0 ? text.size() : text.indexOf('\n')));
    if (first.trimmed().isEmpty())
        return QStringLiteral("names a file whose first line is empty: %1").arg(path);
    // The fault of readSecret is replaced by one that names the file; the content stays out of the
    // message here too.
    if (readSecret(first, out))
        return QStringLiteral("names a file whose first line is not a key (visible ASCII, at most 8192 characters): %1")
            .arg(path);
    return std::nullopt;
}

// The table is built on the first call and not changed afterwards, so pointers into it stay valid.
// Its order is the order of the help text. An entry added here is at once a file setting, a help
// line and, unless marked secret, a flag.
const std::vector<Option> &options()
{
    static const std::vector<Option> table = {
        { "listen", "ADDRESS", "address to listen on (default 127.0.0.1; 0.0.0.0 or :: for every interface)",
            [](ServerConfig &c, const QString &v) -> std::optional<QString> {
                if (!parseAddress(v.trimmed()))
                    return QStringLiteral("expects an IP address, not \"%1\"").arg(v);
                c.listenAddress = v.trimmed();
                return std::nullopt;
            } },
        { "port", "PORT", "TCP port (default 17493; 0 picks a free one and prints it)",
            [](ServerConfig &c, const QString &v) -> std::optional<QString> {
                int port = 0;
                // Read into a wider integer first; the range check then makes the narrowing to 16
                // bits lossless.
                if (auto e = readInt(v, 0, 65535, port))
                    return e;
                c.port = static_cast<std::uint16_t>(port);
                return std::nullopt;
            } },
        { "data", "FOLDER", "data folder (default $XDG_DATA_HOME/Ombrix/Service), made private (0700)",
            [](ServerConfig &c, const QString &v) -> std::optional<QString> {
                if (v.trimmed().isEmpty())
                    return QStringLiteral("expects a folder");
                // The path is made absolute and cleaned, so that names such as "/storage" can be
                // appended to it directly.
                c.dataFolder = QDir::cleanPath(QDir(v.trimmed()).absolutePath());
                return std::nullopt;
            } },
        { "web-origin", "URL", "origin of links and pages (default http://<listen address>:<port>)",
            [](ServerConfig &c, const QString &v) -> std::optional<QString> {
                QString text = v.trimmed();
                while (text.endsWith(QLatin1Char('/')))
                    text.chop(1);
                const QUrl url(text, QUrl::StrictMode);
                if (!url.isValid() || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https"))
                    || url.host().isEmpty() || !url.path().isEmpty() || url.hasQuery() || url.hasFragment()
                    || !url.userInfo().isEmpty())
                    return QStringLiteral("expects an http or https origin such as https://ombrix.example.org, not "
                                          "\"%1\"")
                        .arg(v);
                c.webOrigin = text;
                return std::nullopt;
            } },
        { "database", "DATABASE",
            "SQLite file, or a PostgreSQL connection string (postgresql://…); default ombrix.sqlite in the data "
            "folder",
            [](ServerConfig &c, const QString &v) -> std::optional<QString> {
                if (v.trimmed().isEmpty())
                    return QStringLiteral("expects a SQLite file or a PostgreSQL connection string");
                // Kept as typed. Whether it names a file or a server, and which folder a relative
                // path belongs to, is decided later, when the data folder is final.
                c.database = v.trimmed();
                return std::nullopt;
            } },
        { "tls-cert", "FILE", "TLS certificate chain (PEM); with --tls-key the service speaks https",
            [](ServerConfig &c, const QString &v) -> std::optional<QString> {
                // The path is only recorded here; validate tries to open the file.
                c.tlsCertificateFile = QDir(v.trimmed()).absolutePath();
                return std::nullopt;
            } },
        { "tls-key", "FILE", "TLS private key (PEM)",
            [](ServerConfig &c, const QString &v) -> std::optional<QString> {
                c.tlsKeyFile = QDir(v.trimmed()).absolutePath();
                return std::nullopt;
            } },
        { "signup-confirmation", "auto|admin",
            "auto: new accounts are confirmed at once (default); admin: by `ombrix-server users confirm`",
            [](ServerConfig &c, const QString &v) -> std::optional<QString> {
                // Compared in lower case, so "Admin" is accepted too.
                const QString mode = v.trimmed().toLower();
                if (mode == QLatin1String("auto"))
                    c.signupConfirmation = SignupConfirmation::Auto;
                else if (mode == QLatin1String("admin"))
                    c.signupConfirmation = SignupConfirmation::Admin;
                else
                    return QStringLiteral("expects auto or admin, not \"%1\"").arg(v);
                return std::nullopt;
            } },
        { "anon-key", "KEY", "the anonymous key the app sends as \"apikey\" (default: the app's built-in one)",
            [](ServerConfig &c, const QString &v) -> std::optional<QString> {
                // An empty key fails the visible ASCII test, which gives the lower bound of 1
                // character.
                if (!isVisibleAscii(v.trimmed()) || v.trimmed().size() > 1024)
                    return QStringLiteral("expects 1 to 1024 visible ASCII characters");
                c.anonKey = v.trimmed();
                return std::nullopt;
            } },
        { "secret-key-file", "FILE",
            "the service's signing and encryption key (default secret.key in the data folder, made at first start; "
            "instances of one deployment share one)",
            [](ServerConfig &c, const QString &v) -> std::optional<QString> {
                if (v.trimmed().isEmpty())
                    return QStringLiteral("expects a file");
                c.secretKeyFile = QDir(v.trimmed()).absolutePath();
                return std::nullopt;
            } },
        { "storage", "FOLDER",
            "where shared videos are stored (default storage in the data folder; instances of one deployment share "
            "one)",
            [](ServerConfig &c, const QString &v) -> std::optional<QString> {
                if (v.trimmed().isEmpty())
                    return QStringLiteral("expects a folder");
                // Once set, this no longer follows the data folder; resolvedStorageFolder returns
                // it as it is.
                c.storageFolder = QDir::cleanPath(QDir(v.trimmed()).absolutePath());
                return std::nullopt;
            } },
        { "max-video-size", "MIB", "largest video of a share, in MiB (default 1024); larger gets 413",
            [](ServerConfig &c, const QString &v) -> std::optional<QString> {
                int mib = 0;
                if (auto e = readInt(v, 1, 1024 * 1024, mib))
                    return e;
                // Widened before the multiplication, since the product does not fit an int: the
                // upper limit of 1048576 MiB is 1099511627776 bytes.
                c.maxVideoBytes = qint64(mib) * 1024 * 1024;
                return std::nullopt;
            } },
        { "max-share-size", "MIB", "largest share with all its files, in MiB (default 2048); larger gets 413",
            [](ServerConfig &c, const QString &v) -> std::optional<QString> {
                int mib = 0;
                if (auto e = readInt(v, 1, 1024 * 1024, mib))
                    return e;
                c.maxShareBytes = qint64(mib) * 1024 * 1024;
                return std::nullopt;
            } },
        { "flush-after", "SECONDS",
            "how long a stored file may wait before it is flushed to the disk (default 1); a file not flushed when "
            "the machine crashes is checked at the next start",
            [](ServerConfig &c, const QString &v) -> std::optional<QString> {
                int seconds = 0;
                // Zero is accepted, and a day (86400) is the most.
                if (auto e = readInt(v, 0, 24 * 3600, seconds))
                    return e;
                c.flushAfterSeconds = seconds;
                return std::nullopt;
            } },
        { "app-scheme", "SCHEME",
            "URL scheme of the app that invitation pages open (default ombrix; ombrix-staging for the staging app)",
            [](ServerConfig &c, const QString &v) -> std::optional<QString> {
                // One leading letter and up to 63 more characters, compiled once. The value is
                // lower-cased before the match, so "Ombrix" is stored as "ombrix".
                static const QRegularExpression scheme(QStringLiteral("^[a-z][a-z0-9+.-]{0,63}$"));
                const QString text = v.trimmed().toLower();
                // The two web schemes match the pattern but belong to browsers, so they are
                // refused by name.
                if (!scheme.match(text).hasMatch() || text == QLatin1String("http") || text == QLatin1String("https"))
                    return QStringLiteral("expects the app's URL scheme such as ombrix, not \"%1\"").arg(v);
                c.appScheme = text;
                return std::nullopt;
            } },
        { "invitation-days", "DAYS", "how long an invitation to a team stays open (default 7)",
            [](ServerConfig &c, const QString &v) { return readInt(v, 1, 365, c.invitationDays); } },
        { "allow-plain-http", nullptr,
            "serve plain http on a network address (only behind a reverse proxy that terminates TLS)",
            [](ServerConfig &c, const QString &v) { return readBool(v, c.allowPlainHttp); } },
        { "max-connections", "N", "connections served at once (default 4096); more wait or get 503",
            [](ServerConfig &c, const QString &v) { return readInt(v, 1, 1000000, c.maxConnections); } },
        { "header-limit", "BYTES", "largest request line and headers (default 32768); larger gets 431",
            [](ServerConfig &c, const QString &v) { return readInt(v, 1024, 1024 * 1024, c.headerLimitBytes); } },
        { "header-timeout", "SECONDS", "time to send a request's headers (default 20)",
            [](ServerConfig &c, const QString &v) { return readSeconds(v, c.headerTimeout); } },
        { "idle-timeout", "SECONDS", "how long an idle kept-alive connection stays open (default 75)",
            [](ServerConfig &c, const QString &v) { return readSeconds(v, c.idleTimeout); } },
        { "body-timeout", "SECONDS", "longest pause while a request body or a reply is sent (default 60)",
            [](ServerConfig &c, const QString &v) { return readSeconds(v, c.bodyTimeout); } },
        { "shutdown-grace", "SECONDS",
            "on SIGTERM or SIGINT, how long requests in flight may take to finish (default 20)",
            [](ServerConfig &c, const QString &v) { return readSeconds(v, c.shutdownGrace); } },
        { "io-threads", "N", "threads that serve connections (default: up to 4, by cores)",
            [](ServerConfig &c, const QString &v) { return readInt(v, 1, 256, c.ioThreads); } },
        { "worker-threads", "N", "threads for database, file and password work (default: two per core, from 16 to 32)",
            [](ServerConfig &c, const QString &v) { return readInt(v, 1, 1024, c.workerThreads); } },
        { "speech-endpoint", "URL",
            "a text-to-speech service (ElevenLabs protocol) for hosted voiceovers in place of espeak-ng "
            "(default: none)",
            [](ServerConfig &c, const QString &v) { return readOutsideUrl(v, c.speechEndpoint); } },
        { "speech-key", "KEY", "its key (configuration file only)",
            [](ServerConfig &c, const QString &v) { return readSecret(v, c.speechKey); }, true },
        { "speech-key-file", "FILE", "a file whose first line is that key",
            [](ServerConfig &c, const QString &v) { return readSecretFile(v, c.speechKey); } },
        { "script-endpoint", "URL",
            "an OpenAI-compatible chat completions address that writes voiceover scripts (default: none)",
            [](ServerConfig &c, const QString &v) { return readOutsideUrl(v, c.scriptEndpoint); } },
        { "script-key", "KEY", "its key (configuration file only)",
            [](ServerConfig &c, const QString &v) { return readSecret(v, c.scriptKey); }, true },
        { "script-key-file", "FILE", "a file whose first line is that key",
            [](ServerConfig &c, const QString &v) { return readSecretFile(v, c.scriptKey); } },
        { "script-model", "MODEL", "the model the script endpoint is asked for",
            [](ServerConfig &c, const QString &v) -> std::optional<QString> {
                // Empty is allowed here and clears the model; validate decides whether one is
                // needed.
                if (!v.trimmed().isEmpty() && (!isVisibleAscii(v.trimmed()) || v.trimmed().size() > 256))
                    return QStringLiteral("expects a model name of up to 256 visible ASCII characters");
                c.scriptModel = v.trimmed();
                return std::nullopt;
            } },
        { "x-client-id", "ID", "the OAuth 2.0 client id of this service's X app: posting to X (default: none)",
            [](ServerConfig &c, const QString &v) { return readSecret(v, c.xClientId); } },
        { "x-client-secret", "SECRET", "that app's client secret (configuration file only)",
            [](ServerConfig &c, const QString &v) { return readSecret(v, c.xClientSecret); }, true },
        { "x-client-secret-file", "FILE", "a file whose first line is that secret",
            [](ServerConfig &c, const QString &v) { return readSecretFile(v, c.xClientSecret); } },
        { "x-authorize-url", "URL",
            "X's authorisation page (https://x.com/i/oauth2/authorize); register <web origin>/oauth/twitter/callback "
            "as the X app's callback",
            [](ServerConfig &c, const QString &v) -> std::optional<QString> {
                // The app opens only https pages in the browser, loopback or not.
                if (!v.trimmed().isEmpty() && !v.trimmed().startsWith(QLatin1String("https://"), Qt::CaseInsensitive))
                    return QStringLiteral("expects an https address: the app opens no other, not \"%1\"").arg(v);
                // The prefix test comes in addition to the shared checks, which would let plain
                // http to loopback through.
                return readOutsideUrl(v, c.xAuthorizeUrl);
            } },
        { "x-token-url", "URL", "X's token exchange (https://api.x.com/2/oauth2/token)",
            [](ServerConfig &c, const QString &v) { return readOutsideUrl(v, c.xTokenUrl); } },
        { "x-api-url", "URL", "X's API root, of users/me and tweets (https://api.x.com/2)",
            [](ServerConfig &c, const QString &v) { return readOutsideUrl(v, c.xApiUrl); } },
        { "x-upload-url", "URL", "X's media upload (https://api.x.com/2/media/upload)",
            [](ServerConfig &c, const QString &v) { return readOutsideUrl(v, c.xUploadUrl); } },
        { "outside-timeout", "SECONDS", "the longest a call to an outside service may take (default 40, at most 45)",
            [](ServerConfig &c, const QString &v) -> std::optional<QString> {
                // Read into a local first, so that a value over the limit leaves the configuration
                // as it was.
                std::chrono::milliseconds timeout {};
                if (auto e = readSeconds(v, timeout))
                    return e;
                // Exactly 45 passes, 45.5 does not.
                if (timeout > std::chrono::seconds(45))
                    return QStringLiteral("expects at most 45 seconds: every call answers within 50");
                c.outsideTimeout = timeout;
                return std::nullopt;
            } },
        { "outside-ca-file", "FILE",
            "certificate authorities (PEM) trusted for calls to outside services beside the system's",
            [](ServerConfig &c, const QString &v) -> std::optional<QString> {
                // Empty has to be handled apart: made absolute, it would turn into the working
                // directory instead of switching the setting off.
                c.outsideAuthoritiesFile = v.trimmed().isEmpty() ? QString() : QDir(v.trimmed()).absolutePath();
                return std::nullopt;
            } },
    };
    return table;
}

// Names match exactly, case included. Null means unknown; "config", "help" and "version" are not
// in the table, and parseCommandLine handles them itself.
const Option *findOption(const QString &name)
{
    for (const Option &option : options()) {
        if (name == QLatin1String(option.name))
            return &option;
    }
    return nullptr;
}

// Counts the processors this process may run on, so a service pinned to 2 of 64 cores sizes its
// threads for 2. Qt's own count is the fallback when the affinity cannot be read; the result is at
// least 1.
int usableCores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0)
        return std::max(1, CPU_COUNT(&set));
    return std::max(1, QThread::idealThreadCount());
}

// Recognises the two URL forms and the "key=value" form, such as "host=db dbname=ombrix", by the
// "dbname=" in it. Anything else is taken as a SQLite path. The comparison is case-sensitive.
bool looksLikePostgres(const QString &database)
{
    return database.startsWith(QLatin1String("postgresql://")) || database.startsWith(QLatin1String("postgres://"))
        || database.contains(QLatin1String("dbname="));
}

// Takes off one pair of double quotes: "\"a b\"" becomes "a b". A lone quote mark is left as it
// is, thanks to the size test. Quotes and backslashes inside are not interpreted.
QString unquote(QString value)
{
    value = value.trimmed();
    if (value.size() >= 2 && value.startsWith(QLatin1Char('"')) && value.endsWith(QLatin1Char('"')))
        value = value.mid(1, value.size() - 2);
    return value;
}

// Tries to open the file, so that a wrong path or missing permission is reported at the start. The
// content is not looked at.
std::optional<ConfigError> readableFile(const QString &path, const QString &what)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return ConfigError { QStringLiteral("%1 %2 cannot be read: %3").arg(what, path, file.errorString()) };
    return std::nullopt;
}

} // namespace

bool ServerConfig::usesPostgres() const
{
    return looksLikePostgres(database);
}

// Empty when the database is PostgreSQL, so callers ask usesPostgres first.
QString ServerConfig::sqlitePath() const
{
    if (usesPostgres())
        return {};
    QString path = database;
    // Cuts off the 7 characters of "sqlite:", an optional prefix.
    if (path.startsWith(QLatin1String("sqlite:")))
        path = path.mid(7);
    if (path.isEmpty())
        return resolvedDataFolder() + QStringLiteral("/ombrix.sqlite");
    // A relative path counts from the data folder and not from the working directory: "a.sqlite"
    // with data folder "/srv/d" gives "/srv/d/a.sqlite". An absolute path comes back unchanged.
    return QDir(resolvedDataFolder()).absoluteFilePath(path);
}

QString ServerConfig::resolvedDataFolder() const
{
    if (!dataFolder.isEmpty())
        return dataFolder;
    return Paths::serviceData();
}

QString ServerConfig::resolvedStorageFolder() const
{
    return storageFolder.isEmpty() ? resolvedDataFolder() + QStringLiteral("/storage") : storageFolder;
}

QString ServerConfig::resolvedSecretKeyFile() const
{
    return secretKeyFile.isEmpty() ? resolvedDataFolder() + QStringLiteral("/secret.key") : secretKeyFile;
}

// Zero or less means automatic: 2 usable cores give 2 threads, 16 give 4.
int ServerConfig::resolvedIoThreads() const
{
    return ioThreads > 0 ? ioThreads : std::min(4, usableCores());
}

// A positive setting wins. Otherwise the count is two per core, held between 16 and 32: 4 cores
// give 8, raised to 16; 12 give 24; 64 give 128, cut to 32.
int ServerConfig::resolvedWorkerThreads() const
{
    // Most of the pool's work waits for a disk or the database rather than computing
    // (a password hash, which computes, takes one thread per core at most): more threads
    // than cores keep a database read from queueing behind the flushes of uploads. At
    // most 32, each with its own database connection.
    return workerThreads > 0 ? workerThreads : std::clamp(2 * usableCores(), 16, 32);
}

// Takes the port actually bound, because with port 0 the system picks one and the setting does not
// tell which. A configured origin is returned as it is and the port is ignored.
QString ServerConfig::resolvedWebOrigin(std::uint16_t boundPort) const
{
    if (!webOrigin.isEmpty())
        return webOrigin;
    QString host = listenAddress;
    const auto address = parseAddress(listenAddress);
    if (address && address->is_unspecified())
        host = address->is_v6() ? QStringLiteral("::1") : QStringLiteral("127.0.0.1");
    if (host.contains(QLatin1Char(':')))
        host = QLatin1Char('[') + host + QLatin1Char(']');
    return QStringLiteral("%1://%2:%3")
        .arg(usesTls() ? QStringLiteral("https") : QStringLiteral("http"), host)
        .arg(boundPort);
}

// Applies the settings line by line and stops at the first fault. The lines before it have already
// changed the configuration, so a caller must drop it when an error comes back. A later line for
// the same setting replaces an earlier one. The origin is used for messages only.
std::optional<ConfigError> applyConfigText(ServerConfig &config, const QString &text, const QString &origin)
{
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString line = lines[i].trimmed();
        // A "#" starts a comment only at the beginning of a line; further along it belongs to the
        // value.
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        const auto where = QStringLiteral("%1, line %2").arg(origin).arg(i + 1);
        // The first equals sign splits the line, so a value may contain more: "database = host=db
        // dbname=x" gives the value "host=db dbname=x". A line without one, or with nothing before
        // it, is refused.
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals <= 0)
            return ConfigError { QStringLiteral("%1: expected \"key = value\"").arg(where) };
        const QString key = line.left(equals).trimmed();
        const Option *option = findOption(key);
        // A configuration file cannot pull in another one.
        if (!option || key == QLatin1String("config"))
            return ConfigError { QStringLiteral("%1: unknown setting \"%2\"").arg(where, key) };
        // The secret mark is not consulted here: this is the place where such settings may be
        // given directly.
        if (auto fault = option->apply(config, unquote(line.mid(equals + 1))))
            return ConfigError { QStringLiteral("%1: %2 %3").arg(where, key, *fault) };
    }
    return std::nullopt;
}

// Expects the arguments without the program's name, since the first word that is not a flag
// becomes the command. Goes through them twice: once to find and apply the configuration file,
// once for the rest. The result is not validated yet.
std::variant<CommandLine, ConfigError> parseCommandLine(const QStringList &arguments)
{
    CommandLine result;
    // The file is read first, so that flags given anywhere override it.
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        QString path;
        if (arguments[i] == QLatin1String("--config")) {
            if (i + 1 >= arguments.size())
                return ConfigError { QStringLiteral("--config expects a file") };
            path = arguments[i + 1];
        } else if (arguments[i].startsWith(QLatin1String("--config="))) {
            // Skips the 9 characters of "--config=".
            path = arguments[i].mid(9);
        } else {
            continue;
        }
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return ConfigError {
                QStringLiteral("the configuration file %1 cannot be read: %2").arg(path, file.errorString())
            };
        if (auto fault = applyConfigText(result.config, QString::fromUtf8(file.readAll()), path))
            return *fault;
        // The first --config found is the one that counts; the second pass steps over any further
        // ones without reading them.
        break;
    }

    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments[i];
        // The first bare word is the command and the later ones are its arguments. A word with a
        // single dash lands here too, and the command has to judge it, as backupCommand does.
        if (!argument.startsWith(QLatin1String("--"))) {
            if (result.command.isEmpty()) {
                result.command = argument;
                continue;
            }
            result.commandArguments.append(argument);
            continue;
        }
        QString name = argument.mid(2);
        // Tells "--name=", which gives an empty value, from "--name", which gives none and takes
        // the next word.
        std::optional<QString> inlineValue;
        // Splits at the first equals sign, so "--database=host=db dbname=x" keeps the rest of the
        // connection string whole.
        if (const qsizetype equals = name.indexOf(QLatin1Char('=')); equals >= 0) {
            inlineValue = name.mid(equals + 1);
            name = name.left(equals);
        }
        if (name == QLatin1String("help")) {
            result.help = true;
            continue;
        }
        if (name == QLatin1String("version")) {
            result.version = true;
            continue;
        }
        if (name == QLatin1String("config")) {
            // The file was read in the first pass. When its name is a separate word, that word is
            // stepped over as well, or it would be taken for the command.
            if (!inlineValue)
                ++i;
            continue;
        }
        const Option *option = findOption(name);
        if (!option) {
            // After a command, an unknown flag is handed on whole for the command to interpret;
            // before one it is an error. Flags from the table are applied to the configuration in
            // either position.
            if (!result.command.isEmpty()) {
                result.commandArguments.append(argument);
                continue;
            }
            return ConfigError { QStringLiteral("unknown option --%1").arg(name) };
        }
        // Tested before the value is looked at, so the message cannot repeat the secret. The
        // advice holds because the table has a "-file" option for each setting marked secret.
        if (option->secret)
            return ConfigError { QStringLiteral("--%1 would show it to every user of this machine: put \"%1 = …\" in "
                                                "the --config file, or name a file with --%1-file")
                                     .arg(name) };
        QString value;
        if (!option->valueName) {
            // A switch does not take the next word: "--allow-plain-http" means true and
            // "--allow-plain-http=no" means false, but in "--allow-plain-http no" the "no" is read
            // as a command or its argument.
            value = inlineValue.value_or(QStringLiteral("true"));
        } else if (inlineValue) {
            value = *inlineValue;
        } else {
            if (i + 1 >= arguments.size())
                return ConfigError { QStringLiteral("--%1 expects %2").arg(name, QLatin1String(option->valueName)) };
            // The next word is the value whatever it looks like, even with leading dashes.
            // Advancing the index keeps the loop from reading it again as an argument.
            value = arguments[++i];
        }
        if (auto fault = option->apply(result.config, value))
            return ConfigError { QStringLiteral("--%1 %2").arg(name, *fault) };
    }
    return result;
}

// Checks the rules between settings, which the table's functions cannot see because they handle
// one value each. It must run after the file and the flags have both been applied, since either
// may supply the missing half of a pair. The first fault found is returned; none means the
// configuration is accepted.
std::optional<ConfigError> validate(const ServerConfig &config)
{
    // True when exactly one of the two is given.
    if (config.tlsCertificateFile.isEmpty() != config.tlsKeyFile.isEmpty())
        return ConfigError { QStringLiteral("--tls-cert and --tls-key go together: give both or neither") };
    if (config.usesTls()) {
        if (auto fault = readableFile(config.tlsCertificateFile, QStringLiteral("the TLS certificate")))
            return fault;
        if (auto fault = readableFile(config.tlsKeyFile, QStringLiteral("the TLS key")))
            return fault;
    }
    if (!config.outsideAuthoritiesFile.isEmpty()) {
        if (auto fault = readableFile(config.outsideAuthoritiesFile, QStringLiteral("the outside-ca-file")))
            return fault;
    }
    if (config.scriptWritingSetUp() && config.scriptModel.isEmpty())
        return ConfigError { QStringLiteral("script-endpoint is set but script-model is not: name the model to ask") };
    // Settings that would have no effect are refused instead of ignored, so a forgotten or
    // misspelt endpoint shows at the start. The speech key is treated the same way below.
    if (!config.scriptWritingSetUp() && (!config.scriptKey.isEmpty() || !config.scriptModel.isEmpty()))
        return ConfigError { QStringLiteral("script-key or script-model is set but script-endpoint is not") };
    if (!config.outsideSpeechSetUp() && !config.speechKey.isEmpty())
        return ConfigError { QStringLiteral("speech-key is set but speech-endpoint is not") };
    // Pairs each address with its option name, so that one loop applies both rules and the message
    // can name the setting at fault.
    const std::pair<const char *, const QString *> xEndpoints[]
        = { { "x-authorize-url", &config.xAuthorizeUrl }, { "x-token-url", &config.xTokenUrl },
              { "x-api-url", &config.xApiUrl }, { "x-upload-url", &config.xUploadUrl } };
    for (const auto &[name, value] : xEndpoints) {
        // The client id acts as the switch for the group: with it all four addresses are required,
        // and without it none may be set.
        if (config.xSetUp() && value->isEmpty())
            return ConfigError { QStringLiteral("x-client-id is set but %1 is not: posting to X needs all of "
                                                "x-authorize-url, x-token-url, x-api-url and x-upload-url")
                                     .arg(QLatin1String(name)) };
        if (!config.xSetUp() && !value->isEmpty())
            return ConfigError { QStringLiteral("%1 is set but x-client-id is not").arg(QLatin1String(name)) };
    }
    // The secret is refused without the client id, but the id is accepted without a secret.
    if (!config.xSetUp() && !config.xClientSecret.isEmpty())
        return ConfigError { QStringLiteral("x-client-secret is set but x-client-id is not") };
    const auto address = parseAddress(config.listenAddress);
    if (!config.usesTls() && !(address && address->is_loopback()) && !config.allowPlainHttp)
        return ConfigError { QStringLiteral(
            "listening on %1 with plain http would carry sign-in tokens in the clear over the network: give "
            "--tls-cert and --tls-key, or --allow-plain-http when a reverse proxy on this host terminates TLS")
                                 .arg(config.listenAddress) };
    return std::nullopt;
}

// The option lines come from the table. The entries for --config, --help and --version are written
// out here, because the table does not hold them.
QString helpText()
{
    QString text = QStringLiteral(
        "Usage: ombrix-server [options]              serve (local mode with no options)\n"
        "       ombrix-server [options] users …       manage accounts (add, confirm, list, remove)\n"
        "       ombrix-server [options] teams …       manage teams (create, add-member, list)\n"
        "       ombrix-server [options] backup DIR    copy the database and stored files while serving\n"
        "\n"
        "Options (also settings of the --config file, as \"name = value\" lines):\n");
    const auto line = [&](const QString &flag, const QString &help) {
        // Pads the flag to 34 columns so that the descriptions line up; a longer flag is not cut
        // and pushes its description to the right.
        text += QStringLiteral("  %1 %2\n").arg(flag.leftJustified(34), help);
    };
    line(QStringLiteral("--config FILE"), QStringLiteral("read settings from FILE first; flags override them"));
    for (const Option &option : options()) {
        QString flag = QStringLiteral("--") + QLatin1String(option.name);
        if (option.valueName)
            flag += QLatin1Char(' ') + QLatin1String(option.valueName);
        // Some help strings hold characters beyond ASCII, such as the ellipsis, and so have to be
        // decoded as UTF-8; the flag names are plain ASCII.
        line(flag, QString::fromUtf8(option.help));
    }
    line(QStringLiteral("--help"), QStringLiteral("show this text"));
    line(QStringLiteral("--version"), QStringLiteral("show the version"));
    text += QStringLiteral(
        "\nOnce listening, the service prints \"listening on <origin>\" on standard output. SIGTERM or SIGINT stop\n"
        "it: new connections are refused and requests in flight finish within the shutdown grace.\n"
        "An invalid configuration ends with exit status 2.\n");
    return text;
}

// Returns the key as 32 raw bytes, while the file holds it as 64 hexadecimal digits and a line
// break. An existing file is read and not altered, even when its content is refused.
std::variant<QByteArray, ConfigError> loadOrCreateSecretKey(const QString &path)
{
    const QByteArray nativePath = QFile::encodeName(path);
    // The result is not tested: if the folder cannot be made, opening the file in it fails below
    // and reports the cause.
    QDir().mkpath(QFileInfo(path).absolutePath());
    // A new key is written under a temporary name and linked into place, so that a
    // reader never sees a half-written file and a second instance racing on the same
    // new file keeps the first one's key.
    if (::access(nativePath.constData(), F_OK) != 0) {
        unsigned char key[32];
        if (RAND_bytes(key, sizeof key) != 1)
            return ConfigError { QStringLiteral("no random bytes for a new secret key") };
        const QByteArray hex = QByteArray(reinterpret_cast<const char *>(key), sizeof key).toHex() + '\n';
        // Wipes the raw bytes on the stack with a call the compiler does not drop, as it may drop
        // a memset on memory that is not read again.
        OPENSSL_cleanse(key, sizeof key);
        // The process id keeps two instances on one machine from writing to the same temporary
        // file.
        const QByteArray temporary = nativePath + ".new-" + QByteArray::number(::getpid());
        // The mode gives access to the owner alone from the moment the file exists. Truncating
        // clears what an interrupted earlier run with the same process id may have left.
        const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0)
            return ConfigError { QStringLiteral("the secret key file %1 cannot be made: %2")
                                     .arg(path, QString::fromLocal8Bit(std::strerror(errno))) };
        // A short write counts as a failure. The flush comes before the link, so that the final
        // name does not appear ahead of the content on the disk.
        const bool written = ::write(fd, hex.constData(), hex.size()) == hex.size() && ::fsync(fd) == 0;
        ::close(fd);
        if (!written) {
            ::unlink(temporary.constData());
            return ConfigError { QStringLiteral("the secret key file %1 cannot be written").arg(path) };
        }
        // Unlike a rename, a link fails when the name already exists, so it cannot replace a key
        // another instance has just put there.
        const bool linked = ::link(temporary.constData(), nativePath.constData()) == 0;
        // Saved at once, because the unlink that follows may overwrite errno.
        const int linkError = errno;
        ::unlink(temporary.constData());
        // An existing name means another instance was faster, which is no error: its key is read
        // below.
        if (!linked && linkError != EEXIST)
            return ConfigError { QStringLiteral("the secret key file %1 cannot be made: %2")
                                     .arg(path, QString::fromLocal8Bit(std::strerror(linkError))) };
    }
    // The key is read back from the file even when it was made just now, so that instances that
    // raced for the name all return the one that won.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return ConfigError {
            QStringLiteral("the secret key file %1 cannot be read: %2").arg(path, file.errorString())
        };
    // A valid file has 65 bytes, so 256 leave room for surrounding blanks while a wrong file is
    // not read in full.
    const QByteArray text = file.read(256).trimmed();
    const QByteArray key = QByteArray::fromHex(text);
    // The sizes alone do not prove the text valid, because fromHex skips characters that are not
    // hexadecimal: 63 digits and one "x" still decode to 32 bytes. Encoding the result again and
    // comparing it with the text catches that. Upper-case digits are accepted.
    if (text.size() != 64 || key.size() != 32 || key.toHex() != text.toLower())
        return ConfigError {
            QStringLiteral("the secret key file %1 does not hold a key (64 hexadecimal digits)").arg(path)
        };
    return key;
}

} // namespace ombrix::server::config
