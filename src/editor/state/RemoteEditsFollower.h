#pragma once

#include <QCoroTask>
#include <QDateTime>
#include <QPointer>
#include <QString>

#include "foundation/Clock.h"

#include <optional>
#include <stop_token>

namespace ombrix::records {
struct VideoEditsOut;
}
namespace ombrix::api {
class VideoEditsSource;
using records::VideoEditsOut;
} // namespace ombrix::api

namespace ombrix::editor {

class EditorState;

// The side of remote edits that the callers of EditorState::applyRemoteEdits keep:
// the update time of the last document they know, documents applied only when they
// are newer, and each applied one recorded in the take and saved. Each caller (the
// editor screen, the poller) keeps a follower of its own. GUI thread only.
class RemoteEditsFollower {
public:
    // The poller starts from the take's lastAppliedRemoteUpdatedAt; nothing stands for
    // the distant past.
    explicit RemoteEditsFollower(std::optional<QDateTime> lastKnown = std::nullopt);

    const std::optional<QDateTime> &lastKnown() const { return m_lastKnown; }

    // A document without a readable update time, or one not later than the last known,
    // is skipped (false). Otherwise it is applied after one undo step, so that Undo
    // brings the local edits back (unless `applyContent` is false: the echo of the
    // application's own upload), its time becomes the last known and the take's
    // lastAppliedRemoteUpdatedAt, and the take is saved (true).
    bool offer(EditorState &state, const api::VideoEditsOut &edits, bool applyContent = true);
    // Takes `time` as the last known without a take to apply to.
    void markSeen(const QDateTime &time) { m_lastKnown = time; }
    // How long a pull waits for the document.
    static constexpr Milliseconds kPullTimeLimit { 2000 };
    // Fetches the document of `videoId` (trimmed; a blank id asks nothing) and offers
    // it, raced against `limit` on `clock`: a late answer, a stop asked on `stop`, a
    // failure, no document, or a state gone or showing another take by then apply
    // nothing (false), silently. A lost race or a stop aborts the request.
    QCoro::Task<bool> pull(QPointer<EditorState> state, api::VideoEditsSource &source, QString videoId, Clock &clock,
        std::stop_token stop = {}, Milliseconds limit = kPullTimeLimit);

private:
    std::optional<QDateTime> m_lastKnown;
};

} // namespace ombrix::editor
