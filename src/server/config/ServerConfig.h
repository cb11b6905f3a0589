#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <optional>
#include <variant>

// The settings of one ombrix-server process: where it listens, where it keeps its
// data, which database it uses, how sign-ups are confirmed and the limits of its HTTP
// layer. Every setting has a local default, so `ombrix-server` with no arguments
// serves one desktop; a file (`--config FILE`, lines of "key = value") and flags of
// the same names change them, flags winning over the file.
namespace ombrix::server::config {

// The port the app's own build points at for a service on this machine: fixed, away
// from the common ones and from the ephemeral range.
inline constexpr std::uint16_t kDefaultPort = 17493;
// The anonymous key the app sends as "apikey" to the auth REST of a local service.
// It is public (every copy of the app carries it): it tells the service's own app
// from other callers, it guards nothing secret. A deployment may set its own.
inline constexpr const char *kDefaultAnonKey = "ombrix-local-anon-key";

enum class SignupConfirmation { Auto, Admin };

struct ServerConfig {
    QString listenAddress = QStringLiteral("127.0.0.1");
    std::uint16_t port = kDefaultPort; // 0: any free port, reported once bound
    // $XDG_DATA_HOME/Ombrix/Service unless set; made 0700 at start.
    QString dataFolder;
    // The origin that links and pages name, without a trailing "/". Empty: the
    // listening address and port (https with TLS), known once bound.
    QString webOrigin;
    // Empty: the SQLite file "ombrix.sqlite" in the data folder. A "postgresql://" or
    // "postgres://" URL, or a libpq "key=value" string holding "dbname=": PostgreSQL.
    // Anything else: a SQLite file.
    QString database;
    QString tlsCertificateFile;
    QString tlsKeyFile;
    SignupConfirmation signupConfirmation = SignupConfirmation::Auto;
    QString anonKey = QString::fromLatin1(kDefaultAnonKey);
    // Empty: "secret.key" in the data folder. Instances of one deployment share one.
    QString secretKeyFile;
    // The URL scheme of the app the web pages open ("ombrix", "ombrix-staging" for the
    // staging app).
    QString appScheme = QStringLiteral("ombrix");
    // How long an invitation to a team stays open.
    int invitationDays = 7;
    // Plain http on an address other than loopback carries tokens in the clear; it is
    // refused unless this is set (a reverse proxy on that network terminating TLS).
    bool allowPlainHttp = false;

    // Where shared videos and their files are stored. Empty: "storage" in the data
    // folder. Instances of one deployment share one (a shared file system).
    QString storageFolder;
    // The largest video a share may have, and the largest share with all its files.
    qint64 maxVideoBytes = 1024ll * 1024 * 1024;
    qint64 maxShareBytes = 2048ll * 1024 * 1024;
    // How long a newly stored file may wait in the page cache before the service flushes
    // it to the disk, in seconds: files that arrive together are flushed together.
    int flushAfterSeconds = 1;

    // HTTP limits.
    int maxConnections = 4096;
    int headerLimitBytes = 32 * 1024;
    std::chrono::milliseconds headerTimeout { std::chrono::seconds(20) };
    std::chrono::milliseconds idleTimeout { std::chrono::seconds(75) };
    std::chrono::milliseconds bodyTimeout { std::chrono::seconds(60) };
    std::chrono::milliseconds shutdownGrace { std::chrono::seconds(20) };
    int ioThreads = 0; // 0: up to four, by the cores this process may use
    int workerThreads = 0; // 0: two for each of those cores, from 16 to 32

    // Outside services the service calls. Every one is off while its settings are
    // empty (the default): its calls then answer 503 and say it is not set up.
    // Addresses are https, or http to this machine. Keys and secrets come from the
    // configuration file or a file it names, never from the command line (every user
    // of the machine sees that), and never reach a log.
    //
    // Speech: a text-to-speech service speaking the ElevenLabs protocol (POST
    // <endpoint>/text-to-speech/<voice id>, the key as "xi-api-key"), used for hosted
    // voiceovers in place of the service's own espeak-ng voices.
    QString speechEndpoint;
    QString speechKey;
    // Script writing: an OpenAI-compatible chat completions address, its key (may stay
    // empty for a local model that takes none) and the model asked for.
    QString scriptEndpoint;
    QString scriptKey;
    QString scriptModel;
    // Posting to X: the app's OAuth 2.0 client (the secret may stay empty for a public
    // client) and X's endpoints: the authorisation page, the token exchange, the API
    // root (users/me, tweets) and the media upload.
    QString xClientId;
    QString xClientSecret;
    QString xAuthorizeUrl;
    QString xTokenUrl;
    QString xApiUrl;
    QString xUploadUrl;
    // Certificate authorities (PEM) trusted for outside calls beside the system's.
    QString outsideAuthoritiesFile;
    // The longest an outside call may take; below the 50 s in which every call of the
    // service answers (a slower outside service gets 504).
    std::chrono::milliseconds outsideTimeout { std::chrono::seconds(40) };

    bool usesTls() const { return !tlsCertificateFile.isEmpty(); }
    bool usesPostgres() const;
    // The SQLite file in use (empty for PostgreSQL).
    QString sqlitePath() const;
    // The data folder, the secret key file and the thread counts with their defaults
    // filled in.
    QString resolvedDataFolder() const;
    QString resolvedSecretKeyFile() const;
    QString resolvedStorageFolder() const;
    int resolvedIoThreads() const;
    int resolvedWorkerThreads() const;
    // The web origin, given the port actually bound.
    QString resolvedWebOrigin(std::uint16_t boundPort) const;
    bool outsideSpeechSetUp() const { return !speechEndpoint.isEmpty(); }
    bool scriptWritingSetUp() const { return !scriptEndpoint.isEmpty(); }
    bool xSetUp() const { return !xClientId.isEmpty(); }
};

// A command line read: the configuration, and the subcommand with its own arguments
// when one was named ("users add someone@example.com" → "users", {"add", "…"}).
struct CommandLine {
    ServerConfig config;
    QString command; // empty: serve
    QStringList commandArguments;
    bool help = false;
    bool version = false;
};

struct ConfigError {
    QString message;
};

// Reads the arguments (without the program name): options anywhere, "--name value" or
// "--name=value"; "--config FILE" first loads that file. The first word that is not an
// option names the subcommand; options after it that are not the service's own go to
// the subcommand as they stand. Checks every value; the first fault is the error.
std::variant<CommandLine, ConfigError> parseCommandLine(const QStringList &arguments);

// Applies the lines of a configuration file's text ("key = value", "#" comments,
// values optionally in double quotes). `origin` names the file in errors.
std::optional<ConfigError> applyConfigText(ServerConfig &config, const QString &text, const QString &origin);

// Checks a whole configuration: the values together (both TLS files or neither, plain
// http on a network address) and that the named files can be read.
std::optional<ConfigError> validate(const ServerConfig &config);

// The text of `ombrix-server --help`.
QString helpText();

// Reads the service's secret key (32 bytes, stored as 64 hexadecimal digits), making
// the file with a new random key (mode 0600) when it does not exist. Two instances
// starting at once on one new shared file both end with the same key.
std::variant<QByteArray, ConfigError> loadOrCreateSecretKey(const QString &path);

} // namespace ombrix::server::config
