/*
 * Passes menu requests on as stored values plus signals. A write replaces the held value and emits
 * its signal, which observers get through a direct connection. A new-recording request already
 * held at subscription comes through a zero timer instead, and both paths meet in deliver(), whose
 * remembered id keeps one request from being replayed.
 */
#include "recording/RecordingCommandRouter.h"

#include <QTimer>

namespace ombrix::recording {

NewRecordingCommandRequest NewRecordingCommandRequest::make(std::optional<RecordingSourceKind> kind)
{
    return { QUuid::createUuid(), kind };
}

RecordingCommandRouter::RecordingCommandRouter(QObject *parent)
    : QObject(parent)
    , m_settingsRequestID(QUuid::createUuid())
{
}

void RecordingCommandRouter::setNewRecordingRequest(NewRecordingCommandRequest request)
{
    // Stored before the signal, so a slot that reads newRecordingRequest() already sees the new
    // value.
    m_newRecordingRequest = request;
    Q_EMIT newRecordingRequestChanged(request);
}

void RecordingCommandRouter::setSettingsRequestID(const QUuid &id)
{
    m_settingsRequestID = id;
    Q_EMIT settingsRequestIDChanged(id);
}

void RecordingCommandRouter::requestNewRecording(std::optional<RecordingSourceKind> kind)
{
    setNewRecordingRequest(NewRecordingCommandRequest::make(kind));
}

void RecordingCommandRouter::requestSettings()
{
    setSettingsRequestID(QUuid::createUuid());
}

void RecordingCommandRouter::deliver(const NewRecordingCommandRequest &request, const RequestHandler &handler)
{
    // Marked before the handler runs: if the handler spins a nested event loop, a pending timer
    // for the same request finds it handled and skips it.
    m_lastHandledRequestID = request.id;
    handler(request);
}

QMetaObject::Connection RecordingCommandRouter::observeNewRecordingRequests(QObject *context, RequestHandler handler)
{
    if (m_newRecordingRequest) {
        // The held request, on the next turn: the observer finishes setting up first.
        // Skipped when it was handled already, or when a write came in between (that
        // write is delivered by the connection below).
        const NewRecordingCommandRequest held = *m_newRecordingRequest;
        QTimer::singleShot(0, context, [this, held, handler, guard = QPointer<RecordingCommandRouter>(this)] {
            // The timer is tied to the context, not to the router, so the guard has to be tested
            // before any member is read.
            if (!guard || m_newRecordingRequest != held || m_lastHandledRequestID == held.id)
                return;
            deliver(held, handler);
        });
    }
    return connect(this, &RecordingCommandRouter::newRecordingRequestChanged, context,
        [this, handler](const NewRecordingCommandRequest &request) { deliver(request, handler); });
}

QMetaObject::Connection RecordingCommandRouter::observeSettingsRequests(
    QObject *context, std::function<void(const QUuid &)> handler)
{
    return connect(this, &RecordingCommandRouter::settingsRequestIDChanged, context, std::move(handler));
}

} // namespace ombrix::recording
