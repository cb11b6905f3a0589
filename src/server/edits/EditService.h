#pragma once

#include "api/records/EditRecords.h"
#include "server/auth/Accounts.h"
#include "server/store/Database.h"

#include <QJsonObject>
#include <QString>

#include <string>

// The edit documents of hosted videos, one per video, that coding agents write through
// the command line and open editors follow. Only the video's owner and the members of
// its team may read or write one; an unknown video is 404, another user 403.
//
// A write merges its parameters into the document: each key given replaces the one
// stored and joins "set_fields", a null removes it (and takes it out of "set_fields").
// The keys are those of the document; "audio_enhance" (the hosted voice polish) is kept
// for the service's own rendering but never returned; "video_id", "updated_at" and
// "set_fields" are the service's to write, so a document read back and sent again
// passes. Any other key, or a value of the wrong type, is refused whole (400): a stored
// document always reads in the app. Every write moves "updated_at" strictly forward
// (milliseconds), so each one is a new version. The document is bounded (8 MiB).
//
// Every call blocks (the database): run it on the worker pool. Refusals are
// http::HttpError.
namespace ombrix::server::edits {

inline constexpr qsizetype kMaxDocumentBytes = 8 * 1024 * 1024;

class EditService {
public:
    explicit EditService(store::Database &database, auth::NowFunction now = auth::systemNow());

    // The document as compact JSON (a VideoEditsOut); 404 when the video has none yet.
    std::string document(const QString &userId, const QString &videoId);
    records::SetEditResult edit(const QString &userId, const QString &videoId, const QJsonObject &params);

private:
    store::Database &m_database;
    auth::NowFunction m_now;
};

} // namespace ombrix::server::edits
