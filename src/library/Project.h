#pragma once

#include "foundation/Json.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>

namespace ombrix::library {

// A named group of takes. A project refers to takes by their ids only; the takes stay
// in their folders, and a take that is in no project is unfiled. Names are not unique.
// Stored in "projects.json" as {"createdAt","id","name","recordingIDs"}; all four
// keys are required when reading and other keys are ignored.
struct Project {
    QUuid id;
    QString name;
    // Ids of the filed takes, in filing order.
    QList<QUuid> recordingIDs;
    QDateTime createdAt;

    bool operator==(const Project &other) const = default;
};

size_t qHash(const Project &project, size_t seed = 0);

// Encoding throws json::EncodeError for an invalid date; decoding throws
// json::DecodeError on the first missing key or wrong type.
QJsonValue toJson(const Project &project);
Project projectFromJson(const QJsonValue &value, const QString &path = {});

} // namespace ombrix::library

template <> struct ombrix::json::JsonCodec<ombrix::library::Project> {
    static ombrix::library::Project decode(const QJsonValue &v, const QString &path)
    {
        return ombrix::library::projectFromJson(v, path);
    }
    static QJsonValue encode(const ombrix::library::Project &project) { return ombrix::library::toJson(project); }
};
