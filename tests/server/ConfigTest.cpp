// The service's settings: defaults, the file and flags, faults, the secret key file,
// and the program's answers to a bad configuration.
#include "OmbrixServerProcess.h"
#include "server/config/ServerConfig.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace ombrix::server::config;
using ombrix::test::OmbrixServerProcess;

namespace {

// ADD_FAILURE records the fault without leaving the function, because a function that returns a
// value cannot use the ASSERT macros. A caller then goes on with a default CommandLine, so later
// checks may fail as well; the first message is the one to read.
CommandLine parsed(const QStringList &arguments)
{
    auto result = parseCommandLine(arguments);
    if (auto *fault = std::get_if<ConfigError>(&result)) {
        ADD_FAILURE() << fault->message.toStdString();
        return {};
    }
    return std::get<CommandLine>(result);
}

} // namespace

TEST(ServerConfig, LocalDefaultsNeedNoFile)
{
    // The default paths are derived from this variable, so a fixed value makes them predictable.
    // It has to stay set until the last path has been resolved, which is why it is unset only at
    // the end of the test.
    qputenv("XDG_DATA_HOME", "/tmp/ombrix-config-test-home");
    const CommandLine line = parsed({});
    const ServerConfig &c = line.config;
    EXPECT_TRUE(line.command.isEmpty());
    EXPECT_EQ(c.listenAddress, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(c.port, 17493);
    EXPECT_EQ(c.resolvedDataFolder(), QStringLiteral("/tmp/ombrix-config-test-home/Ombrix/Service"));
    EXPECT_EQ(c.sqlitePath(), QStringLiteral("/tmp/ombrix-config-test-home/Ombrix/Service/ombrix.sqlite"));
    EXPECT_EQ(c.resolvedSecretKeyFile(), QStringLiteral("/tmp/ombrix-config-test-home/Ombrix/Service/secret.key"));
    // No web origin is configured, so it is built from the listen address and the port passed in,
    // not from c.port.
    EXPECT_EQ(c.resolvedWebOrigin(17493), QStringLiteral("http://127.0.0.1:17493"));
    EXPECT_EQ(c.anonKey, QString::fromLatin1(kDefaultAnonKey));
    EXPECT_EQ(c.signupConfirmation, SignupConfirmation::Auto);
    EXPECT_FALSE(c.usesPostgres());
    EXPECT_FALSE(validate(c));
    // The checks above are EXPECTs, which do not leave the test, so this line is reached even
    // after one of them fails.
    qunsetenv("XDG_DATA_HOME");
}

TEST(ServerConfig, FlagsOverrideTheFileAndCommandsKeepTheirOwnArguments)
{
    QTemporaryDir folder;
    QFile file(folder.path() + QStringLiteral("/server.conf"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Several lines exercise a detail of the format: a comment, a trailing slash on the origin, a
    // quoted value that itself contains no quotes, and a fractional number of seconds.
    file.write("# a team server\n"
               "listen = 0.0.0.0\n"
               "port = 8443\n"
               "web-origin = https://ombrix.example.org/\n"
               "database = \"postgresql://ombrix@db.example.org/ombrix\"\n"
               "signup-confirmation = admin\n"
               "allow-plain-http = true\n"
               "header-timeout = 2.5\n");
    // parseCommandLine opens the file by name, so the buffered text must be on disk first.
    file.close();
    // The service's flags are mixed in among the command's words on purpose, and --config comes
    // last. The port must still be 9000 and not the file's 8443, so a flag wins over the file
    // wherever it stands.
    const CommandLine line = parsed({ QStringLiteral("users"), QStringLiteral("add"), QStringLiteral("--port"),
        QStringLiteral("9000"), QStringLiteral("someone@example.org"), QStringLiteral("--admin"),
        QStringLiteral("--config"), file.fileName() });
    const ServerConfig &c = line.config;
    EXPECT_EQ(line.command, QStringLiteral("users"));
    // The first bare word becomes the command. What is left keeps its order once --port 9000 and
    // --config with its file are taken out. --admin is no setting of the service, yet after a
    // command it is handed on instead of being refused as an unknown option.
    EXPECT_EQ(line.commandArguments,
        (QStringList { QStringLiteral("add"), QStringLiteral("someone@example.org"), QStringLiteral("--admin") }));
    EXPECT_EQ(c.listenAddress, QStringLiteral("0.0.0.0"));
    EXPECT_EQ(c.port, 9000);
    // The file's value ends in a slash; the stored origin does not.
    EXPECT_EQ(c.webOrigin, QStringLiteral("https://ombrix.example.org"));
    EXPECT_TRUE(c.usesPostgres());
    // With a PostgreSQL database there is no SQLite file, and an empty path says so.
    EXPECT_TRUE(c.sqlitePath().isEmpty());
    EXPECT_EQ(c.signupConfirmation, SignupConfirmation::Admin);
    // Timeouts are given in seconds and kept in milliseconds: 2.5 becomes 2500.
    EXPECT_EQ(c.headerTimeout, std::chrono::milliseconds(2500));
    EXPECT_FALSE(validate(c));

    // This covers the --name=value form, and a switch that takes no value.
    const CommandLine any = parsed({ QStringLiteral("--listen=::"), QStringLiteral("--allow-plain-http") });
    // The address :: means every interface and cannot be visited, so the origin names the loopback
    // address ::1 instead, in the brackets that a URL needs around IPv6. The 5 is the argument,
    // not the configured port.
    EXPECT_EQ(any.config.resolvedWebOrigin(5), QStringLiteral("http://[::1]:5"));
}

// Faults come from two places. parseCommandLine refuses a single value or line it cannot accept,
// while validate refuses settings that are fine one by one but not together. Each table below goes
// with one of them.
TEST(ServerConfig, FaultsAreNamed)
{
    QTemporaryDir folder;
    int files = 0;
    // Each call writes a new file, bad1.conf, bad2.conf and so on, and returns its path. The QFile
    // is destroyed on return, which closes it, so the text is on disk before it is parsed.
    const auto write = [&](const QByteArray &text) {
        QFile file(folder.path() + QStringLiteral("/bad%1.conf").arg(++files));
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(text);
        return file.fileName();
    };
    const struct {
        QStringList arguments;
        const char *fault;
    } cases[] = {
        { { QStringLiteral("--port"), QStringLiteral("70000") }, "--port expects a whole number from 0 to 65535" },
        { { QStringLiteral("--port") }, "--port expects PORT" },
        { { QStringLiteral("--listen"), QStringLiteral("localhost") }, "--listen expects an IP address" },
        { { QStringLiteral("--web-origin"), QStringLiteral("ftp://x") },
            "--web-origin expects an http or https origin" },
        { { QStringLiteral("--web-origin"), QStringLiteral("https://x/path") }, "--web-origin expects" },
        { { QStringLiteral("--signup-confirmation"), QStringLiteral("never") }, "expects auto or admin" },
        { { QStringLiteral("--anon-key"), QStringLiteral("with space") }, "--anon-key expects 1 to 1024 visible" },
        { { QStringLiteral("--idle-timeout"), QStringLiteral("0") }, "--idle-timeout expects a number of seconds" },
        { { QStringLiteral("--frobnicate") }, "unknown option --frobnicate" },
        { { QStringLiteral("--config"), folder.path() + QStringLiteral("/missing.conf") }, "cannot be read" },
        { { QStringLiteral("--config"), write("port 5\n") }, "bad1.conf, line 1: expected \"key = value\"" },
        { { QStringLiteral("--config"), write("\n# x\ncolour = blue\n") },
            "bad2.conf, line 3: unknown setting \"colour\"" },
        { { QStringLiteral("--config"), write("max-connections = -1\n") }, "line 1: max-connections expects" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.arguments.join(QLatin1Char(' ')).toStdString());
        auto result = parseCommandLine(c.arguments);
        // This must stop the test, since std::get throws when the variant holds the other type.
        ASSERT_TRUE(std::holds_alternative<ConfigError>(result));
        EXPECT_TRUE(std::get<ConfigError>(result).message.contains(QLatin1String(c.fault)))
            << std::get<ConfigError>(result).message.toStdString();
    }

    // Each of these parses without a fault, so only validate can refuse it.
    const struct {
        QStringList arguments;
        const char *fault;
    } together[] = {
        { { QStringLiteral("--tls-cert"), QStringLiteral("/c.pem") }, "--tls-cert and --tls-key go together" },
        { { QStringLiteral("--tls-cert"), QStringLiteral("/nonexistent/c.pem"), QStringLiteral("--tls-key"),
              QStringLiteral("/nonexistent/k.pem") },
            "the TLS certificate /nonexistent/c.pem cannot be read" },
        { { QStringLiteral("--listen"), QStringLiteral("0.0.0.0") }, "would carry sign-in tokens in the clear" },
    };
    for (const auto &c : together) {
        SCOPED_TRACE(c.arguments.join(QLatin1Char(' ')).toStdString());
        // parsed reports a parse fault as a failure of its own, so a case that belongs in the
        // table above shows up here.
        const auto fault = validate(parsed(c.arguments).config);
        ASSERT_TRUE(fault);
        EXPECT_TRUE(fault->message.contains(QLatin1String(c.fault))) << fault->message.toStdString();
    }
}

TEST(ServerConfig, SecretKeyIsMadeOnceAndPrivately)
{
    QTemporaryDir folder;
    // The keys folder does not exist yet, so making the key includes making its folder.
    const QString path = folder.path() + QStringLiteral("/keys/secret.key");
    const auto first = loadOrCreateSecretKey(path);
    ASSERT_TRUE(std::holds_alternative<QByteArray>(first));
    EXPECT_EQ(std::get<QByteArray>(first).size(), 32);
    struct stat info { };
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    // The mask drops the file type bits and leaves the permissions. 0600 lets the owner read and
    // write, and nobody else.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // The second call finds the file and must return the same bytes; a key made anew would differ.
    const auto again = loadOrCreateSecretKey(path);
    EXPECT_EQ(std::get<QByteArray>(again), std::get<QByteArray>(first));

    // A file that exists but holds no key gives a fault, not a key.
    QFile broken(folder.path() + QStringLiteral("/broken.key"));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("not a key\n");
    broken.close();
    const auto fault = loadOrCreateSecretKey(broken.fileName());
    ASSERT_TRUE(std::holds_alternative<ConfigError>(fault));
    EXPECT_TRUE(std::get<ConfigError>(fault).message.contains(QLatin1String("does not hold a key")));
}

// This runs the real program and tells its exit statuses apart: 0 for help, 2 for a bad
// configuration, and 1 when the settings are good but the service cannot start.
TEST(ServerConfig, TheProgramEndsWithStatusTwoOnABadConfiguration)
{
    const struct {
        QStringList arguments;
        int status;
        const char *output; // in stdout for 0, in stderr otherwise
    } cases[] = {
        { { QStringLiteral("--help") }, 0, "--max-connections N" },
        { { QStringLiteral("--port"), QStringLiteral("x") }, 2, "ombrix-server: --port expects" },
        { { QStringLiteral("--tls-key"), QStringLiteral("/k.pem") }, 2, "go together" },
        { { QStringLiteral("frobnicate") }, 2, "unknown command \"frobnicate\"" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.arguments.join(QLatin1Char(' ')).toStdString());
        QProcess program;
        program.start(OmbrixServerProcess::programPath(), c.arguments);
        // The wait is bounded, so a program that wrongly starts serving fails the test after a
        // minute instead of hanging it. It must also come before exitCode, which means nothing
        // until the process has ended.
        ASSERT_TRUE(program.waitForFinished(60000));
        EXPECT_EQ(program.exitCode(), c.status);
        const QString text
            = QString::fromUtf8(c.status == 0 ? program.readAllStandardOutput() : program.readAllStandardError());
        EXPECT_TRUE(text.contains(QLatin1String(c.output))) << text.toStdString();
    }
    // A port that is taken is a clear failure too.
    OmbrixServerProcess first;
    // The first server must be up before its port is read, as the second is told to use that same
    // port.
    ASSERT_TRUE(first.start()) << first.failure().toStdString();
    QProcess second;
    // The second server gets a data folder of its own, so that the port is the only thing the two
    // compete for.
    second.start(OmbrixServerProcess::programPath(),
        { QStringLiteral("--data"), first.dataFolder() + QStringLiteral("-second"), QStringLiteral("--port"),
            QString::number(first.port()) });
    ASSERT_TRUE(second.waitForFinished(60000));
    // The status is 1 and not 2, because the settings themselves are valid and it is the listening
    // that failed.
    EXPECT_EQ(second.exitCode(), 1);
    EXPECT_TRUE(second.readAllStandardError().contains("cannot listen on 127.0.0.1:"));
}

TEST(ServerConfig, OutsideServicesAreOffUntilSetUpAndTheirSecretsStayOffTheCommandLine)
{
    const ServerConfig defaults;
    EXPECT_FALSE(defaults.outsideSpeechSetUp());
    EXPECT_FALSE(defaults.scriptWritingSetUp());
    EXPECT_FALSE(defaults.xSetUp());

    QTemporaryDir folder;
    QFile secret(folder.path() + QStringLiteral("/x.secret"));
    ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
    // Only the first line of a secret file counts, without its line break, as the check of
    // xClientSecret below shows.
    secret.write("x-secret-from-file\nsecond line\n");
    secret.close();
    QFile file(folder.path() + QStringLiteral("/outside.conf"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // script-key may stand in the file although the same option is refused on the command line.
    // speech-endpoint uses plain http, which is accepted because it points to this machine.
    file.write("script-endpoint = https://models.example.org/v1/chat/completions\n"
               "script-key = sk-in-file\n"
               "script-model = writer\n"
               "speech-endpoint = http://127.0.0.1:9000/v1\n"
               "x-client-id = client-1\n"
               "x-authorize-url = https://x.example.org/i/oauth2/authorize\n"
               "x-token-url = https://api.x.example.org/2/oauth2/token\n"
               "x-api-url = https://api.x.example.org/2\n"
               "x-upload-url = https://api.x.example.org/2/media/upload\n"
               "outside-timeout = 12.5\n");
    file.close();
    // The X settings come from two sources, the client secret through a flag and the others from
    // the file, and must add up to one complete set-up.
    const CommandLine line = parsed(
        { QStringLiteral("--config"), file.fileName(), QStringLiteral("--x-client-secret-file"), secret.fileName() });
    const ServerConfig &c = line.config;
    EXPECT_TRUE(c.scriptWritingSetUp());
    EXPECT_EQ(c.scriptKey, QStringLiteral("sk-in-file"));
    // For speech the endpoint alone is enough, while script writing also needs a model.
    EXPECT_TRUE(c.outsideSpeechSetUp());
    EXPECT_TRUE(c.xSetUp());
    EXPECT_EQ(c.xClientSecret, QStringLiteral("x-secret-from-file"));
    EXPECT_EQ(c.outsideTimeout, std::chrono::milliseconds(12500));
    EXPECT_FALSE(validate(c));
    EXPECT_FALSE(helpText().contains(QStringLiteral("sk-in-file")));

    // A secret on the command line is in every user's process list: refused, naming the way.
    for (const char *option : { "--script-key", "--speech-key", "--x-client-secret" }) {
        // The value is refused at parsing, before any other check, and the message points to the
        // option ending in -file.
        auto result = parseCommandLine({ QString::fromLatin1(option), QStringLiteral("shown-to-all") });
        ASSERT_TRUE(std::holds_alternative<ConfigError>(result)) << option;
        const QString message = std::get<ConfigError>(result).message;
        EXPECT_TRUE(message.contains(QStringLiteral("-file"))) << message.toStdString();
        // Faults are printed to stderr, so repeating the value there would spread the secret
        // further.
        EXPECT_FALSE(message.contains(QStringLiteral("shown-to-all")));
    }

    // These are refused while parsing, one value at a time. The key file is among them because it
    // is read at that moment. An address with a user name and password in it is refused even over
    // https, and a timeout of 60 is above the limit of 45.
    const struct {
        QStringList arguments;
        const char *fault;
    } faults[] = {
        // Keys travel with every call: https, or plain http to this machine only.
        { { QStringLiteral("--script-endpoint"), QStringLiteral("http://models.example.org/v1") },
            "--script-endpoint expects an https address (or http to this machine)" },
        { { QStringLiteral("--x-token-url"), QStringLiteral("https://user:pw@x.example.org/token") },
            "--x-token-url expects an https address" },
        // The app opens only https authorisation pages, even on this machine.
        { { QStringLiteral("--x-authorize-url"), QStringLiteral("http://127.0.0.1:9/i/oauth2/authorize") },
            "--x-authorize-url expects an https address" },
        { { QStringLiteral("--speech-key-file"), folder.path() + QStringLiteral("/missing") },
            "--speech-key-file names a file that cannot be read" },
        { { QStringLiteral("--outside-timeout"), QStringLiteral("60") }, "--outside-timeout expects at most 45" },
    };
    for (const auto &f : faults) {
        SCOPED_TRACE(f.arguments.join(QLatin1Char(' ')).toStdString());
        auto result = parseCommandLine(f.arguments);
        ASSERT_TRUE(std::holds_alternative<ConfigError>(result));
        EXPECT_TRUE(std::get<ConfigError>(result).message.contains(QLatin1String(f.fault)))
            << std::get<ConfigError>(result).message.toStdString();
    }

    // Half a set-up is refused at start, naming what is missing.
    const struct {
        QStringList arguments;
        const char *fault;
    } halves[] = {
        { { QStringLiteral("--script-endpoint"), QStringLiteral("https://models.example.org/v1/chat/completions") },
            "script-endpoint is set but script-model is not" },
        { { QStringLiteral("--x-client-id"), QStringLiteral("client-1") },
            "x-client-id is set but x-authorize-url is not" },
        { { QStringLiteral("--x-api-url"), QStringLiteral("https://api.x.example.org/2") },
            "x-api-url is set but x-client-id is not" },
        { { QStringLiteral("--outside-ca-file"), folder.path() + QStringLiteral("/none.pem") }, "the outside-ca-file" },
    };
    // These parse cleanly, so it takes validate to see that something is absent. The message names
    // one setting that is present and one that is not, even where more are missing. Unlike a key
    // file, an unreadable outside-ca-file is found only here.
    for (const auto &h : halves) {
        SCOPED_TRACE(h.arguments.join(QLatin1Char(' ')).toStdString());
        const auto fault = validate(parsed(h.arguments).config);
        ASSERT_TRUE(fault);
        EXPECT_TRUE(fault->message.contains(QLatin1String(h.fault))) << fault->message.toStdString();
    }
}
