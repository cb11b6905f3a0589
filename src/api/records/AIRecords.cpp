/*
 * Converts the script and voiceover requests and replies between C++ structs and JSON objects.
 * Encoding runs through each record's `toJson`, which the `encode` of its codec calls; decoding
 * runs through the `JsonCodec` specialisations, which read the value with an `ObjectReader`. The
 * two directions are written out separately, so a key must be spelled the same and be equally
 * optional in both. Nothing here checks the meaning of a value, such as whether a length or style
 * name is known.
 */
#include "api/records/AIRecords.h"

namespace ombrix::records {

using json::ObjectWriter;

// `set` is used for fields that always have a value and `setOptional` for the `std::optional`
// ones. The order of the calls has no effect on the result, because a `QJsonObject` keeps its keys
// sorted.
QJsonObject HostedAIScriptRequest::toJson() const
{
    return ObjectWriter()
        .setOptional(QStringLiteral("video_id"), videoId)
        .setOptional(QStringLiteral("team_id"), teamId)
        .setOptional(QStringLiteral("client_video_id"), clientVideoId)
        .setOptional(QStringLiteral("duration_seconds"), durationSeconds)
        .set(QStringLiteral("provider"), provider)
        .setOptional(QStringLiteral("model_id"), modelId)
        .setOptional(QStringLiteral("topic"), topic)
        .setOptional(QStringLiteral("visible_code_summary"), visibleCodeSummary)
        .setOptional(QStringLiteral("source_context"), sourceContext)
        .set(QStringLiteral("source_context_consent"), sourceContextConsent)
        .set(QStringLiteral("length"), length)
        .set(QStringLiteral("audience"), audience)
        .set(QStringLiteral("style"), style)
        .object();
}

// Takes a `voice_id` and the text to speak where the script request has a provider and context;
// the provider appears only in the reply.
QJsonObject HostedAIVoiceoverRequest::toJson() const
{
    return ObjectWriter()
        .setOptional(QStringLiteral("video_id"), videoId)
        .setOptional(QStringLiteral("team_id"), teamId)
        .setOptional(QStringLiteral("client_video_id"), clientVideoId)
        .setOptional(QStringLiteral("duration_seconds"), durationSeconds)
        .set(QStringLiteral("voice_id"), voiceId)
        .set(QStringLiteral("text"), text)
        .setOptional(QStringLiteral("model_id"), modelId)
        .set(QStringLiteral("length"), length)
        .set(QStringLiteral("audience"), audience)
        .set(QStringLiteral("style"), style)
        .object();
}

// Every field is written even when its text is empty, since the decoder below requires all three
// keys.
QJsonObject HostedAIScriptResponse::toJson() const
{
    return ObjectWriter()
        .set(QStringLiteral("script"), script)
        .set(QStringLiteral("provider"), provider)
        .set(QStringLiteral("model_id"), modelId)
        .object();
}

QJsonObject HostedAIVoiceoverResponse::toJson() const
{
    // The audio travels as base64 text because JSON cannot carry raw bytes; the string is written
    // as it stands, so it must already be encoded.
    return ObjectWriter()
        .set(QStringLiteral("provider"), provider)
        .set(QStringLiteral("audio_base64"), audioBase64)
        .set(QStringLiteral("content_type"), contentType)
        .set(QStringLiteral("model_id"), modelId)
        .set(QStringLiteral("voice_id"), voiceId)
        .object();
}

} // namespace ombrix::records

using ombrix::json::ObjectReader;
namespace records = ombrix::records;

// Fields are assigned by name, so their order in the struct does not matter here, unlike in the
// reply decoders below. `path` says where the value sits in a larger document and goes to the
// reader for its error messages.
records::HostedAIScriptRequest ombrix::json::JsonCodec<records::HostedAIScriptRequest>::decode(
    const QJsonValue &value, const QString &path)
{
    const ObjectReader reader(value, path);
    records::HostedAIScriptRequest request;
    request.videoId = reader.optional<QString>(QStringLiteral("video_id"));
    request.teamId = reader.optional<QString>(QStringLiteral("team_id"));
    request.clientVideoId = reader.optional<QString>(QStringLiteral("client_video_id"));
    request.durationSeconds = reader.optional<double>(QStringLiteral("duration_seconds"));
    request.provider = reader.required<QString>(QStringLiteral("provider"));
    request.modelId = reader.optional<QString>(QStringLiteral("model_id"));
    request.topic = reader.optional<QString>(QStringLiteral("topic"));
    request.visibleCodeSummary = reader.optional<QString>(QStringLiteral("visible_code_summary"));
    request.sourceContext = reader.optional<QString>(QStringLiteral("source_context"));
    // Required although the struct defaults to false: a body that does not mention consent fails
    // to decode and is not quietly taken as a refusal.
    request.sourceContextConsent = reader.required<bool>(QStringLiteral("source_context_consent"));
    request.length = reader.required<QString>(QStringLiteral("length"));
    request.audience = reader.required<QString>(QStringLiteral("audience"));
    request.style = reader.required<QString>(QStringLiteral("style"));
    return request;
}

// A new field needs a line here and one in `toJson`; left out of either, it still compiles but is
// lost on the way.
records::HostedAIVoiceoverRequest ombrix::json::JsonCodec<records::HostedAIVoiceoverRequest>::decode(
    const QJsonValue &value, const QString &path)
{
    const ObjectReader reader(value, path);
    records::HostedAIVoiceoverRequest request;
    request.videoId = reader.optional<QString>(QStringLiteral("video_id"));
    request.teamId = reader.optional<QString>(QStringLiteral("team_id"));
    request.clientVideoId = reader.optional<QString>(QStringLiteral("client_video_id"));
    request.durationSeconds = reader.optional<double>(QStringLiteral("duration_seconds"));
    request.voiceId = reader.required<QString>(QStringLiteral("voice_id"));
    request.text = reader.required<QString>(QStringLiteral("text"));
    request.modelId = reader.optional<QString>(QStringLiteral("model_id"));
    request.length = reader.required<QString>(QStringLiteral("length"));
    request.audience = reader.required<QString>(QStringLiteral("audience"));
    request.style = reader.required<QString>(QStringLiteral("style"));
    return request;
}

records::HostedAIScriptResponse ombrix::json::JsonCodec<records::HostedAIScriptResponse>::decode(
    const QJsonValue &value, const QString &path)
{
    const ObjectReader reader(value, path);
    // Aggregate initialisation goes by position: the values must follow the order in which the
    // struct declares script, provider and model. All three are `QString`, so a swap would compile
    // and silently mix them up.
    return { reader.required<QString>(QStringLiteral("script")), reader.required<QString>(QStringLiteral("provider")),
        reader.required<QString>(QStringLiteral("model_id")) };
}

records::HostedAIVoiceoverResponse ombrix::json::JsonCodec<records::HostedAIVoiceoverResponse>::decode(
    const QJsonValue &value, const QString &path)
{
    const ObjectReader reader(value, path);
    // Five texts filled by position, in the struct's order: provider, audio, content type, model,
    // voice. The audio stays base64 text; decoding it is left to the caller, so bad base64 is not
    // noticed here.
    return { reader.required<QString>(QStringLiteral("provider")),
        reader.required<QString>(QStringLiteral("audio_base64")),
        reader.required<QString>(QStringLiteral("content_type")), reader.required<QString>(QStringLiteral("model_id")),
        reader.required<QString>(QStringLiteral("voice_id")) };
}
