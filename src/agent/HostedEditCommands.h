#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QDateTime>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

class QNetworkAccessManager;
class QTextStream;

// The command-line tool's two commands on a hosted project's edit document, through the
// hosted API client with the session the application keeps:
//
//   info <id>                    prints the video's edit document as JSON
//   set-edit <id> <file.json|->  sends the JSON object of the file (or of the standard
//                                input) as the video's edit parameters
//
// Both end with 0 when the service answered as asked and with 1, after one sentence on
// the error stream, on any failure: no sign-in, a sign-in that has expired (also when
// the service refuses the token), no such document, a file that is no JSON object, a
// service that cannot be reached or answers an error. The token is never printed.
namespace ombrix::agent {

struct HostedEditAccess {
    // The hosted API (the configured one by default).
    QUrl baseURL;
    // The session's access token as the application keeps it; none when signed out.
    std::function<QCoro::Task<std::optional<QString>>()> accessToken;
    // When the session ends, as the application stored it; none when unknown.
    std::function<std::optional<QDateTime>()> sessionExpiry;
    // The standard input, read whole (for "-").
    std::function<QByteArray()> readStandardInput;
    // The requests' network access manager; one of its own when null.
    QNetworkAccessManager *network = nullptr;

    // The application's: the configured API, the keyring's access token, the stored expiry.
    static HostedEditAccess standard();
};

// The largest edit file that is read.
inline constexpr qint64 kMaxEditFileBytes = 8ll * 1024 * 1024;

QCoro::Task<int> runInfoCommand(
    QString videoID, HostedEditAccess access, QTextStream &out, QTextStream &err, QString toolName);
QCoro::Task<int> runSetEditCommand(QString videoID, QString file, QString workingFolder, HostedEditAccess access,
    QTextStream &out, QTextStream &err, QString toolName);

} // namespace ombrix::agent
