#pragma once

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPoint>
#include <QSize>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <atomic>
#include <memory>
#include <optional>

// The desktop portal's screen cast (org.freedesktop.portal.ScreenCast on the session
// bus): a session, the sources the user picks in the desktop's dialog, and the
// PipeWire remote that carries their streams. GUI thread, but for the destruction of a
// session, which may happen anywhere.
namespace ombrix::platform::portal {

// The portal's bit values.
constexpr quint32 kSourceMonitor = 1;
constexpr quint32 kSourceWindow = 2;
constexpr quint32 kCursorHidden = 1;
constexpr quint32 kCursorEmbedded = 2;
constexpr quint32 kCursorMetadata = 4;
// Keep the choice until the user revokes it.
constexpr quint32 kPersistUntilRevoked = 2;

struct CastCapabilities {
    bool available = false;
    quint32 sourceTypes = 0;
    quint32 cursorModes = 0;
    quint32 version = 0;
};

// One stream of a share, as the portal describes it.
struct CastStream {
    quint32 nodeID = 0;
    // The portal's own name for the stream, when it gives one.
    QString id;
    quint32 sourceType = 0;
    // In the compositor's logical layout, when given.
    std::optional<QPoint> position;
    std::optional<QSize> size;
    bool operator==(const CastStream &) const = default;
};

struct CastRequest {
    quint32 sourceTypes = kSourceMonitor;
    quint32 cursorMode = kCursorEmbedded;
    QString restoreToken;
    bool persist = true;
};

// A share the portal granted. Destroying it closes the portal's session, which ends
// the share on the desktop.
class CastSession {
public:
    CastSession(QString path, QList<CastStream> streams, quint32 cursorMode, QString restoreToken, int pipeWireFd);
    ~CastSession();
    CastSession(const CastSession &) = delete;
    CastSession &operator=(const CastSession &) = delete;

    const QString &path() const { return m_path; }
    const QList<CastStream> &streams() const { return m_streams; }
    quint32 cursorMode() const { return m_cursorMode; }
    const QString &restoreToken() const { return m_restoreToken; }
    // A new descriptor of the PipeWire remote (the caller owns it); -1 when none.
    int duplicatePipeWireRemote() const;
    // The desktop closed the session (its Closed signal arrived).
    bool closedByDesktop() const { return m_closed->load(); }

private:
    QString m_path;
    QList<CastStream> m_streams;
    quint32 m_cursorMode = 0;
    QString m_restoreToken;
    int m_pipeWireFd = -1;
    std::shared_ptr<std::atomic<bool>> m_closed;
    QObject *m_watcher = nullptr;
};

// What the portal offers; an absent portal offers nothing. Never throws.
QCoro::Task<CastCapabilities> capabilities();
// Creates a session, asks for the sources (the desktop's dialog, unless the restore
// token names a choice it still holds), starts it and opens its PipeWire remote.
// Throws DesktopChooserError (Cancelled when the user closed the dialog).
QCoro::Task<std::unique_ptr<CastSession>> requestShare(CastRequest request);
// The streams of a Start response ("streams", a(ua{sv})). Pure.
QList<CastStream> parseStreams(const QVariant &streams);

// Waits for one Response of a portal request object.
class RequestResponse : public QObject {
    Q_OBJECT
public:
    explicit RequestResponse(QObject *parent = nullptr);
    // Listens on `path` (and no longer on the one before).
    bool listen(const QString &path);
    bool answered() const { return m_answered; }
    quint32 code() const { return m_code; }
    const QVariantMap &results() const { return m_results; }

Q_SIGNALS:
    void finished();

public Q_SLOTS:
    void onResponse(uint code, const QVariantMap &results);

private:
    QString m_path;
    bool m_answered = false;
    quint32 m_code = 0;
    QVariantMap m_results;
};

// Marks a session closed when the portal says so.
class SessionWatcher : public QObject {
    Q_OBJECT
public:
    SessionWatcher(const QString &path, std::shared_ptr<std::atomic<bool>> closed);
    ~SessionWatcher() override;

public Q_SLOTS:
    void onClosed(const QVariantMap &details);

private:
    QString m_path;
    std::shared_ptr<std::atomic<bool>> m_closed;
};

} // namespace ombrix::platform::portal
