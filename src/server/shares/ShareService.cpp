#include "server/shares/ShareService.h"

#include "server/crypto/Crypto.h"
#include "server/http/AccessLog.h"
#include "server/http/HttpError.h"
#include "server/ServiceContext.h"
#include "server/storage/ObjectKeys.h"
#include "server/storage/Storage.h"
#include "server/store/PendingUploads.h"
#include "server/store/Teams.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <unistd.h>

namespace ombrix::server::shares {

namespace {

using http::HttpError;
using records::HostedDirectUploadAssetResult;
using records::HostedDirectUploadResponse;
using records::HostedShareResponse;
using records::HostedSignedUploadTarget;
using store::PendingFileRow;
using store::PendingUploadRow;
using store::ShareAssetRow;
using store::ShareRow;
using store::VideoRow;

constexpr qint64 kPendingLifetimeMs = 24ll * 3600 * 1000;
constexpr qint64 kSweepIntervalMs = 10ll * 60 * 1000;
constexpr int kMaxAssets = 500;
constexpr qsizetype kMaxTitle = 500;

QString qs(const char *text)
{
    return QString::fromLatin1(text);
}

std::string text(const QString &value)
{
    return value.toStdString();
}

[[noreturn]] void refuse(int status, const QString &sentence)
{
    throw HttpError(status, sentence.toStdString());
}

QString newId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

QString permissionOf(const QString &given)
{
    const QString permission = given.trimmed().toLower();
    if (permission != QLatin1String("view") && permission != QLatin1String("comment")
        && permission != QLatin1String("edit"))
        refuse(400, QStringLiteral("The permission must be view, comment or edit, not \"%1\".").arg(given));
    return permission;
}

QString titleOf(const QString &given)
{
    // A title is one line of text: control characters (NUL, line breaks) become spaces.
    QString title = given;
    for (QChar &c : title) {
        if (c.category() == QChar::Other_Control)
            c = u' ';
    }
    title = title.trimmed();
    if (title.isEmpty())
        title = QStringLiteral("Untitled video");
    return title.left(kMaxTitle);
}

// A JSON reader of the start body that says which key was wrong.
class Body {
public:
    explicit Body(const QJsonObject &object)
        : m_object(object)
    {
    }
    bool has(const char *key) const
    {
        const QJsonValue v = m_object.value(qs(key));
        return !v.isUndefined() && !v.isNull();
    }
    QString string(const char *key) const
    {
        const QJsonValue v = m_object.value(qs(key));
        if (!v.isString())
            refuse(400, QStringLiteral("\"%1\" must be a text.").arg(qs(key)));
        return v.toString();
    }
    std::optional<QString> optionalString(const char *key) const
    {
        if (!has(key))
            return std::nullopt;
        const QString value = string(key);
        if (value.trimmed().isEmpty())
            return std::nullopt;
        return value;
    }
    double number(const char *key) const
    {
        const QJsonValue v = m_object.value(qs(key));
        if (!v.isDouble() || !std::isfinite(v.toDouble()) || v.toDouble() < 0)
            refuse(400, QStringLiteral("\"%1\" must be a number of at least 0.").arg(qs(key)));
        return v.toDouble();
    }
    qint64 integer(const char *key) const
    {
        const double value = number(key);
        if (value != std::floor(value) || value > 9.0e15)
            refuse(400, QStringLiteral("\"%1\" must be a whole number.").arg(qs(key)));
        return static_cast<qint64>(value);
    }
    const QJsonObject &object() const { return m_object; }

private:
    const QJsonObject &m_object;
};

struct Announced {
    QString role;
    QString fileName;
    qint64 size = 0;
    std::optional<QString> sha256;
};

bool isSha256(const QString &text)
{
    return text.size() == 64 && std::all_of(text.cbegin(), text.cend(), [](QChar c) {
        return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f');
    });
}

QString plainName(const QString &name, const char *what)
{
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty() || trimmed.size() > 255)
        refuse(400, QStringLiteral("The %1's file name must be 1 to 255 characters.").arg(qs(what)));
    return trimmed;
}

std::vector<Announced> announcedFiles(const Body &body)
{
    std::vector<Announced> files;
    files.push_back({ qs("video"), plainName(body.string("filename"), "video"), body.integer("size_bytes"), {} });
    if (body.has("sidecar_filename"))
        files.push_back({ qs("sidecar"), plainName(body.string("sidecar_filename"), "sidecar"),
            body.has("sidecar_size_bytes") ? body.integer("sidecar_size_bytes") : 0, {} });
    if (body.has("thumbnail_filename"))
        files.push_back({ qs("poster"), plainName(body.string("thumbnail_filename"), "poster"),
            body.has("thumbnail_size_bytes") ? body.integer("thumbnail_size_bytes") : 0, {} });
    const QJsonValue assets = body.object().value(qs("assets"));
    if (!assets.isUndefined() && !assets.isNull()) {
        if (!assets.isArray())
            refuse(400, qs("\"assets\" must be a list."));
        const QJsonArray list = assets.toArray();
        if (list.size() > kMaxAssets)
            refuse(400, QStringLiteral("A share may have at most %1 assets.").arg(kMaxAssets));
        QSet<QString> names;
        for (const QJsonValue &entry : list) {
            if (!entry.isObject())
                refuse(400, qs("Every entry of \"assets\" must be an object."));
            const QJsonObject asset = entry.toObject();
            const Body fields(asset);
            Announced file { qs("asset"), plainName(fields.string("filename"), "asset"), fields.integer("size_bytes"),
                {} };
            if (names.contains(file.fileName))
                refuse(400, QStringLiteral("Two assets are named \"%1\".").arg(file.fileName));
            names.insert(file.fileName);
            if (fields.has("sha256")) {
                const QString hash = fields.string("sha256").toLower();
                if (!isSha256(hash))
                    refuse(
                        400, QStringLiteral("The SHA-256 of \"%1\" is not 64 hexadecimal digits.").arg(file.fileName));
                file.sha256 = hash;
            }
            files.push_back(std::move(file));
        }
    }
    return files;
}

QString mib(std::uint64_t bytes)
{
    return QString::number(double(bytes) / (1024.0 * 1024.0), 'f', 0) + QStringLiteral(" MiB");
}

void checkSizes(const ShareLimits &limits, const std::vector<std::pair<QString, qint64>> &sizes)
{
    std::uint64_t total = 0;
    for (const auto &[role, size] : sizes) {
        if (role == QLatin1String("video") && static_cast<std::uint64_t>(size) > limits.maxVideoBytes)
            refuse(413,
                QStringLiteral("Payload too large: the video is larger than the service's limit of %1.")
                    .arg(mib(limits.maxVideoBytes)));
        total += static_cast<std::uint64_t>(size);
    }
    if (total > limits.maxShareBytes)
        refuse(413,
            QStringLiteral("Payload too large: the share's files are larger than the service's limit of %1.")
                .arg(mib(limits.maxShareBytes)));
}

// The file name a published object gets in its media folder.
std::string publishedName(const ReceivedFile &file, QSet<QString> &taken)
{
    const std::string name = text(file.fileName);
    if (file.role == QLatin1String("video")) {
        const std::string extension = storage::fileExtension(name);
        return "video." + (extension.empty() ? std::string("mp4") : extension);
    }
    if (file.role == QLatin1String("poster"))
        return "poster.jpg";
    if (file.role == QLatin1String("sidecar"))
        return storage::keySafeFileName(name, "project.kova.json");
    std::string safe = storage::keySafeFileName(name, "asset");
    std::string candidate = safe;
    for (int n = 2; taken.contains(QString::fromStdString(candidate)); ++n) {
        const std::string extension = storage::fileExtension(safe);
        const std::string stem = extension.empty() ? safe : safe.substr(0, safe.size() - extension.size() - 1);
        candidate = stem + "-" + std::to_string(n) + (extension.empty() ? "" : "." + extension);
    }
    taken.insert(QString::fromStdString(candidate));
    return "assets/" + candidate;
}

} // namespace

qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

bool isShareToken(const QString &token)
{
    return !token.isEmpty() && token.size() <= 128 && std::all_of(token.cbegin(), token.cend(), [](QChar c) {
        return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'-'
            || c == u'_';
    });
}

ShareDetails ShareDetails::fromJson(const QJsonObject &object)
{
    const Body body(object);
    ShareDetails details;
    details.title = titleOf(body.has("title") ? body.string("title") : QString());
    details.durationSeconds = body.has("duration_seconds") ? body.number("duration_seconds") : 0;
    details.width = body.has("width") ? body.integer("width") : 0;
    details.height = body.has("height") ? body.integer("height") : 0;
    if (body.has("frame_rate"))
        details.frameRate = body.number("frame_rate");
    details.sourceKind = body.optionalString("source_kind");
    details.exportKind = body.optionalString("export_kind").value_or(qs("web1080"));
    if (const auto permission = body.optionalString("permission"))
        details.permission = permissionOf(*permission);
    details.teamId = body.optionalString("team_id");
    details.replyToToken = body.optionalString("reply_to_share_token");
    return details;
}

ShareDetails ShareDetails::fromFields(const QMap<QString, QString> &fields)
{
    QJsonObject object;
    for (auto it = fields.constBegin(); it != fields.constEnd(); ++it) {
        const QString &key = it.key();
        if (key == QLatin1String("duration_seconds") || key == QLatin1String("width") || key == QLatin1String("height")
            || key == QLatin1String("frame_rate")) {
            bool ok = false;
            const double value = it.value().trimmed().toDouble(&ok);
            if (!ok)
                refuse(400, QStringLiteral("\"%1\" must be a number, not \"%2\".").arg(key, it.value().left(40)));
            object.insert(key, value);
        } else {
            object.insert(key, it.value());
        }
    }
    return fromJson(object);
}

