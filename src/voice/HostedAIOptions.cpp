/*
 * Maps the hosted script and voice options to the strings sent to the service and shown in menus,
 * and performs the two hosted requests. Both requests copy the take's identity and the options
 * into an API request, turning the enums into raw values on the way. A script comes back as plain
 * text, while speech comes back as base64 text that is strictly decoded before it is returned.
 */
#include "voice/HostedAIOptions.h"

#include "api/RemoteAPIClient.h"
#include "foundation/Async.h"

namespace ombrix::voice {

namespace {

// Longer audio text is decoded on a worker.
constexpr qsizetype kWorkerDecodeCharacters = 1024 * 1024;

// Reads a raw value backwards by comparing it with rawValue() of each listed case, so the two
// directions cannot drift apart. The comparison is exact: "default" finds `standard` for a length,
// while "Default" or an empty string finds nothing.
template <typename E> std::optional<E> matchRaw(const QList<E> &all, const QString &raw)
{
    for (const E value : all) {
        if (rawValue(value) == raw)
            return value;
    }
    return std::nullopt;
}

} // namespace

// fromRawValue() searches this list, so a length left out of it could be sent but not read back.
QList<HostedAILength> allHostedAILengths()
{
    return { HostedAILength::concise, HostedAILength::standard, HostedAILength::verbose };
}

QList<HostedAIAudience> allHostedAIAudiences()
{
    return { HostedAIAudience::technical, HostedAIAudience::nonTechnical };
}

QList<HostedAIStyle> allHostedAIStyles()
{
    return { HostedAIStyle::conciseNoAdjectives, HostedAIStyle::standard, HostedAIStyle::flowery };
}

QString rawValue(HostedAILength value)
{
    // There is no default branch, which lets a compiler warn when a new case is not handled; the
    // empty string after the switch is reached only by a value outside the enum.
    switch (value) {
    case HostedAILength::concise:
        return QStringLiteral("concise");
    case HostedAILength::standard:
        return QStringLiteral("default");
    case HostedAILength::verbose:
        return QStringLiteral("verbose");
    }
    return {};
}

QString rawValue(HostedAIAudience value)
{
    // Everything other than `technical` becomes "non_technical", so a third audience would need
    // its own branch here and in label().
    return value == HostedAIAudience::technical ? QStringLiteral("technical") : QStringLiteral("non_technical");
}

QString rawValue(HostedAIStyle value)
{
    switch (value) {
    case HostedAIStyle::conciseNoAdjectives:
        return QStringLiteral("concise_no_adjectives");
    case HostedAIStyle::standard:
        return QStringLiteral("default");
    case HostedAIStyle::flowery:
        return QStringLiteral("flowery");
    }
    return {};
}

// Labels are for display and differ from the raw values: `standard` reads "Default" here but
// travels as "default", and fromRawValue() does not accept the label.
QString label(HostedAILength value)
{
    switch (value) {
    case HostedAILength::concise:
        return QStringLiteral("Concise");
    case HostedAILength::standard:
        return QStringLiteral("Default");
    case HostedAILength::verbose:
        return QStringLiteral("Verbose");
    }
    return {};
}

QString label(HostedAIAudience value)
{
    return value == HostedAIAudience::technical ? QStringLiteral("Technical") : QStringLiteral("Non-technical");
}

QString label(HostedAIStyle value)
{
    switch (value) {
    case HostedAIStyle::conciseNoAdjectives:
        return QStringLiteral("No adjectives");
    case HostedAIStyle::standard:
        return QStringLiteral("Default");
    case HostedAIStyle::flowery:
        return QStringLiteral("Flowery");
    }
    return {};
}

// The unnamed tag argument selects the overload, since C++ cannot overload on the return type
// alone and all three take the same string.
std::optional<HostedAILength> fromRawValue(const QString &raw, std::type_identity<HostedAILength>)
{
    return matchRaw(allHostedAILengths(), raw);
}

std::optional<HostedAIAudience> fromRawValue(const QString &raw, std::type_identity<HostedAIAudience>)
{
    return matchRaw(allHostedAIAudiences(), raw);
}

std::optional<HostedAIStyle> fromRawValue(const QString &raw, std::type_identity<HostedAIStyle>)
{
    return matchRaw(allHostedAIStyles(), raw);
}

// The first string of each entry is the voice's identifier and the second its name; both voices
// share one category.
QList<ELVoice> hostedVoices()
{
    const QString category = QStringLiteral("Ombrix Hosted");
    return { ELVoice { QStringLiteral("EXAVITQu4vr4xnSDxMaL"), QStringLiteral("Sarah"), category },
        ELVoice { QStringLiteral("21m00Tcm4TlvDq8ikWAM"), QStringLiteral("Rachel"), category } };
}

HostedAudioError::HostedAudioError()
    : Error(QStringLiteral("Hosted voiceover returned invalid audio."))
{
}

// Checks the length, then the character range, then the alphabet. "TWFu" gives the three bytes
// "Man", "TWFuTQ" fails because six is not a multiple of four, and empty text passes every check
// and gives empty bytes.
QByteArray decodeHostedAudio(const QString &audioBase64)
{
    // Padded to whole groups of four, as standard base64 is.
    if (audioBase64.size() % 4 != 0)
        throw HostedAudioError();
    // toLatin1() may drop or replace characters it cannot represent, so they are refused before
    // the conversion can change the text.
    for (const QChar c : audioBase64) {
        if (c.unicode() > 0x7f)
            throw HostedAudioError();
    }
    // Without the abort flag Qt skips characters outside the alphabet and decodes the rest, which
    // would hide damaged input.
    const auto decoded = QByteArray::fromBase64Encoding(
        audioBase64.toLatin1(), QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        throw HostedAudioError();
    return decoded.decoded;
}

// The take and options are taken by value so they live in the coroutine's frame across the awaits;
// the client is only referenced and must outlive the task.
QCoro::Task<QByteArray> requestHostedVoiceover(
    api::RemoteAPIClient &client, HostedTakeIdentity take, HostedVoiceoverOptions options)
{
    api::HostedAIVoiceoverRequest request;
    request.videoId = take.videoID;
    request.teamId = take.teamID;
    request.clientVideoId = take.clientVideoID;
    request.durationSeconds = take.durationSeconds;
    request.voiceId = options.voiceID;
    request.text = options.text;
    request.modelId = options.modelID;
    request.length = rawValue(options.length);
    request.audience = rawValue(options.audience);
    request.style = rawValue(options.style);
    QCoro::Task<api::HostedAIVoiceoverResponse> asking = client.generateAIVoiceover(std::move(request));
    api::HostedAIVoiceoverResponse response = co_await std::move(asking);
    // Text of exactly 1,048,576 characters, at most 786,432 bytes of audio, is still decoded right
    // here; one more group of four goes to the worker.
    if (response.audioBase64.size() <= kWorkerDecodeCharacters)
        co_return decodeHostedAudio(response.audioBase64);
    // The text is moved into the job, which avoids copying a large string; the response's audio
    // must not be read after this.
    auto decoding = runOnWorker([text = std::move(response.audioBase64)] { return decodeHostedAudio(text); });
    co_return co_await std::move(decoding);
}

QCoro::Task<QString> requestHostedScript(
    api::RemoteAPIClient &client, HostedTakeIdentity take, HostedScriptOptions options)
{
    api::HostedAIScriptRequest request;
    request.videoId = take.videoID;
    request.teamId = take.teamID;
    request.clientVideoId = take.clientVideoID;
    request.durationSeconds = take.durationSeconds;
    request.provider = options.provider;
    request.modelId = options.modelID;
    request.topic = options.topic;
    request.visibleCodeSummary = options.visibleCodeSummary;
    // The source context and its consent flag are separate fields of the request, each passed on
    // as the caller set it.
    request.sourceContext = options.sourceContext;
    request.sourceContextConsent = options.sourceContextConsent;
    request.length = rawValue(options.length);
    request.audience = rawValue(options.audience);
    request.style = rawValue(options.style);
    QCoro::Task<api::HostedAIScriptResponse> asking = client.generateAIScript(std::move(request));
    const api::HostedAIScriptResponse response = co_await std::move(asking);
    co_return response.script;
}

} // namespace ombrix::voice
