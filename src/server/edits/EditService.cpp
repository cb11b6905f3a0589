/*
 * Reads and merges the edit document of a video. Both calls first look up the video together with
 * the caller's access, then refuse or go on. An edit is checked in two stages: key names before
 * the database is touched, then the merged document as a whole by decoding it as the record the
 * app reads. Only after both is it saved, so a refused edit leaves the stored document as it was.
 */
#include "server/edits/EditService.h"

#include "foundation/Json.h"
#include "server/auth/AuthService.h"
#include "server/http/HttpError.h"
#include "server/store/EditDocuments.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

namespace ombrix::server::edits {

namespace {

using http::HttpError;

// Accepted and stored like a setting, but kept out of set_fields and stripped by documentOf.
const QString kAudioEnhance = QStringLiteral("audio_enhance");

// Keys the service writes itself: given in an edit, they are passed over.
bool isServiceKey(const QString &key)
{
    return key == QLatin1String("video_id") || key == QLatin1String("updated_at") || key == QLatin1String("set_fields");
}

// The set is built once from the record's own field list, so a field added to VideoEditsOut
// becomes an accepted key without a change here.
bool isSettingKey(const QString &key)
{
    static const QSet<QString> settings = [] {
        QSet<QString> keys;
        for (const QString &k : records::VideoEditsOut::fieldKeys())
            if (!isServiceKey(k))
                keys.insert(k);
        return keys;
    }();
    return settings.contains(key);
}

// Existence is tested first, so a missing video gives 404 whoever asks. Call it before reading the
// video's other fields: the callers dereference the optional right after.
void requireAccess(const std::optional<store::VideoAccessRow> &video, const QString &userId)
{
    if (!video)
        throw HttpError(404, "No video has this id.");
    if (video->ownerId != userId && !video->teamMember)
        throw HttpError(403, "Only the video's owner and the members of its team may edit it.");
}

// Text that is not a JSON object yields an empty object rather than an error.
QJsonObject objectOf(const QString &text)
{
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

QStringList textsOf(const QString &text)
{
    QStringList texts;
    for (const QJsonValue &value : QJsonDocument::fromJson(text.toUtf8()).array())
        texts.append(value.toString());
    return texts;
}

// What the app reads: the settings without the service's own, and the service's keys.
QJsonObject documentOf(const QString &videoId, const QJsonObject &params, const QStringList &setFields, qint64 at)
{
    // Works on a copy, so the caller's object keeps audio_enhance for storage. The service's keys
    // go in last and would replace any of the same name.
    QJsonObject document = params;
    document.remove(kAudioEnhance);
    document.insert(QStringLiteral("video_id"), videoId);
    document.insert(QStringLiteral("updated_at"), auth::AuthService::timeText(at));
    document.insert(QStringLiteral("set_fields"), QJsonArray::fromStringList(setFields));
    return document;
}

} // namespace

EditService::EditService(store::Database &database, auth::NowFunction now)
    : m_database(database)
    , m_now(std::move(now))
{
}

std::string EditService::document(const QString &userId, const QString &videoId)
{
    store::Connection link = m_database.connection();
    const std::optional<store::VideoAccessRow> video = store::EditDocuments(link).access(videoId, userId);
    requireAccess(video, userId);
    // Comes after the access check, so a stranger gets 403 and does not learn whether a document
    // exists.
    if (!video->document)
        throw HttpError(404, "This video has no edit document yet.");
    const store::EditDocumentRow &row = *video->document;
    return json::encode(documentOf(videoId, objectOf(row.params), textsOf(row.setFields), row.updatedAt)).toStdString();
}

records::SetEditResult EditService::edit(const QString &userId, const QString &videoId, const QJsonObject &params)
{
    // Collects every unknown key before refusing, so one reply names them all: foo and bar
    // together give "bar, foo are not a setting of the edit document."
    QStringList unknown;
    for (auto it = params.begin(); it != params.end(); ++it)
        if (!isServiceKey(it.key()) && it.key() != kAudioEnhance && !isSettingKey(it.key()))
            unknown.append(it.key());
    if (!unknown.isEmpty())
        throw HttpError(400,
            QStringLiteral("%1 %2 not a setting of the edit document.")
                .arg(unknown.join(QStringLiteral(", ")),
                    unknown.size() == 1 ? QStringLiteral("is") : QStringLiteral("are"))
                .toStdString());

    // Reading, merging and saving happen inside one write call on one connection. Each refusal in
    // here is thrown before save is reached.
    return m_database.write([&](store::Connection &link) {
        store::EditDocuments documents(link);
        const std::optional<store::VideoAccessRow> video = documents.access(videoId, userId, true);
        requireAccess(video, userId);
        QJsonObject stored = video->document ? objectOf(video->document->params) : QJsonObject();
        QStringList setFields = video->document ? textsOf(video->document->setFields) : QStringList();
        QStringList set;
        QStringList removed;
        // With a stored as 1 and listed in set_fields, the edit {a: null, b: 2} leaves only b in
        // both places and reports "set b; removed a".
        for (auto it = params.begin(); it != params.end(); ++it) {
            const QString &key = it.key();
            if (isServiceKey(key))
                continue;
            if (it->isNull()) {
                stored.remove(key);
                setFields.removeAll(key);
                // Reported as removed even when the key was not stored.
                removed.append(key);
                continue;
            }
            stored.insert(key, *it);
            // A key set again keeps its place in the list instead of appearing twice.
            if (key != kAudioEnhance && !setFields.contains(key))
                setFields.append(key);
            set.append(key);
        }
        const qint64 previous = video->document ? video->document->updatedAt : 0;
        // Holds the version order when the clock stands still or steps back: with 1000 stored and
        // a clock at 990, the new time is 1001.
        const qint64 at = std::max(m_now(), previous + 1);
        try {
            // The decoded value is thrown away; only the check matters. It runs on the merged
            // document, in the same form that document() returns.
            json::decode<records::VideoEditsOut>(documentOf(videoId, stored, setFields, at));
        } catch (const json::DecodeError &error) {
            throw HttpError(400,
                QStringLiteral("The edit does not fit the document (%1: %2)")
                    .arg(error.codingPath(), error.debugDescription())
                    .toStdString());
        }
        // The limit applies to the merged settings as stored, in UTF-8 bytes, audio_enhance
        // included and the service's three keys not. Exactly 8 MiB still passes.
        const QByteArray storedText = json::encode(stored);
        if (storedText.size() > kMaxDocumentBytes)
            throw HttpError(413, "The edit document would pass its limit of 8 MiB.");
        documents.save({ videoId, QString::fromUtf8(storedText),
            QString::fromUtf8(json::encode(QJsonArray::fromStringList(setFields))), at, userId });

        // An edit holding nothing but service keys, or no keys, has already been saved with a new
        // updated_at by now, yet it answers "no change".
        QStringList words;
        if (!set.isEmpty())
            words << QStringLiteral("set ") + set.join(QStringLiteral(", "));
        if (!removed.isEmpty())
            words << QStringLiteral("removed ") + removed.join(QStringLiteral(", "));
        return records::SetEditResult { true,
            words.isEmpty() ? QStringLiteral("no change") : words.join(QStringLiteral("; ")) };
    });
}

} // namespace ombrix::server::edits