QJsonObject ShareDetails::toJson() const
{
    QJsonObject object { { qs("title"), title }, { qs("duration_seconds"), durationSeconds }, { qs("width"), width },
        { qs("height"), height }, { qs("export_kind"), exportKind } };
    if (frameRate)
        object.insert(qs("frame_rate"), *frameRate);
    if (sourceKind)
        object.insert(qs("source_kind"), *sourceKind);
    if (permission)
        object.insert(qs("permission"), *permission);
    if (teamId)
        object.insert(qs("team_id"), *teamId);
    if (replyToToken)
        object.insert(qs("reply_to_share_token"), *replyToToken);
    return object;
}

ShareDetails ShareDetails::fromStored(const QJsonObject &stored)
{
    return fromJson(stored);
}

ShareService::ShareService(store::Database &database, storage::Storage &storage, ShareLimits limits)
    : m_database(database)
    , m_storage(storage)
    , m_limits(limits)
{
}

std::string ShareService::pendingKey(const QString &uploadId, int position, const QString &fileName)
{
    return "p/" + text(uploadId) + "/" + std::to_string(position) + "-"
        + storage::keySafeFileName(text(fileName), "file");
}

std::string ShareService::publicUrl(const std::optional<QString> &key) const
{
    return key ? m_storage.publicUrl(text(*key)) : std::string();
}

bool ShareService::mayRevise(const QString &userId, const ShareRow &share) const
{
    if (!userId.isEmpty() && userId == share.ownerId)
        return true;
    if (share.permission == QLatin1String("edit"))
        return false;
    refuse(403, qs("Only the owner can change this share."));
}

void ShareService::checkRevisionAllowed(const QString &userId, const QString &token)
{
    if (!isShareToken(token))
        refuse(404, qs("There is no such share."));
    store::Connection link = m_database.connection();
    const auto share = store::Shares(link).byToken(token);
    if (!share)
        refuse(404, qs("There is no such share."));
    mayRevise(userId, *share);
}

