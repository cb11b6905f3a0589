/*
 * Runs a headless browser and talks to it in the DevTools protocol over two pipes, where each
 * message is a JSON object ended by a zero byte. start() has to succeed first, since it attaches
 * to a page and stores the session that page commands are sent with. Page commands go through
 * call(), which blocks until the answer with its own id arrives and queues the events it meets on
 * the way for waitForEvent(). When a step fails, the reason is left in m_failure.
 */
#include "Chromium.h"

#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStandardPaths>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace ombrix::test {

QString Chromium::program()
{
    for (const char *name : { "chromium", "chromium-browser" }) {
        const QString found = QStandardPaths::findExecutable(QString::fromLatin1(name));
        if (!found.isEmpty())
            return found;
    }
    return {};
}

// The browser gets ten seconds to end by itself before it is killed, and the pipes are closed only
// after that. A negative descriptor counts as not open.
Chromium::~Chromium()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        if (!m_process.waitForFinished(10000)) {
            m_process.kill();
            m_process.waitForFinished(10000);
        }
    }
    if (m_toBrowser >= 0)
        ::close(m_toBrowser);
    if (m_fromBrowser >= 0)
        ::close(m_fromBrowser);
}

bool Chromium::start(int width, int height)
{
    const QString path = program();
    if (path.isEmpty()) {
        m_failure = QStringLiteral("chromium is not installed");
        return false;
    }
    int toBrowser[2];
    int fromBrowser[2];
    // The close-on-exec flag keeps these descriptors out of the browser, so that it does not hold
    // the far ends of its own pipes. The copies that dup2 makes do not carry the flag and stay
    // open across the exec.
    if (::pipe2(toBrowser, O_CLOEXEC) != 0 || ::pipe2(fromBrowser, O_CLOEXEC) != 0) {
        m_failure = QStringLiteral("no pipes");
        return false;
    }
    m_toBrowser = toBrowser[1];
    m_fromBrowser = fromBrowser[0];
    // Taken as plain values for the lambda below, which runs in the forked child before the exec,
    // where only async-signal-safe calls such as dup2 are allowed.
    const int readEnd = toBrowser[0];
    const int writeEnd = fromBrowser[1];
    // The protocol's pipes are the browser's descriptors 3 and 4.
    m_process.setChildProcessModifier([readEnd, writeEnd] {
        ::dup2(readEnd, 3);
        ::dup2(writeEnd, 4);
    });
    QStringList arguments { QStringLiteral("--headless"), QStringLiteral("--disable-gpu"),
        QStringLiteral("--disable-quic"), QStringLiteral("--no-first-run"),
        QStringLiteral("--disable-background-networking"), QStringLiteral("--disable-component-update"),
        QStringLiteral("--disable-sync"), QStringLiteral("--user-data-dir=") + m_profile.path(),
        QStringLiteral("--remote-debugging-pipe"), QStringLiteral("--autoplay-policy=no-user-gesture-required"),
        QStringLiteral("--mute-audio"), QStringLiteral("--hide-scrollbars"),
        QStringLiteral("--window-size=%1,%2").arg(width).arg(height) };
    // Its sandbox refuses to run as root; anyone else keeps it.
    if (::geteuid() == 0)
        arguments << QStringLiteral("--no-sandbox");
    arguments << QStringLiteral("about:blank");
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.setStandardOutputFile(QProcess::nullDevice());
    m_process.start(path, arguments);
    // The child needs its ends until it has started; after that they must be closed here. If this
    // process kept the write end open, read() would never report end of file when the browser
    // dies.
    const bool started = m_process.waitForStarted(30000);
    ::close(readEnd);
    ::close(writeEnd);
    if (!started) {
        m_failure = QStringLiteral("chromium did not start: ") + m_process.errorString();
        return false;
    }
    // No session exists yet, so this call and the next ones address the browser itself. If several
    // pages are listed the last one is used, and if there is none a blank one is made.
    const auto targets = call(QStringLiteral("Target.getTargets"), {}, true);
    if (!targets)
        return false;
    QString page;
    for (const QJsonValue &target : targets->value(QStringLiteral("targetInfos")).toArray()) {
        if (target[QStringLiteral("type")].toString() == QLatin1String("page"))
            page = target[QStringLiteral("targetId")].toString();
    }
    if (page.isEmpty()) {
        const auto made = call(
            QStringLiteral("Target.createTarget"), { { QStringLiteral("url"), QStringLiteral("about:blank") } }, true);
        if (!made)
            return false;
        page = made->value(QStringLiteral("targetId")).toString();
    }
    // With "flatten", page messages travel on the same pipe with a top-level sessionId instead of
    // being wrapped in other messages.
    const auto attached = call(QStringLiteral("Target.attachToTarget"),
        { { QStringLiteral("targetId"), page }, { QStringLiteral("flatten"), true } }, true);
    if (!attached)
        return false;
    m_session = attached->value(QStringLiteral("sessionId")).toString();
    // Page events are sent only after Page.enable, and navigate() waits for one. The override sets
    // the viewport to exactly width by height at scale 1, so that one CSS pixel is one pixel in a
    // screenshot.
    return call(QStringLiteral("Page.enable")).has_value() && call(QStringLiteral("Runtime.enable")).has_value()
        && call(QStringLiteral("Emulation.setDeviceMetricsOverride"),
            { { QStringLiteral("width"), width }, { QStringLiteral("height"), height },
                { QStringLiteral("deviceScaleFactor"), 1 }, { QStringLiteral("mobile"), false } })
               .has_value();
}

