#pragma once

#include "render/ExportError.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

class QNetworkAccessManager;

namespace ombrix {
class Clock;
class UserDefaults;
} // namespace ombrix

// What the Supabase and bring-your-own share clients share: where their requests go,
// how long they may stall, how a refused reply becomes a share failure.
namespace ombrix::share {

// A share's progress, 0 to 1. Called on the thread the client runs on (the GUI thread).
using ShareProgress = std::function<void(double fraction)>;

// The environment a share client runs in; the defaults are the application's.
struct ShareClientOptions {
    // The network access manager of every backend request; required for the Supabase and
    // bring-your-own clients, and it must outlive them.
    QNetworkAccessManager *network = nullptr;
    // The clock of the waits before a retry; nothing: Clock::system().
    Clock *clock = nullptr;
    // The user defaults the limits are read from; nothing: UserDefaults::standard().
    UserDefaults *defaults = nullptr;
    // Inactivity time-outs: uploads and share creation, and the health and capability checks.
    std::chrono::milliseconds uploadTimeout { std::chrono::hours(1) };
    std::chrono::milliseconds checkTimeout { std::chrono::minutes(1) };

    Clock &clockInUse() const;
    UserDefaults &defaultsInUse() const;
};

// The most of a reply body read for a message (64 KiB) and the most shown (300 characters).
inline constexpr qsizetype kReplyTextBytes = 64 * 1024;
inline constexpr qsizetype kShownReplyCharacters = 300;

// The first 64 KiB of a reply as UTF-8 text (a character cut at the end is left out);
// nothing when they are not UTF-8.
std::optional<QString> replyText(const QByteArray &body);

// A reply text fit for a task row: control characters (line breaks, tabs) as spaces,
// cut to 300 characters.
QString shownReplyText(const QString &text);

// The share failure of a refused reply: "status " + status + ": " + text (the text alone
// when `status` is 0), shown cut, with the whole text kept for the size-limit test.
exporting::ExportError replyFailure(int status, const QString &text);

// Where a secret may be sent: https, or http to a loopback host. Anything else fails
// with shareFailed "The share backend URL must use https." before a connection.
void requireSecureForSecret(const QUrl &url);

// The local file's size for an upload: ShareFileError when the file cannot be read,
// shareFailed "Cannot upload an empty export." when it is empty.
std::int64_t uploadFileSize(const QString &path);

// The last path component of a local file.
QString uploadFileName(const QString &path);

} // namespace ombrix::share
