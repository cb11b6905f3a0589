#pragma once

#include "foundation/Json.h"

#include <QJsonObject>
#include <QString>

// The bodies of a post to X through the hosted service: a text ("/share/twitter") and
// a hosted share's video ("/share/twitter/video"). The desktop client encodes them,
// the service decodes them; the reply of both is KovaTweetResult.
namespace ombrix::records {

struct TweetRequest {
    QString text;
    QJsonObject toJson() const;
    bool operator==(const TweetRequest &) const = default;
};

struct TwitterVideoRequest {
    QString shareToken; // "share_token"
    QString text; // the app sends it empty
    QJsonObject toJson() const;
    bool operator==(const TwitterVideoRequest &) const = default;
};

} // namespace ombrix::records

#define OMBRIX_X_RECORD(Type)                                                                                          \
    template <> struct ombrix::json::JsonCodec<ombrix::records::Type> {                                                \
        static ombrix::records::Type decode(const QJsonValue &value, const QString &path);                             \
        static QJsonValue encode(const ombrix::records::Type &record) { return record.toJson(); }                      \
    };
OMBRIX_X_RECORD(TweetRequest)
OMBRIX_X_RECORD(TwitterVideoRequest)
#undef OMBRIX_X_RECORD
