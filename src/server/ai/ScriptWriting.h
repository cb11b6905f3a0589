#pragma once

#include "api/records/AIRecords.h"

#include <QJsonObject>
#include <QString>

#include <optional>

// Voiceover scripts written by an OpenAI-compatible chat model: what it is asked, and
// how its answer is read.
namespace ombrix::server::ai {

// About how many words a voice speaks in a second (150 a minute).
inline constexpr double kSpokenWordsPerSecond = 2.5;

// The instructions the model works to, and the request put in words: the take's
// topic and length in seconds, the length, audience and style asked for (an unknown
// option reads as its default), and what is on screen or in the source only when the
// user consented to sending it.
QString scriptInstructions();
QString scriptPrompt(const records::HostedAIScriptRequest &request);

// The chat completions body for `model`.
QJsonObject scriptChatBody(const records::HostedAIScriptRequest &request, const QString &model);

// The script in a chat completions reply (the first choice's message, without the
// blank space around it); nothing when the reply holds none.
std::optional<QString> scriptFromChatReply(const QByteArray &body);
// The model the reply names, if any.
std::optional<QString> modelFromChatReply(const QByteArray &body);

} // namespace ombrix::server::ai
