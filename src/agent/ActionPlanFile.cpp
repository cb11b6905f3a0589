/*
 * Reads action plans from disk under file-type and size limits, and writes or clears the run
 * stamps kept inside them. All reading goes through readPlanBytes(), which throws; the
 * optional-returning readers turn its errors into an empty result. The stamp functions change the
 * generic JSON object, not the decoded plan, so keys the decoder does not know survive a rewrite.
 * RequestPlanFile puts the request-file check in front of these functions and repeats it on each
 * call, since it keeps no checked path.
 */
#include "agent/ActionPlanFile.h"

#include "agent/RequestFile.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>
#include <QSaveFile>

#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ombrix::agent {

namespace {

using Kind = ActionPlanFileErrorKind;

[[noreturn]] void fail(Kind kind, const QString &message)
{
    throw ActionPlanFileError(kind, message);
}

QString systemError(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

// Owns one file descriptor and closes it on every way out of the scope; fail() throws from the
// middle of the read, so a plain close at the end would be skipped.
class Descriptor {
public:
    explicit Descriptor(int fd)
        : m_fd(fd)
    {
    }
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // A copy would close the same descriptor number twice, and by then the number could belong to
    // another file.
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

} // namespace

QByteArray readPlanBytes(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    // O_NONBLOCK: opening a named pipe for reading would otherwise wait for a writer.
    const Descriptor fd(::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0) {
        // errno is copied first, because later calls that build the message may overwrite it.
        const int code = errno;
        // With O_NOFOLLOW a symbolic link as the last path component makes open() fail with ELOOP,
        // so a link can be told apart from a file that cannot be read.
        if (code == ELOOP)
            fail(Kind::notRegularFile, QStringLiteral("“%1” is a symbolic link, not a plan file.").arg(path));
        fail(Kind::unreadable, QStringLiteral("“%1” cannot be read (%2).").arg(path, systemError(code)));
    }
    struct stat info { };
    // The open descriptor is examined, not the path: the file checked is then the file read, even
    // if the path is replaced in between.
    if (::fstat(fd.get(), &info) != 0)
        fail(Kind::unreadable, QStringLiteral("“%1” cannot be read (%2).").arg(path, systemError(errno)));
    // Directories, pipes and devices can be opened read-only without an error, so they are turned
    // away here.
    if (!S_ISREG(info.st_mode))
        fail(Kind::notRegularFile, QStringLiteral("“%1” is not a regular file.").arg(path));
    // Exactly 1048576 bytes is still accepted; one more is refused before anything is read.
    if (info.st_size > kMaxPlanBytes)
        fail(Kind::tooLarge,
            QStringLiteral("“%1” is %2 bytes; a plan file may hold at most %3 bytes (1 MiB).")
                .arg(path)
                .arg(qint64(info.st_size))
                .arg(kMaxPlanBytes));
    // The file may grow while it is read: read at most one byte past the cap to tell.
    QByteArray bytes;
    bytes.resize(qsizetype(kMaxPlanBytes + 1));
    qsizetype total = 0;
    // read() may hand over less than was asked for, so the loop goes on until the end of the file
    // or a full buffer.
    while (total < bytes.size()) {
        const ssize_t n = ::read(fd.get(), bytes.data() + total, size_t(bytes.size() - total));
        if (n < 0) {
            // A signal arrived before any data did; nothing was consumed, so the same read is
            // tried again.
            if (errno == EINTR)
                continue;
            fail(Kind::unreadable, QStringLiteral("“%1” cannot be read (%2).").arg(path, systemError(errno)));
        }
        if (n == 0)
            break;
        total += n;
    }
    // Only a completely filled buffer of 1048577 bytes gets here, which proves the file is over
    // the cap without reading the rest.
    if (total > kMaxPlanBytes)
        fail(Kind::tooLarge,
            QStringLiteral("“%1” grew past %2 bytes (1 MiB) while it was read.").arg(path).arg(kMaxPlanBytes));
    // Cuts off the part of the buffer that was never filled; an empty file gives an empty array,
    // which the JSON parser then rejects.
    bytes.truncate(total);
    return bytes;
}

QString checkedPlanPath(const QUrl &url, const RequestOrigin &origin)
{
    try {
        return checkRequestFile(url, origin);
    } catch (const RequestFileError &error) {
        // The check's own error type is translated, so callers of this function have one error
        // type to handle for a refusal.
        fail(Kind::refused, error.userMessage());
    }
}

AgentActionPlan readActionPlan(const QString &path)
{
    return decodeActionPlan(readPlanBytes(path));
}

std::optional<AgentActionPlan> readActionPlanIfAny(const QString &path)
{
    try {
        return readActionPlan(path);
    } catch (const Error &) {
        // File errors and decoding errors both end here, and the reason is dropped; use
        // readActionPlan() where it has to be shown.
        return std::nullopt;
    }
}

std::optional<QJsonObject> readActionPlanObject(const QString &path)
{
    QByteArray bytes;
    try {
        bytes = readPlanBytes(path);
    } catch (const ActionPlanFileError &) {
        return std::nullopt;
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

namespace {

// Read, change and replace the plan object atomically; false when it is no object or
// cannot be written.
bool rewritePlanObject(const QString &path, const std::function<void(QJsonObject &)> &change)
{
    std::optional<QJsonObject> object = readActionPlanObject(path);
    if (!object)
        return false;
    change(*object);
    // QSaveFile writes to a temporary file and renames it over the plan in commit(), so leaving
    // before that keeps the old content.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(QJsonDocument(*object).toJson(QJsonDocument::Indented));
    // commit() also returns false when the write before it failed, so this one result covers both
    // calls.
    return file.commit();
}

} // namespace

// The file is read twice: first decoded, as a gate, then as an object to change. A bare array of
// steps passes the gate but is turned down by rewritePlanObject(), which needs an object to hold
// the keys.
bool stampActionPlanStart(const QString &path, const QDateTime &now)
{
    // Only a plan is rewritten: any other JSON document of the caller's stays as it is.
    if (!readActionPlanIfAny(path))
        return false;
    // Milliseconds become seconds with a fraction: 1700000000250 is stored as 1700000000.25.
    const double seconds = double(now.toMSecsSinceEpoch()) / 1000.0;
    return rewritePlanObject(path, [seconds](QJsonObject &object) {
        object.insert(QStringLiteral("recording_started_at"), seconds);
        object.insert(QStringLiteral("recordingStartedAt"), seconds);
        object.insert(QStringLiteral("recording_start_source"), QStringLiteral("ombrix_recorder_started"));
    });
}

// Unlike the start stamp, this does not ask that the plan decodes, so a runner that failed on a
// broken step can still record its error.
bool stampActionRunnerEnd(const QString &path, double seconds, const std::optional<QString> &error)
{
    return rewritePlanObject(path, [&](QJsonObject &object) {
        object.insert(QStringLiteral("action_runner_completed_at"), seconds);
        if (error)
            object.insert(QStringLiteral("action_runner_error"), *error);
        else
            object.remove(QStringLiteral("action_runner_error"));
    });
}

bool clearRunStamps(const QString &path)
{
    // Includes "actionRunnerCompletedAt", which the stamp functions here do not write but
    // actionRunnerCompleted() accepts; left in place, it would make a new run look finished.
    static const QStringList keys { QStringLiteral("recording_started_at"), QStringLiteral("recordingStartedAt"),
        QStringLiteral("recording_start_source"), QStringLiteral("action_runner_completed_at"),
        QStringLiteral("actionRunnerCompletedAt"), QStringLiteral("action_runner_error") };
    const std::optional<QJsonObject> object = readActionPlanObject(path);
    // Without any stamp the file is not rewritten at all.
    if (!object || std::none_of(keys.begin(), keys.end(), [&](const QString &key) { return object->contains(key); }))
        return false;
    return rewritePlanObject(path, [](QJsonObject &plan) {
        for (const QString &key : keys)
            plan.remove(key);
    });
}

bool actionRunnerCompleted(const QJsonObject &plan)
{
    // Each spelling is judged by itself: a 0, false or string under the first does not keep a good
    // value under the second from counting.
    for (const char *key : { "action_runner_completed_at", "actionRunnerCompletedAt" }) {
        const QJsonValue value = plan.value(QString::fromLatin1(key));
        if (value.isDouble() && value.toDouble() > 0)
            return true;
        if (value.isBool() && value.toBool())
            return true;
    }
    return false;
}

std::optional<QString> actionRunnerError(const QJsonObject &plan)
{
    const QJsonValue value = plan.value(QStringLiteral("action_runner_error"));
    if (!value.isString())
        return std::nullopt;
    const QString message = value.toString().trimmed();
    if (message.isEmpty())
        return std::nullopt;
    return message;
}

std::optional<double> recordingStartedAt(const QJsonObject &plan)
{
    for (const char *key : { "recording_started_at", "recordingStartedAt" }) {
        const QJsonValue value = plan.value(QString::fromLatin1(key));
        if (value.isDouble() && value.toDouble() > 0)
            return value.toDouble();
    }
    return std::nullopt;
}

std::optional<QString> RequestPlanFile::path(QString *error) const
{
    if (!url) {
        if (error)
            *error = QStringLiteral("The request names no plan file.");
        return std::nullopt;
    }
    if (!url->isLocalFile()) {
        // The query and user info are left out of the message, as they can carry passwords or
        // tokens.
        if (error)
            *error = QStringLiteral("“%1” is not a file on this computer.")
                         .arg(url->toDisplayString(QUrl::RemoveQuery | QUrl::RemoveUserInfo));
        return std::nullopt;
    }
    try {
        return checkedPlanPath(*url, origin);
    } catch (const ActionPlanFileError &refusal) {
        if (error)
            *error = refusal.userMessage();
        return std::nullopt;
    }
}

std::optional<AgentActionPlan> RequestPlanFile::plan() const
{
    const std::optional<QString> checked = path();
    // path() is called without an error target, so a refused file and an undecodable plan look the
    // same to the caller.
    return checked ? readActionPlanIfAny(*checked) : std::nullopt;
}

std::optional<QJsonObject> RequestPlanFile::object() const
{
    const std::optional<QString> checked = path();
    return checked ? readActionPlanObject(*checked) : std::nullopt;
}

bool RequestPlanFile::stampStart(const QDateTime &now) const
{
    const std::optional<QString> checked = path();
    return checked && stampActionPlanStart(*checked, now);
}

// False also covers a plan that is refused or unreadable, so it does not prove that the runner is
// still at work.
bool RequestPlanFile::runnerCompleted() const
{
    const std::optional<QJsonObject> plan = object();
    return plan && actionRunnerCompleted(*plan);
}

std::optional<QString> RequestPlanFile::runnerError() const
{
    const std::optional<QJsonObject> plan = object();
    return plan ? actionRunnerError(*plan) : std::nullopt;
}

} // namespace ombrix::agent
