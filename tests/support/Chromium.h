#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <optional>

namespace ombrix::test {

// The distribution's chromium, headless, driven over its DevTools protocol on a pair
// of pipes (--remote-debugging-pipe): one page, navigated, evaluated in and
// photographed. A fresh profile for each run; no network beyond what the page loads.
class Chromium {
public:
    // The program on PATH ("chromium" or "chromium-browser"); empty when none.
    static QString program();

    ~Chromium();
    // Starts the browser and attaches to its first page. False with `failure()`.
    bool start(int width = 1280, int height = 900);
    QString failure() const { return m_failure; }

    // Sends a command to the page (or to the browser with `browser`) and returns its
    // "result", or nothing with `failure()` when it fails or `timeoutMs` passes.
    std::optional<QJsonObject> call(
        const QString &method, const QJsonObject &params = {}, bool browser = false, int timeoutMs = 60000);
    // Loads `url` and waits for its load event.
    bool navigate(const QString &url);
    // Waits for the page's next load (after a form it submitted).
    bool waitForLoad(int timeoutMs = 60000) { return waitForEvent(QStringLiteral("Page.loadEventFired"), timeoutMs); }
    // The value of a JavaScript expression (a promise is awaited).
    std::optional<QJsonValue> evaluate(const QString &expression, int timeoutMs = 60000);
    // A PNG of the page.
    QByteArray screenshot();

private:
    bool send(const QJsonObject &message);
    std::optional<QJsonObject> receive(int timeoutMs);
    // Waits for the page's event `method`.
    bool waitForEvent(const QString &method, int timeoutMs);

    QProcess m_process;
    QTemporaryDir m_profile;
    int m_toBrowser = -1;
    int m_fromBrowser = -1;
    QByteArray m_pending;
    int m_nextId = 1;
    QString m_session;
    QString m_failure;
    QList<QJsonObject> m_events;
};

} // namespace ombrix::test
