/*
 * Turns raw backend replies into bounded text and share failures, and checks a local file and a
 * target address before an upload begins. A refused reply's body passes through replyText, then
 * replyFailure, which shortens the displayed part through shownReplyText. The functions keep no
 * state; the options hand out the injected clock and defaults, or the application's own.
 */
#include "share/clients/ShareClientSupport.h"

#include "api/HttpTransfer.h"
#include "foundation/Clock.h"
#include "foundation/UserDefaults.h"
#include "share/transport/ShareTemporaryFiles.h"
#include "share/transport/StorageRequestSupport.h"

#include <QFileInfo>

namespace ombrix::share {

Clock &ShareClientOptions::clockInUse() const
{
    return clock ? *clock : Clock::system();
}

UserDefaults &ShareClientOptions::defaultsInUse() const
{
    return defaults ? *defaults : UserDefaults::standard();
}

std::optional<QString> replyText(const QByteArray &body)
{
    if (body.size() <= kReplyTextBytes)
        return detail::utf8Text(body);
    // A character cut at the end of the piece read is left out, not taken as an error.
    QByteArray piece = body.left(kReplyTextBytes);
    // A UTF-8 character takes at most four bytes, so a cut one leaves at most three stray bytes.
    // If the limit falls after two bytes of a three-byte character, the third try succeeds with
    // 65,534 bytes.
    for (int drop = 0; drop < 4 && !piece.isEmpty(); ++drop) {
        if (std::optional<QString> text = detail::utf8Text(piece))
            return text;
        piece.chop(1);
    }
    return std::nullopt;
}

QString shownReplyText(const QString &text)
{
    QString shown = text.left(kShownReplyCharacters);
    for (QChar &c : shown) {
        if (c.category() == QChar::Other_Control)
            c = QLatin1Char(' ');
    }
    return shown;
}

exporting::ExportError replyFailure(int status, const QString &text)
{
    const QString prefix = status != 0 ? QStringLiteral("status %1: ").arg(status) : QString();
    return exporting::ExportError::shareFailed(prefix + shownReplyText(text), text);
}

void requireSecureForSecret(const QUrl &url)
{
    if (!api::isSecureOrLoopbackURL(url))
        throw exporting::ExportError::shareFailed(QStringLiteral("The share backend URL must use https."));
}

std::int64_t uploadFileSize(const QString &path)
{
    const QFileInfo info(path);
    // Tested before the size, since a missing file also has size 0 and would be reported as empty.
    if (!info.exists() || !info.isFile())
        throw ShareFileError(QStringLiteral("The file “%1” could not be read.").arg(info.fileName()));
    if (info.size() < 1)
        throw exporting::ExportError::shareFailed(QStringLiteral("Cannot upload an empty export."));
    return info.size();
}

QString uploadFileName(const QString &path)
{
    return QFileInfo(path).fileName();
}

} // namespace ombrix::share