HostedDirectUploadResponse ShareService::startShare(const QString &userId, const QJsonObject &body)
{
    const ShareDetails details = ShareDetails::fromJson(body);
    if (!details.permission)
        refuse(400, qs("\"permission\" is required: view, comment or edit."));
    return start(userId, std::nullopt, details, body);
}

HostedDirectUploadResponse ShareService::startRevision(
    const QString &userId, const QString &token, const QJsonObject &body)
{
    std::optional<ShareRow> share;
    if (isShareToken(token)) {
        store::Connection link = m_database.connection();
        share = store::Shares(link).byToken(token);
    }
    // Not 404: that would tell the app that direct uploads are not offered.
    if (!share)
        refuse(410, qs("There is no such share; it may have been deleted."));
    mayRevise(userId, *share);
    const ShareDetails details = ShareDetails::fromJson(body);
    if (!Body(body).has("sidecar_filename"))
        refuse(400, qs("A revision needs its project sidecar."));
    return start(userId, share, details, body);
}

HostedDirectUploadResponse ShareService::start(
    const QString &userId, const std::optional<ShareRow> &revised, const ShareDetails &details, const QJsonObject &body)
{
    sweepExpired();
    const std::vector<Announced> files = announcedFiles(Body(body));
    std::vector<std::pair<QString, qint64>> sizes;
    for (const Announced &file : files)
        sizes.emplace_back(file.role, file.size);
    checkSizes(m_limits, sizes);

    const QString uploadId = newId();
    const qint64 now = nowMs();
    PendingUploadRow pending;
    pending.id = uploadId;
    if (!userId.isEmpty())
        pending.ownerId = userId;
    if (revised)
        pending.shareId = revised->id;
    pending.details = QString::fromUtf8(QJsonDocument(details.toJson()).toJson(QJsonDocument::Compact));
    pending.createdAt = now;
    pending.expiresAt = now + kPendingLifetimeMs;
    // Assets are reused by their content only among the owner's own shares.
    const QString owner = revised ? revised->ownerId : userId;
    const bool mayReuse = !userId.isEmpty() && userId == owner;

    store::Connection link = m_database.connection();
    if (!revised && details.teamId) {
        const auto members = store::Teams(link).members(*details.teamId);
        if (std::none_of(members.begin(), members.end(), [&](const store::MemberRow &m) { return m.userId == userId; }))
            refuse(403, qs("You are not a member of that team."));
    }
    for (std::size_t i = 0; i < files.size(); ++i) {
        const Announced &file = files[i];
        PendingFileRow row;
        row.position = int(i);
        row.role = file.role;
        row.fileName = file.fileName;
        row.objectKey = QString::fromStdString(pendingKey(uploadId, int(i), file.fileName));
        const std::uint64_t fallback
            = file.role == QLatin1String("video") ? m_limits.maxVideoBytes : m_limits.maxShareBytes;
        row.maxBytes = file.size > 0 ? file.size : qint64(fallback);
        row.sha256 = file.sha256;
        if (file.sha256 && mayReuse) {
            if (const auto held = store::Shares(link).heldAsset(owner, *file.sha256);
                held && m_storage.objects().stat(text(held->objectKey)))
                row.reuseKey = held->objectKey;
        }
        pending.files.push_back(std::move(row));
    }
    m_database.write([&](store::Connection &writing) { store::PendingUploads(writing).insert(pending); });

    const std::int64_t expires = pending.expiresAt / 1000;
    const auto targetOf = [&](const PendingFileRow &row) {
        const storage::UploadGrant grant { text(row.objectKey), storage::contentTypeForName(text(row.objectKey)),
            static_cast<std::uint64_t>(row.maxBytes), expires };
        return HostedSignedUploadTarget { row.fileName, row.objectKey,
            QString::fromStdString(m_storage.signedUrl(grant)), QString::fromStdString(m_storage.signer().token(grant)),
            QString::fromStdString(grant.contentType) };
    };
    HostedDirectUploadResponse response;
    response.uploadId = uploadId;
    const bool hashesSent
        = std::any_of(files.begin(), files.end(), [](const Announced &f) { return f.sha256.has_value(); });
    for (const PendingFileRow &row : pending.files) {
        if (row.role == QLatin1String("video"))
            response.video = targetOf(row);
        else if (row.role == QLatin1String("sidecar"))
            response.sidecar = targetOf(row);
        else if (row.role == QLatin1String("poster"))
            response.thumbnail = targetOf(row);
        else {
            response.assets.append(targetOf(row));
            if (hashesSent) {
                HostedDirectUploadAssetResult result { row.fileName, row.sha256.value_or(QString()), std::nullopt };
                if (!row.reuseKey)
                    result.upload = targetOf(row);
                response.assetResults.append(std::move(result));
            }
        }
    }
    return response;
}