// JSON text escapes a zero character, so the byte appended here is the only one in the message and
// can mark its end. A pipe may take just part of the bytes, so the loop continues from where the
// last write stopped.
bool Chromium::send(const QJsonObject &message)
{
    QByteArray bytes = QJsonDocument(message).toJson(QJsonDocument::Compact);
    bytes.append('\0');
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::write(m_toBrowser, bytes.constData() + sent, size_t(bytes.size() - sent));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            m_failure = QStringLiteral("the browser went away");
            return false;
        }
        sent += n;
    }
    return true;
}

// One read can bring a message and a half: the first is returned and the rest waits in m_pending
// for the next call. The buffer is looked at before polling, so a complete message is returned
// even with a timeout of 0. The deadline covers the whole wait and does not restart with each
// piece.
std::optional<QJsonObject> Chromium::receive(int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        const qsizetype end = m_pending.indexOf('\0');
        if (end >= 0) {
            const QByteArray message = m_pending.left(end);
            m_pending.remove(0, end + 1);
            return QJsonDocument::fromJson(message).object();
        }
        pollfd wanted { m_fromBrowser, POLLIN, 0 };
        const int ready = ::poll(&wanted, 1, int(std::max<qint64>(0, deadline.remainingTime())));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0) {
            m_failure = QStringLiteral("the browser did not answer in time");
            return std::nullopt;
        }
        char buffer[65536];
        const ssize_t n = ::read(m_fromBrowser, buffer, sizeof buffer);
        if (n <= 0) {
            m_failure = QStringLiteral("the browser went away");
            return std::nullopt;
        }
        m_pending.append(buffer, n);
    }
}

std::optional<QJsonObject> Chromium::call(const QString &method, const QJsonObject &params, bool browser, int timeoutMs)
{
    const int id = m_nextId++;
    QJsonObject message { { QStringLiteral("id"), id }, { QStringLiteral("method"), method },
        { QStringLiteral("params"), params } };
    if (!browser)
        message.insert(QStringLiteral("sessionId"), m_session);
    if (!send(message))
        return std::nullopt;
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        const auto answer = receive(int(std::max<qint64>(0, deadline.remainingTime())));
        if (!answer)
            return std::nullopt;
        // A message without an id is an event, not an answer; it is kept because it may be the one
        // a later waitForEvent() wants.
        if (!answer->contains(QStringLiteral("id"))) {
            m_events.append(*answer);
            continue;
        }
        // An answer to an earlier call that timed out. If call 7 gave up and its answer arrives
        // while call 8 waits, it is dropped here.
        if (answer->value(QStringLiteral("id")).toInt() != id)
            continue;
        if (answer->contains(QStringLiteral("error"))) {
            m_failure = method + QStringLiteral(": ")
                + QString::fromUtf8(QJsonDocument(answer->value(QStringLiteral("error")).toObject()).toJson());
            return std::nullopt;
        }
        return answer->value(QStringLiteral("result")).toObject();
    }
}

// Finding the event also discards all that came before it: with X, load, Y queued, waiting for
// load leaves Y. Events must therefore be awaited in the order in which they arrive.
bool Chromium::waitForEvent(const QString &method, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        for (qsizetype i = 0; i < m_events.size(); ++i) {
            if (m_events[i].value(QStringLiteral("method")).toString() == method) {
                m_events.remove(0, i + 1);
                return true;
            }
        }
        m_events.clear();
        const auto event = receive(int(std::max<qint64>(0, deadline.remainingTime())));
        if (!event)
            return false;
        m_events.append(*event);
    }
}

bool Chromium::navigate(const QString &url)
{
    // Cleared before the command, so that a load event left from an earlier page cannot end the
    // wait. One that arrives during the call is queued and still found.
    m_events.clear();
    const auto navigated = call(QStringLiteral("Page.navigate"), { { QStringLiteral("url"), url } });
    if (!navigated)
        return false;
    // A page that cannot be loaded still gets a normal answer, with the reason in this field.
    if (navigated->contains(QStringLiteral("errorText"))) {
        m_failure = navigated->value(QStringLiteral("errorText")).toString();
        return false;
    }
    return waitForEvent(QStringLiteral("Page.loadEventFired"), 60000);
}

// A promise is awaited and its settled value returned as JSON. A script exception comes inside a
// successful answer, so it is checked apart from the failure of the call. An expression that
// yields undefined has no "value", and the result then holds an undefined QJsonValue, which
// differs from nullopt.
std::optional<QJsonValue> Chromium::evaluate(const QString &expression, int timeoutMs)
{
    const auto result = call(QStringLiteral("Runtime.evaluate"),
        { { QStringLiteral("expression"), expression }, { QStringLiteral("awaitPromise"), true },
            { QStringLiteral("returnByValue"), true } },
        false, timeoutMs);
    if (!result)
        return std::nullopt;
    if (result->contains(QStringLiteral("exceptionDetails"))) {
        m_failure
            = QString::fromUtf8(QJsonDocument(result->value(QStringLiteral("exceptionDetails")).toObject()).toJson());
        return std::nullopt;
    }
    return result->value(QStringLiteral("result")).toObject().value(QStringLiteral("value"));
}

QByteArray Chromium::screenshot()
{
    const auto shot
        = call(QStringLiteral("Page.captureScreenshot"), { { QStringLiteral("format"), QStringLiteral("png") } });
    if (!shot)
        return {};
    return QByteArray::fromBase64(shot->value(QStringLiteral("data")).toString().toLatin1());
}

} // namespace ombrix::test
