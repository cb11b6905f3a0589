/*
 * Hashes projects and converts them to and from JSON, with the date in the library's own form.
 */
#include "library/Project.h"

#include "library/LibraryJson.h"

#include <QHashFunctions>

namespace ombrix::library {

// Uses only fields that equality compares, so equal projects get equal hashes. The order of
// recordingIDs counts in both.
size_t qHash(const Project &p, size_t seed)
{
    QtPrivate::QHashCombine combine;
    seed = combine(seed, p.id);
    seed = combine(seed, p.name);
    seed = combine(seed, p.recordingIDs);
    seed = combine(seed, p.createdAt);
    return seed;
}

QJsonValue toJson(const Project &p)
{
    json::ObjectWriter w;
    w.set(QStringLiteral("id"), p.id);
    w.set(QStringLiteral("name"), p.name);
    w.set(QStringLiteral("recordingIDs"), p.recordingIDs);
    // The date is encoded beforehand and set raw, which keeps it out of any generic date codec. An
    // invalid one throws naming "createdAt".
    w.setRaw(QStringLiteral("createdAt"), LibraryJson::encodeDate(p.createdAt, QStringLiteral("createdAt")));
    return w;
}

Project projectFromJson(const QJsonValue &value, const QString &path)
{
    const json::ObjectReader r(value, path);
    Project p;
    p.id = r.required<QUuid>(QStringLiteral("id"));
    p.name = r.required<QString>(QStringLiteral("name"));
    p.recordingIDs = r.required<QList<QUuid>>(QStringLiteral("recordingIDs"));
    p.createdAt = LibraryJson::requiredDate(r, QStringLiteral("createdAt"));
    return p;
}

} // namespace ombrix::library
