/*
 * Turns the hosted AI requests into JSON bodies and the service's JSON replies back into records.
 * Both request types write their own mandatory fields first and then share setCommon for the
 * optional ones. The reply decoders read each field by its wire name through an ObjectReader.
 */
#include "api/HostedAIRecords.h"

namespace ombrix::api {

namespace {

void setOptional(QJsonObject &body, const char *key, const std::optional<QString> &value)
{
    // An absent value leaves its key out of the body instead of sending null; a present but empty
    // string is still sent.
    if (value)
        body.insert(QLatin1String(key), *value);
}

// The string parameters share one type, so swapped arguments would compile and land under the
// wrong keys.
void setCommon(QJsonObject &body, const std::optional<QString> &videoId, const std::optional<QString> &teamId,
    const std::optional<QString> &clientVideoId, const std::optional<double> &duration,
    const std::optional<QString> &modelId)
{
    setOptional(body, "video_id", videoId);
    setOptional(body, "team_id", teamId);
    setOptional(body, "client_video_id", clientVideoId);
    // Tests for presence, not for a non-zero number: a duration of 0 is sent.
    if (duration)
        body.insert(QStringLiteral("duration_seconds"), *duration);
    setOptional(body, "model_id", modelId);
}

} // namespace

QJsonObject HostedAIScriptRequest::toJson() const
{
    // These keys are in every body, even when their strings are empty.
    QJsonObject body {
        { QStringLiteral("provider"), provider },
        { QStringLiteral("source_context_consent"), sourceContextConsent },
        { QStringLiteral("length"), length },
        { QStringLiteral("audience"), audience },
        { QStringLiteral("style"), style },
    };
    setCommon(body, videoId, teamId, clientVideoId, durationSeconds, modelId);
    setOptional(body, "topic", topic);
    setOptional(body, "visible_code_summary", visibleCodeSummary);
    setOptional(body, "source_context", sourceContext);
    return body;
}

QJsonObject HostedAIVoiceoverRequest::toJson() const
{
    QJsonObject body {
        { QStringLiteral("voice_id"), voiceId },
        { QStringLiteral("text"), text },
        { QStringLiteral("length"), length },
        { QStringLiteral("audience"), audience },
        { QStringLiteral("style"), style },
    };
    setCommon(body, videoId, teamId, clientVideoId, durationSeconds, modelId);
    return body;
}

} // namespace ombrix::api

using ombrix::json::ObjectReader;

ombrix::api::HostedAIScriptResponse ombrix::json::JsonCodec<ombrix::api::HostedAIScriptResponse>::decode(
    const QJsonValue &value, const QString &path)
{
    const ObjectReader reader(value, path);
    // The values fill the record by position, and all are strings: their order must follow the
    // record's fields, as the compiler can't notice a swap.
    return { reader.required<QString>(QStringLiteral("script")), reader.required<QString>(QStringLiteral("provider")),
        reader.required<QString>(QStringLiteral("model_id")) };
}

ombrix::api::HostedAIVoiceoverResponse ombrix::json::JsonCodec<ombrix::api::HostedAIVoiceoverResponse>::decode(
    const QJsonValue &value, const QString &path)
{
    const ObjectReader reader(value, path);
    // Filled by position as well, in an order that differs from the script reply's. The audio
    // stays base64 text here; turning it into bytes is left to the caller.
    return { reader.required<QString>(QStringLiteral("provider")),
        reader.required<QString>(QStringLiteral("audio_base64")),
        reader.required<QString>(QStringLiteral("content_type")), reader.required<QString>(QStringLiteral("model_id")),
        reader.required<QString>(QStringLiteral("voice_id")) };
}
