#pragma once

#include "foundation/Json.h"

#include <QJsonObject>
#include <QString>

#include <optional>

// The hosted AI calls, as they travel: a voiceover script for a recording
// ("/ai/script") and speech audio for a text ("/ai/voiceover"). The desktop client
// encodes the requests and decodes the replies with these, the service the other way
// round. Requests leave absent optional arguments out of the body (never null);
// decoding needs every listed key, present and not null, and ignores the others.
namespace ombrix::records {

struct HostedAIScriptRequest {
    std::optional<QString> videoId; // "video_id"
    std::optional<QString> teamId; // "team_id"
    std::optional<QString> clientVideoId; // "client_video_id"
    std::optional<double> durationSeconds; // "duration_seconds"
    QString provider; // "provider"
    std::optional<QString> modelId; // "model_id"
    std::optional<QString> topic; // "topic"
    std::optional<QString> visibleCodeSummary; // "visible_code_summary"
    std::optional<QString> sourceContext; // "source_context"
    bool sourceContextConsent = false; // "source_context_consent"
    QString length; // "length": the caller's raw option names, unchanged
    QString audience; // "audience"
    QString style; // "style"

    QJsonObject toJson() const;
    bool operator==(const HostedAIScriptRequest &) const = default;
};

struct HostedAIVoiceoverRequest {
    std::optional<QString> videoId; // "video_id"
    std::optional<QString> teamId; // "team_id"
    std::optional<QString> clientVideoId; // "client_video_id"
    std::optional<double> durationSeconds; // "duration_seconds"
    QString voiceId; // "voice_id"
    QString text; // "text"
    std::optional<QString> modelId; // "model_id"
    QString length; // "length"
    QString audience; // "audience"
    QString style; // "style"

    QJsonObject toJson() const;
    bool operator==(const HostedAIVoiceoverRequest &) const = default;
};

struct HostedAIScriptResponse {
    QString script;
    QString provider;
    QString modelId; // "model_id"

    QJsonObject toJson() const;
    bool operator==(const HostedAIScriptResponse &) const = default;
};

struct HostedAIVoiceoverResponse {
    QString provider;
    QString audioBase64; // "audio_base64": standard, padded base64 of MP3 bytes
    QString contentType; // "content_type"
    QString modelId; // "model_id"
    QString voiceId; // "voice_id"

    QJsonObject toJson() const;
    bool operator==(const HostedAIVoiceoverResponse &) const = default;
};

} // namespace ombrix::records

#define OMBRIX_AI_RECORD(Type)                                                                                         \
    template <> struct ombrix::json::JsonCodec<ombrix::records::Type> {                                                \
        static ombrix::records::Type decode(const QJsonValue &value, const QString &path);                             \
        static QJsonValue encode(const ombrix::records::Type &record) { return record.toJson(); }                      \
    };
OMBRIX_AI_RECORD(HostedAIScriptRequest)
OMBRIX_AI_RECORD(HostedAIVoiceoverRequest)
OMBRIX_AI_RECORD(HostedAIScriptResponse)
OMBRIX_AI_RECORD(HostedAIVoiceoverResponse)
#undef OMBRIX_AI_RECORD
