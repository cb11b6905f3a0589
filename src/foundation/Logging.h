#pragma once

#include <QLoggingCategory>
#include <QMutex>
#include <QString>
#include <QStringList>

// Logging: one QLoggingCategory per area, named as the system names it
// ("Ombrix.Export"). The installed message handler writes "[Ombrix.Export] text" to
// stderr and to syslog (the journal picks it up). Secrets never reach a log line.
//
//   OMBRIX_LOG_AREA(lcExport, "Ombrix.Export")   // in one .cpp
//   qCInfo(lcExport) << "hardware encode failed";
#define OMBRIX_LOG_AREA(name, area) Q_LOGGING_CATEGORY(name, area, QtInfoMsg)
#define OMBRIX_DECLARE_LOG_AREA(name) Q_DECLARE_LOGGING_CATEGORY(name)

namespace ombrix::logging {

// Installs the process message handler. `ident` names the program in syslog.
void install(const char *ident = "ombrix");

// Formats one line as the handler writes it: "[area] text", or just the text for
// Qt's "default" category.
QString formatLine(const char *category, const QString &message);

// Collects every formatted line while it lives; for tests. Lines still go to the
// previous handler. Nested captures each see every line.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    QStringList lines() const;
    bool contains(const QString &needle) const;
    void clear();

private:
    friend void deliverToCaptures(const QString &line);
    mutable QMutex m_mutex;
    QStringList m_lines;
};

} // namespace ombrix::logging
