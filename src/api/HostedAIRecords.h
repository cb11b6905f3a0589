#pragma once

#include "foundation/Json.h"

#include <QJsonObject>
#include <QString>

#include <optional>

// The hosted AI calls: a voiceover script for a recording ("/ai/script") and speech
// audio for a text ("/ai/voiceover"). Requests leave absent optional arguments out of
// the body (never null); replies need every listed key, present and not null, and
// ignore the others.
namespace ombrix::api {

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
    bool operator==(const HostedAIScriptResponse &) const = default;
};

struct HostedAIVoiceoverResponse {
    QString provider;
    QString audioBase64; // "audio_base64": standard base64, returned as received
    QString contentType; // "content_type"
    QString modelId; // "model_id"
    QString voiceId; // "voice_id"
    bool operator==(const HostedAIVoiceoverResponse &) const = default;
};

} // namespace ombrix::api

template <> struct ombrix::json::JsonCodec<ombrix::api::HostedAIScriptResponse> {
    static ombrix::api::HostedAIScriptResponse decode(const QJsonValue &value, const QString &path);
};
template <> struct ombrix::json::JsonCodec<ombrix::api::HostedAIVoiceoverResponse> {
    static ombrix::api::HostedAIVoiceoverResponse decode(const QJsonValue &value, const QString &path);
};