HostedShareResponse ShareService::complete(const QString &userId, const QString &uploadId, const QString &token)
{
    std::optional<PendingUploadRow> pending;
    std::optional<ShareRow> revised;
    {
        store::Connection link = m_database.connection();
        pending = store::PendingUploads(link).byId(uploadId);
        if (!pending || pending->shareId.has_value() != !token.isEmpty())
            refuse(409, qs("There is no such upload; share again."));
        if (pending->ownerId && *pending->ownerId != userId)
            refuse(403, qs("This upload belongs to someone else."));
        if (pending->shareId) {
            revised = store::Shares(link).byId(*pending->shareId);
            if (!revised || revised->token != token)
                refuse(410, qs("There is no such share; it may have been deleted."));
        }
        if (pending->completedShareId) {
            const auto share = store::Shares(link).byId(*pending->completedShareId);
            if (!share)
                refuse(410, qs("The share of this upload has been deleted."));
            return responseFor(link, *share);
        }
    }
    if (pending->expiresAt < nowMs())
        refuse(410, qs("This upload has expired; share again."));
    if (revised)
        mayRevise(userId, *revised);

    std::vector<ReceivedFile> files;
    for (const PendingFileRow &row : pending->files) {
        ReceivedFile file { row.role, row.fileName, text(row.objectKey), false, 0, {} };
        if (const auto stored = m_storage.objects().stat(file.key)) {
            file.size = qint64(stored->size);
        } else if (row.reuseKey && m_storage.objects().stat(text(*row.reuseKey))) {
            file.key = text(*row.reuseKey);
            file.held = true;
            file.size = qint64(m_storage.objects().stat(file.key)->size);
            file.sha256 = row.sha256.value_or(QString());
        } else if (row.role == QLatin1String("poster")) {
            continue;
        } else {
            refuse(409, QStringLiteral("\"%1\" has not been uploaded yet.").arg(row.fileName));
        }
        if (!file.held && row.role == QLatin1String("asset"))
            file.sha256 = hashObject(file.key);
        files.push_back(std::move(file));
    }
    const ShareDetails details = ShareDetails::fromStored(QJsonDocument::fromJson(pending->details.toUtf8()).object());
    return publish(revised ? userId : *pending->ownerId, revised, details, files, pending->id);
}

HostedShareResponse ShareService::publishForm(
    const QString &userId, const QString &token, const ShareDetails &details, std::vector<ReceivedFile> files)
{
    std::optional<ShareRow> revised;
    store::Connection link = m_database.connection();
    if (!token.isEmpty()) {
        revised = store::Shares(link).byToken(token);
        if (!revised)
            refuse(404, qs("There is no such share."));
        mayRevise(userId, *revised);
    } else {
        if (!details.permission)
            refuse(400, qs("\"permission\" is required: view, comment or edit."));
        if (details.teamId) {
            const auto members = store::Teams(link).members(*details.teamId);
            if (std::none_of(
                    members.begin(), members.end(), [&](const store::MemberRow &m) { return m.userId == userId; }))
                refuse(403, qs("You are not a member of that team."));
        }
    }
    if (std::none_of(
            files.begin(), files.end(), [](const ReceivedFile &f) { return f.role == QLatin1String("video"); }))
        refuse(400, qs("The form has no video (its part \"file\")."));
    return publish(userId, revised, details, files, {});
}

