/*
 * Routes Qt log messages to stderr, syslog and the live captures, formatting each line once so
 * that all three get the same text. Creating a capture installs the handler if needed and
 * registers the object in a shared list, which its destructor leaves again. One mutex guards that
 * list and each capture has its own for its lines; delivery takes the list's first, then the
 * capture's.
 */
#include "foundation/Logging.h"

#include <QByteArray>

#include <algorithm>
#include <cstdio>
#include <syslog.h>
#include <vector>

namespace ombrix::logging {

void deliverToCaptures(const QString &line);

namespace {

QMutex g_captureMutex;
std::vector<LogCapture *> g_captures;
QtMessageHandler g_previous = nullptr;
bool g_installed = false;

int syslogPriority(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return LOG_DEBUG;
    case QtInfoMsg:
        return LOG_INFO;
    case QtWarningMsg:
        return LOG_WARNING;
    case QtCriticalMsg:
        return LOG_ERR;
    case QtFatalMsg:
        return LOG_CRIT;
    }
    return LOG_INFO;
}

void handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    const QString line = formatLine(context.category, message);
    const QByteArray utf8 = line.toUtf8();
    std::fprintf(stderr, "%s\n", utf8.constData());
    std::fflush(stderr);
    // The message is passed as an argument, not as the format, so a percent sign in it is printed
    // literally.
    syslog(syslogPriority(type), "%s", utf8.constData());
    deliverToCaptures(line);
    // Abort comes last so that the fatal line has reached every output first.
    if (type == QtFatalMsg)
        std::abort();
}

} // namespace

void deliverToCaptures(const QString &line)
{
    // Held for the whole loop, so a capture cannot be destroyed while a line is being appended to
    // it. Logging through Qt in here would re-enter the handler and deadlock on this non-recursive
    // mutex.
    QMutexLocker lock(&g_captureMutex);
    for (LogCapture *capture : g_captures) {
        QMutexLocker inner(&capture->m_mutex);
        capture->m_lines.append(line);
    }
}

void install(const char *ident)
{
    if (g_installed)
        return;
    g_installed = true;
    // openlog() may keep the pointer instead of copying the text, so `ident` must stay valid as
    // long as the process logs.
    openlog(ident, LOG_PID, LOG_USER);
    g_previous = qInstallMessageHandler(handler);
}

QString formatLine(const char *category, const QString &message)
{
    if (!category || qstrcmp(category, "default") == 0 || *category == '\0')
        return message;
    return QLatin1Char('[') + QLatin1String(category) + QLatin1String("] ") + message;
}

LogCapture::LogCapture()
{
    install();
    QMutexLocker lock(&g_captureMutex);
    g_captures.push_back(this);
}

LogCapture::~LogCapture()
{
    QMutexLocker lock(&g_captureMutex);
    g_captures.erase(std::remove(g_captures.begin(), g_captures.end(), this), g_captures.end());
}

QStringList LogCapture::lines() const
{
    QMutexLocker lock(&m_mutex);
    return m_lines;
}

bool LogCapture::contains(const QString &needle) const
{
    QMutexLocker lock(&m_mutex);
    return std::any_of(m_lines.cbegin(), m_lines.cend(), [&](const QString &line) { return line.contains(needle); });
}

void LogCapture::clear()
{
    QMutexLocker lock(&m_mutex);
    m_lines.clear();
}

} // namespace ombrix::logging
