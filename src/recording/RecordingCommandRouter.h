#pragma once

#include "capture/RecordingSourceKind.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QUuid>

#include <functional>
#include <optional>

namespace ombrix::recording {

// One request for the new-recording sheet: a fresh id for every request, and the
// source tab the sheet shows first (none: no preference). Equal when ids and kinds
// are equal.
struct NewRecordingCommandRequest {
    QUuid id;
    std::optional<RecordingSourceKind> kind;

    // A request with a new random id.
    static NewRecordingCommandRequest make(std::optional<RecordingSourceKind> kind = std::nullopt);
    bool operator==(const NewRecordingCommandRequest &other) const = default;
};

// The one channel through which menus ask the main window for what only it can do:
// open the new-recording sheet or the settings. Menus write; the main window
// observes. Created once at start-up, lives until the process ends. GUI thread only.
//
// Each write is announced (also a write of an equal value). Nothing ever clears the
// held request, so readers treat every write as an event:
//   - observeNewRecordingRequests: the request held when the observer subscribes,
//     delivered on the next turn of the event loop, then every later write;
//   - observeSettingsRequests: later writes only, never the value held at subscription.
// A request that an observer has handled is remembered for the process: a main window
// whose content is built again (its window was closed and reopened) does not get it
// replayed and so does not open the sheet a second time. A request written while no
// one observed is still delivered when observation starts.
class RecordingCommandRouter final : public QObject {
    Q_OBJECT
    Q_PROPERTY(
        QUuid settingsRequestID READ settingsRequestID WRITE setSettingsRequestID NOTIFY settingsRequestIDChanged)
public:
    explicit RecordingCommandRouter(QObject *parent = nullptr);

    const std::optional<NewRecordingCommandRequest> &newRecordingRequest() const { return m_newRecordingRequest; }
    void setNewRecordingRequest(NewRecordingCommandRequest request);
    // A random settings id at creation; a new one for every settings request.
    QUuid settingsRequestID() const { return m_settingsRequestID; }
    void setSettingsRequestID(const QUuid &id);

    // The writers' two requests.
    void requestNewRecording(std::optional<RecordingSourceKind> kind = std::nullopt);
    void requestSettings();

    // Calls `handler` for every new-recording request as described above, as long as
    // `context` lives. The returned connection ends the observation when disconnected.
    using RequestHandler = std::function<void(const NewRecordingCommandRequest &)>;
    QMetaObject::Connection observeNewRecordingRequests(QObject *context, RequestHandler handler);
    QMetaObject::Connection observeSettingsRequests(QObject *context, std::function<void(const QUuid &)> handler);

    // The id of the last request an observer handled (none before the first).
    const std::optional<QUuid> &lastHandledRequestID() const { return m_lastHandledRequestID; }

Q_SIGNALS:
    void newRecordingRequestChanged(const ombrix::recording::NewRecordingCommandRequest &request);
    void settingsRequestIDChanged(const QUuid &id);

private:
    void deliver(const NewRecordingCommandRequest &request, const RequestHandler &handler);

    std::optional<NewRecordingCommandRequest> m_newRecordingRequest;
    QUuid m_settingsRequestID;
    std::optional<QUuid> m_lastHandledRequestID;
};

} // namespace ombrix::recording