HostedShareResponse ShareService::publish(const QString &userId, const std::optional<ShareRow> &revised,
    const ShareDetails &details, const std::vector<ReceivedFile> &files, const QString &pendingId)
{
    const storage::ObjectStore &objects = m_storage.objects();
    const std::string folder = "m/" + crypto::randomToken(16).toStdString();
    std::vector<ReceivedFile> placed = files;
    std::vector<std::pair<std::string, std::string>> moved;
    QSet<QString> taken;
    try {
        for (ReceivedFile &file : placed) {
            if (file.held)
                continue;
            const std::string target = folder + "/" + publishedName(file, taken);
            objects.move(file.key, target);
            moved.emplace_back(file.key, target);
            file.key = target;
        }
    } catch (...) {
        for (const auto &[from, to] : moved)
            try {
                objects.move(to, from);
            } catch (const std::exception &) {
            }
        throw;
    }

    struct Outcome {
        QString shareId;
        std::vector<QString> released;
        bool alreadyDone = false;
    };
    Outcome outcome;
    try {
        outcome = m_database.write([&](store::Connection &link) {
            Outcome result;
            store::Shares shares(link);
            store::PendingUploads pending(link);
            if (!pendingId.isEmpty()) {
                const auto row = pending.byId(pendingId);
                if (row && row->completedShareId) {
                    result.shareId = *row->completedShareId;
                    result.alreadyDone = true;
                    return result;
                }
            }
            const qint64 now = nowMs();
            ShareRow share;
            VideoRow video;
            if (revised) {
                share = *shares.byId(revised->id);
                video = *shares.videoById(share.videoId);
            } else {
                video.id = newId();
                video.ownerId = userId;
                video.teamId = details.teamId;
                video.sourceKind = details.sourceKind;
                video.createdAt = now;
                share.id = newId();
                share.token = crypto::randomToken(16);
                share.videoId = video.id;
                share.ownerId = userId;
                share.teamId = details.teamId;
                share.permission = *details.permission;
                share.createdAt = now;
                share.revision = 0;
                if (details.replyToToken && isShareToken(*details.replyToToken))
                    if (const auto parent = shares.byToken(*details.replyToToken))
                        share.replyToShareId = parent->id;
            }
            video.title = details.title;
            video.durationSeconds = details.durationSeconds;
            video.width = details.width;
            video.height = details.height;
            video.frameRate = details.frameRate;
            video.exportKind = details.exportKind;
            video.updatedAt = now;

            std::vector<QString> released;
            const auto replace = [&](std::optional<QString> &slot, const std::optional<QString> &next) {
                if (slot && slot != next)
                    released.push_back(*slot);
                slot = next;
            };
            std::optional<QString> videoKey = revised ? std::optional(share.videoKey) : std::nullopt;
            std::optional<QString> poster = share.posterKey;
            std::optional<QString> sidecar = share.sidecarKey;
            std::optional<QString> newPoster;
            std::vector<ShareAssetRow> assets;
            for (const ReceivedFile &file : placed) {
                const QString key = QString::fromStdString(file.key);
                if (file.role == QLatin1String("video"))
                    replace(videoKey, key);
                else if (file.role == QLatin1String("poster"))
                    newPoster = key;
                else if (file.role == QLatin1String("sidecar"))
                    replace(sidecar, key);
                else
                    assets.push_back({ share.id, file.fileName, key, file.size, file.sha256 });
            }
            // A poster shows the video it was made from: a revision without one has none.
            replace(poster, newPoster);
            share.videoKey = *videoKey;
            share.posterKey = poster;
            share.sidecarKey = sidecar;
            share.revision += 1;
            share.updatedAt = now;
            // The owner may change who may do what; a revision through an edit link
            // may not.
            if (revised && details.permission && userId == share.ownerId)
                share.permission = *details.permission;

            if (revised) {
                shares.updateVideo(video);
                shares.updateShare(share);
                const std::vector<ShareAssetRow> earlier = shares.assets(share.id);
                for (const ShareAssetRow &asset : assets) {
                    for (const ShareAssetRow &old : earlier)
                        if (old.fileName == asset.fileName && old.objectKey != asset.objectKey)
                            released.push_back(old.objectKey);
                    shares.setAsset(asset);
                }
            } else {
                shares.insertVideo(video);
                shares.insertShare(share);
                for (const ShareAssetRow &asset : assets)
                    shares.setAsset(asset);
            }
            if (!pendingId.isEmpty())
                pending.markCompleted(pendingId, share.id, now);
            result.shareId = share.id;
            result.released = std::move(released);
            return result;
        });
    } catch (...) {
        for (const auto &[from, to] : moved)
            try {
                objects.move(to, from);
            } catch (const std::exception &) {
            }
        throw;
    }
    if (outcome.alreadyDone)
        objects.removeFolder(folder);
    removeUnreferenced(outcome.released);

    store::Connection link = m_database.connection();
    const auto share = store::Shares(link).byId(outcome.shareId);
    if (!share)
        refuse(410, qs("The share has been deleted."));
    return responseFor(link, *share);
}

