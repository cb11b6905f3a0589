/*
 * Reads and changes one hosted video's edit document for the command line, as coroutines that
 * yield the process's exit status. Both commands go through signIn, which checks the stored
 * expiry, reads the token once and builds the API client in Client; a request may be made only
 * after it has succeeded. Failures from the local checks and from the API's exceptions are turned
 * into one sentence, which fail() prints along with choosing status 1. HostedEditAccess supplies
 * the token, expiry, standard input and network, so the commands themselves touch none of these
 * sources directly.
 */
#include "agent/HostedEditCommands.h"

#include "account/KeychainStore.h"
#include "api/Configuration.h"
#include "api/RemoteAPIClient.h"
#include "api/RemoteAPIError.h"
#include "api/TransportError.h"
#include "foundation/FileUtil.h"
#include "foundation/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QTextStream>

#include <memory>

namespace ombrix::agent {

namespace {

// Where the application keeps the end of its session (AuthStore).
const QString kExpiresAtKey = QStringLiteral("hollowpineExpiresAt");

// Wrapped in an optional by signIn: an empty optional means success, so a caller tests for a
// failure and prints its sentence.
struct Failure {
    QString sentence;
};

QString notSignedIn()
{
    return QStringLiteral("not signed in to Ombrix. Sign in in the Ombrix app, then run this again.");
}

QString expired()
{
    return QStringLiteral("your Ombrix sign-in has expired. Open Ombrix and sign in again, then run this again.");
}

// The client of one command, with the token asked once and never renewed: a token the
// service refuses means the sign-in has expired.
struct Client {
    // Declared before the API client because members are destroyed in reverse order: the client
    // holds a plain pointer to this manager and must go first. It stays null when the caller
    // supplied a manager.
    std::unique_ptr<QNetworkAccessManager> ownNetwork;
    std::unique_ptr<api::RemoteAPIClient> api;
};

// Fills client.api on success and leaves it null on failure, so callers must return on a failure
// before they use the client.
QCoro::Task<std::optional<Failure>> signIn(HostedEditAccess &access, Client &client)
{
    // Checked before the token is read, so an ended session costs neither a keyring read nor a
    // request. An end exactly equal to now counts as expired, while an unknown end lets the token
    // be tried.
    if (access.sessionExpiry) {
        if (const std::optional<QDateTime> end = access.sessionExpiry(); end && *end <= QDateTime::currentDateTimeUtc())
            co_return Failure { expired() };
    }
    std::optional<QString> token;
    if (access.accessToken) {
        auto reading = access.accessToken();
        token = co_await std::move(reading);
    }
    if (!token || token->isEmpty())
        co_return Failure { notSignedIn() };
    QNetworkAccessManager *network = access.network;
    if (!network) {
        client.ownNetwork = std::make_unique<QNetworkAccessManager>();
        network = client.ownNetwork.get();
    }
    // The token is captured by value, so the provider does not depend on this coroutine's frame
    // once signIn has returned. Being asked again after a rejection yields nothing, which stops
    // the client from repeating a refused token.
    client.api = std::make_unique<api::RemoteAPIClient>(
        access.baseURL, network, [token](bool afterRejection) -> QCoro::Task<std::optional<QString>> {
            if (afterRejection)
                co_return std::nullopt;
            co_return token;
        });
    co_return std::nullopt;
}

// Works on the exception's dynamic type, so the callers' single catch of std::exception covers the
// API's errors, transport errors and anything else derived from it.
QString describe(const std::exception &error)
{
    if (const auto *api = dynamic_cast<const api::RemoteAPIError *>(&error)) {
        switch (api->kind()) {
        case api::RemoteAPIError::Kind::MissingAuth:
            return notSignedIn();
        case api::RemoteAPIError::Kind::Http:
            // A 401 means the service refused the token, even if the stored expiry had not passed
            // or was unknown.
            if (api->status() == 401)
                return expired();
            return QStringLiteral("the hosted API answered %1: %2")
                .arg(api->status())
                .arg(api->detail().isEmpty() ? api->userMessage() : api->detail());
        default:
            return QStringLiteral("the hosted API's answer could not be used: %1").arg(api->userMessage());
        }
    }
    if (const auto *transport = dynamic_cast<const api::TransportError *>(&error))
        return QStringLiteral("the hosted API could not be reached: %1").arg(transport->userMessage());
    return QString::fromUtf8(error.what());
}

// Returns the exit status so that a command can print its sentence and end in one statement. The
// flush makes the sentence visible before the coroutine finishes.
int fail(QTextStream &err, const QString &toolName, const QString &sentence)
{
    err << toolName << ": " << sentence << "\n";
    err.flush();
    return 1;
}

// Returns nothing with the reason in `why`, which must not be null. A relative path is resolved
// against `workingFolder`, the caller's folder, and not against the process's current one.
std::optional<QJsonObject> readEditFile(
    const QString &file, const QString &workingFolder, HostedEditAccess &access, QString *why)
{
    QByteArray data;
    if (file == QLatin1String("-")) {
        data = access.readStandardInput ? access.readStandardInput() : QByteArray();
    } else {
        const QString path = QDir(workingFolder).absoluteFilePath(file);
        const QFileInfo info(path);
        if (!info.isFile()) {
            *why = QStringLiteral("%1: no such file").arg(file);
            return std::nullopt;
        }
        // Refused by its size on disk, before the content is loaded into memory.
        if (info.size() > kMaxEditFileBytes) {
            *why = QStringLiteral("%1: larger than 8 MiB").arg(file);
            return std::nullopt;
        }
        QString error;
        const std::optional<QByteArray> read = files::readRegularFile(path, &error);
        if (!read) {
            *why = QStringLiteral("%1: %2").arg(file, error);
            return std::nullopt;
        }
        data = *read;
    }
    const QString label = file == QLatin1String("-") ? QStringLiteral("the standard input") : file;
    // Repeated on the bytes actually read: the standard input has no size to ask beforehand, and a
    // file can grow between the first check and the read.
    if (data.size() > kMaxEditFileBytes) {
        *why = QStringLiteral("%1: larger than 8 MiB").arg(label);
        return std::nullopt;
    }
    QJsonParseError parse;
    const QJsonDocument document = QJsonDocument::fromJson(data, &parse);
    if (parse.error != QJsonParseError::NoError) {
        *why = QStringLiteral("%1: not JSON (%2 at byte %3)").arg(label, parse.errorString()).arg(parse.offset);
        return std::nullopt;
    }
    // Valid JSON is not enough: an array such as [1, 2] parses but cannot serve as named edit
    // parameters.
    if (!document.isObject()) {
        *why = QStringLiteral("%1: not a JSON object of edit settings").arg(label);
        return std::nullopt;
    }
    return document.object();
}

} // namespace

// Leaves `network` null, so signIn creates a manager that lives as long as the command's Client.
HostedEditAccess HostedEditAccess::standard()
{
    HostedEditAccess access;
    access.baseURL = QUrl(api::apiBaseURLString());
    access.accessToken = []() -> QCoro::Task<std::optional<QString>> {
        auto reading = account::keychainRead(QString::fromLatin1(account::keychainAccount::kAccessToken));
        co_return co_await std::move(reading);
    };
    access.sessionExpiry = []() -> std::optional<QDateTime> {
        const std::optional<QString> text = UserDefaults::standard().string(kExpiresAtKey);
        if (!text)
            return std::nullopt;
        QDateTime end = QDateTime::fromString(*text, Qt::ISODateWithMs);
        if (!end.isValid())
            end = QDateTime::fromString(*text, Qt::ISODate);
        return end.isValid() ? std::optional(end) : std::nullopt;
    };
    // Reads one byte past the limit on purpose. Input over 8 MiB comes back as 8388609 bytes and
    // fails the size check in readEditFile; stopping at 8388608 would pass a cut-off document as
    // if it were whole.
    access.readStandardInput = [] {
        QFile input;
        if (!input.open(stdin, QIODevice::ReadOnly))
            return QByteArray();
        return input.read(kMaxEditFileBytes + 1);
    };
    return access;
}

// The strings and the access are taken by value because the coroutine outlives the call that
// starts it. The two streams are references and must live until the task has finished.
QCoro::Task<int> runInfoCommand(
    QString videoID, HostedEditAccess access, QTextStream &out, QTextStream &err, QString toolName)
{
    Client client;
    auto connecting = signIn(access, client);
    if (const std::optional<Failure> failure = co_await std::move(connecting))
        co_return fail(err, toolName, failure->sentence);
    std::optional<api::VideoEditsOut> edits;
    try {
        auto fetching = client.api->fetchVideoEdits(videoID);
        edits = co_await std::move(fetching);
    } catch (const std::exception &error) {
        co_return fail(err, toolName, describe(error));
    }
    // A missing document arrives as an empty optional and not as an exception, so it needs its own
    // sentence.
    if (!edits)
        co_return fail(err, toolName, QStringLiteral("video %1 has no edit document on the hosted API").arg(videoID));
    out << QString::fromUtf8(QJsonDocument(edits->toJson()).toJson(QJsonDocument::Indented));
    out.flush();
    co_return 0;
}

QCoro::Task<int> runSetEditCommand(QString videoID, QString file, QString workingFolder, HostedEditAccess access,
    QTextStream &out, QTextStream &err, QString toolName)
{
    QString why;
    // Read and checked before signing in, so a bad file fails without touching the keyring or the
    // network.
    const std::optional<QJsonObject> params = readEditFile(file, workingFolder, access, &why);
    if (!params)
        co_return fail(err, toolName, why);
    Client client;
    auto connecting = signIn(access, client);
    if (const std::optional<Failure> failure = co_await std::move(connecting))
        co_return fail(err, toolName, failure->sentence);
    api::SetEditResult result;
    try {
        auto sending = client.api->sendEditCommand(videoID, *params);
        result = co_await std::move(sending);
    } catch (const std::exception &error) {
        co_return fail(err, toolName, describe(error));
    }
    // The service can answer without an error and still report that it did not apply the edit;
    // that also ends with status 1.
    if (!result.ok)
        co_return fail(err, toolName, QStringLiteral("the hosted API did not apply the edit (%1)").arg(result.command));
    out << QStringLiteral("Edit applied to video %1 (%2).\n").arg(videoID, result.command);
    out.flush();
    co_return 0;
}

} // namespace ombrix::agent