HostedShareResponse ShareService::responseFor(store::Connection &link, const ShareRow &share)
{
    store::Shares shares(link);
    HostedShareResponse response;
    response.token = share.token;
    response.url = m_storage.context().webOrigin + QStringLiteral("/s/") + share.token;
    response.permission = share.permission;
    response.videoId = share.videoId;
    response.shareId = share.id;
    response.videoUrl = QString::fromStdString(publicUrl(share.videoKey));
    response.videoPath = share.videoKey;
    if (share.sidecarKey) {
        response.sidecarUrl = QString::fromStdString(publicUrl(share.sidecarKey));
        response.sidecarPath = share.sidecarKey;
    }
    const std::vector<ShareAssetRow> assets = shares.assets(share.id);
    if (!assets.empty()) {
        QMap<QString, QString> urls;
        for (const ShareAssetRow &asset : assets)
            urls.insert(asset.fileName, QString::fromStdString(publicUrl(asset.objectKey)));
        response.assetUrls = urls;
    }
    return response;
}

std::optional<records::HostedShareMediaResponse> ShareService::mediaDocument(const QString &token)
{
    if (!isShareToken(token))
        return std::nullopt;
    store::Connection link = m_database.connection();
    store::Shares shares(link);
    const auto share = shares.byToken(token);
    if (!share)
        return std::nullopt;
    const auto video = shares.videoById(share->videoId);
    records::HostedShareMediaResponse document;
    document.token = share->token;
    document.permission = share->permission;
    if (video)
        document.title = video->title;
    document.videoID = share->videoId;
    document.videoURL = QString::fromStdString(publicUrl(share->videoKey));
    if (share->posterKey)
        document.posterURL = QString::fromStdString(publicUrl(share->posterKey));
    // The project and its media go to whoever may edit: the holders of an edit link.
    if (share->permission == QLatin1String("edit")) {
        if (share->sidecarKey)
            document.sidecarURL = QString::fromStdString(publicUrl(share->sidecarKey));
        QMap<QString, QString> urls;
        for (const ShareAssetRow &asset : shares.assets(share->id))
            urls.insert(asset.fileName, QString::fromStdString(publicUrl(asset.objectKey)));
        if (!urls.isEmpty())
            document.assetURLs = urls;
    }
    return document;
}

void ShareService::unshare(const QString &userId, const QString &token)
{
    std::optional<ShareRow> share;
    std::vector<QString> keys;
    if (isShareToken(token)) {
        store::Connection link = m_database.connection();
        share = store::Shares(link).byToken(token);
    }
    if (!share)
        refuse(404, qs("There is no such share."));
    if (share->ownerId != userId)
        refuse(403, qs("Only the owner can delete this share."));
    m_database.write([&](store::Connection &link) {
        store::Shares shares(link);
        keys = filesOf(shares, *share);
        shares.removeShare(*share);
    });
    removeUnreferenced(keys);
}

void ShareService::forgetSharesOf(const std::vector<std::string> &keys)
{
    if (keys.empty())
        return;
    std::vector<QString> released;
    std::vector<QString> forgotten;
    m_database.write([&](store::Connection &link) {
        released.clear();
        forgotten.clear();
        store::Shares shares(link);
        for (const std::string &key : keys) {
            for (const ShareRow &share : shares.referencing(QString::fromStdString(key))) {
                for (QString &file : filesOf(shares, share))
                    released.push_back(std::move(file));
                shares.removeShare(share);
                forgotten.push_back(share.id);
            }
        }
    });
    for (const QString &id : forgotten)
        qCWarning(lcServer).noquote()
            << QStringLiteral("share %1 is no longer served: a crash of the machine damaged its files").arg(id);
    removeUnreferenced(released);
}

std::optional<std::pair<ShareRow, VideoRow>> ShareService::shareForPage(const QString &token)
{
    if (!isShareToken(token))
        return std::nullopt;
    store::Connection link = m_database.connection();
    store::Shares shares(link);
    auto share = shares.byToken(token);
    if (!share)
        return std::nullopt;
    auto video = shares.videoById(share->videoId);
    if (!video)
        return std::nullopt;
    return std::make_pair(std::move(*share), std::move(*video));
}

std::vector<QString> ShareService::filesOf(store::Shares &shares, const ShareRow &share)
{
    std::vector<QString> keys { share.videoKey };
    if (share.posterKey)
        keys.push_back(*share.posterKey);
    if (share.sidecarKey)
        keys.push_back(*share.sidecarKey);
    for (const ShareAssetRow &asset : shares.assets(share.id))
        keys.push_back(asset.objectKey);
    return keys;
}

void ShareService::removeUnreferenced(const std::vector<QString> &keys)
{
    if (keys.empty())
        return;
    store::Connection link = m_database.connection();
    store::Shares shares(link);
    for (const QString &key : keys) {
        if (!storage::isValidObjectKey(text(key)) || shares.isReferenced(key))
            continue;
        m_storage.objects().remove(text(key));
    }
}

QString ShareService::hashObject(const std::string &key) const
{
    const auto opened = m_storage.objects().open(key);
    if (!opened)
        refuse(409, qs("A file of the share is missing from storage."));
    crypto::Sha256Stream hash;
    std::vector<char> piece(1024 * 1024);
    for (;;) {
        const ssize_t n = ::read(opened->first->fd(), piece.data(), piece.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw storage::StorageFault("cannot read a stored file", false);
        if (n == 0)
            break;
        hash.update(piece.data(), std::size_t(n));
    }
    return hash.finishHex();
}

void ShareService::sweepExpired()
{
    const qint64 now = nowMs();
    qint64 last = m_lastSweep.load();
    if (now - last < kSweepIntervalMs || !m_lastSweep.compare_exchange_strong(last, now))
        return;
    std::vector<QString> ids;
    {
        store::Connection link = m_database.connection();
        ids = store::PendingUploads(link).expired(now, 200);
    }
    for (const QString &id : ids) {
        const std::string folder = "p/" + text(id);
        if (storage::isValidObjectKey(folder))
            m_storage.objects().removeFolder(folder);
        m_database.write([&](store::Connection &link) { store::PendingUploads(link).remove(id); });
    }
    if (!ids.empty())
        qCInfo(lcServer).noquote() << QStringLiteral("forgot %1 expired uploads").arg(ids.size());
}

} // namespace ombrix::server::shares
