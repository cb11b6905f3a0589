/*
 * Answers two AI endpoints: it checks the request, has the slow work done elsewhere and turns the
 * outcome into a JSON reply or an HttpError. A voiceover goes to the outside speech service when
 * one is configured, otherwise to the in-process engine; a script goes to the configured chat
 * model. Outside calls are awaited with a deadline and a reply cap, while speaking, MP3 work and
 * base64 run on the blocking pool. Both voiceover paths end in voiceoverReply, so the app reads
 * one response shape whichever engine spoke.
 */
#include "server/ai/AiRoutes.h"

#include "api/records/AIRecords.h"
#include "media/MediaError.h"
#include "media/Mp3Encoding.h"
#include "server/ai/ScriptWriting.h"
#include "server/ai/Speech.h"
#include "server/http/AccessLog.h"
#include "server/http/HttpError.h"
#include "server/http/JsonBody.h"

#include <QJsonDocument>
#include <QUrl>

#include <stdexcept>

namespace ombrix::server::ai {

namespace {

constexpr auto kScriptNotSetUp = "Script writing is not set up on this service.";
// A voiceover body: the text (up to 10,000 characters of up to four bytes) and the
// take's identifiers.
constexpr std::uint64_t kVoiceoverBodyLimit = 256 * 1024;
constexpr std::uint64_t kScriptBodyLimit = 256 * 1024;
// What an outside service may answer: a script, or the MP3 of ten minutes of speech.
constexpr std::size_t kScriptReplyLimit = 1024 * 1024;
// At the 128 kbit/s asked for below, ten minutes is 600 x 16,000 = 9.6 million bytes, well within
// this cap.
constexpr std::size_t kSpeechReplyLimit = 32 * 1024 * 1024;
// The service's own MP3: mono at espeak-ng's rate, constant bit rate.
constexpr std::int64_t kVoiceoverBitRate = 64000;

std::string compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

// Replies name the provider by host alone, without the endpoint's path or port. Text that QUrl
// finds no host in gives an empty string.
QString hostOf(const QString &url)
{
    return QUrl(url).host();
}

// A fixed point on the steady clock, so a change of the wall clock cannot move it. The time runs
// from this call, so make it just before sending.
std::chrono::steady_clock::time_point deadlineOf(const ServiceContext &context)
{
    return std::chrono::steady_clock::now() + context.config.outsideTimeout;
}

// Base64 turns three bytes into four characters: 4.8 MB of MP3 becomes 6.4 MB of text. Both
// callers do this inside their blocking work.
http::Reply voiceoverReply(const QByteArray &mp3, const QString &provider, const QString &model, const QString &voice)
{
    const records::HostedAIVoiceoverResponse response { provider, QString::fromLatin1(mp3.toBase64()),
        QStringLiteral("audio/mpeg"), model, voice };
    return http::Reply::json(response.toJson());
}

records::HostedAIVoiceoverRequest voiceoverRequestOf(const http::Request &request)
{
    records::HostedAIVoiceoverRequest body = http::readJsonRecord<records::HostedAIVoiceoverRequest>(request);
    // The size counts UTF-16 units, blanks included, so an emoji usually counts as two or more.
    // Trimming serves the blank check alone; the text goes on unchanged.
    if (body.text.size() > kVoiceoverTextLimit)
        throw http::HttpError(413, "The voiceover text is too long: the limit is 10,000 characters.");
    if (body.text.trimmed().isEmpty())
        throw http::HttpError(400, "There is no text to speak.");
    return body;
}

// The service's own voices: espeak-ng, then the MP3 encoding, on the blocking pool.
asio::awaitable<http::Reply> speakHere(ServiceContext &context, const records::HostedAIVoiceoverRequest &body)
{
    const HostedVoice &voice = hostedVoiceFor(body.voiceId);
    std::optional<double> target;
    if (body.durationSeconds && *body.durationSeconds > 0)
        target = *body.durationSeconds;
    const std::stop_token stop = context.stopToken;
    // The work owns copies of the text, target and stop token, so it does not lean on the request.
    // The voice can be held by pointer because hostedVoiceFor returns an element of a static
    // table.
    auto work = [text = body.text, voice = &voice, target, stop] {
        const Speech speech = speak(text, *voice, target, stop);
        if (speech.samples.empty())
            throw http::HttpError(400, "The text holds nothing that can be spoken.");
        media::Mp3Settings settings;
        settings.sampleRate = speech.sampleRate;
        settings.bitRate = kVoiceoverBitRate;
        const QByteArray mp3 = media::encodeMp3(speech.samples, settings, stop);
        return voiceoverReply(
            mp3, QStringLiteral("espeak-ng"), speechEngineName(), QString::fromLatin1(voice->voiceId));
    };
    try {
        co_return co_await context.blocking.run(std::move(work));
    } catch (const http::HttpError &) {
        throw;
    } catch (const SpeechStopped &) {
        // SpeechStopped derives from std::exception, not std::runtime_error, so without this
        // handler a shutdown would slip past the last one below.
        throw http::HttpError(503, "The service is stopping; try again shortly.");
    } catch (const media::MediaError &error) {
        qCWarning(lcServer).noquote() << "a voiceover could not be encoded:" << error.userMessage();
        throw http::HttpError(500, "The voiceover could not be made; try again.");
    } catch (const std::runtime_error &error) {
        qCWarning(lcServer).noquote() << "a voiceover could not be spoken:" << error.what();
        throw http::HttpError(500, "The voiceover could not be made; try again.");
    }
}

// The speech service the administrator set up, asked as the app's own ElevenLabs
// client asks: the app's voice and model ids are that service's.
asio::awaitable<http::Reply> speakOutside(ServiceContext &context, const records::HostedAIVoiceoverRequest &body)
{
    const config::ServerConfig &config = context.config;
    const QString model = body.modelId.value_or(QStringLiteral("eleven_multilingual_v2"));
    QString endpoint = config.speechEndpoint;
    // The path added below starts with a slash, so a setting ending in "/v1/" would otherwise give
    // "/v1//text-to-speech".
    while (endpoint.endsWith(QLatin1Char('/')))
        endpoint.chop(1);
    http::OutgoingRequest call;
    call.method = "POST";
    // The voice id comes from the request. Percent-encoding turns "/" into "%2F" and "?" into
    // "%3F", so it stays one path segment and cannot start the query early.
    call.url = (endpoint + QStringLiteral("/text-to-speech/")
        + QString::fromLatin1(QUrl::toPercentEncoding(body.voiceId)) + QStringLiteral("?output_format=mp3_44100_128"))
                   .toStdString();
    call.headers.set("Content-Type", "application/json");
    call.headers.set("Accept", "audio/mpeg");
    if (!config.speechKey.isEmpty())
        call.headers.set("xi-api-key", config.speechKey.toStdString());
    // Only the text and the model are sent: the take's duration plays no part here, unlike in
    // speakHere, which fits the rate to it.
    call.body = compact(QJsonObject { { QStringLiteral("text"), body.text }, { QStringLiteral("model_id"), model } });
    call.deadline = deadlineOf(context);
    call.maxReplyBytes = kSpeechReplyLimit;

    http::OutgoingReply reply;
    try {
        asio::awaitable<http::OutgoingReply> sending = context.outside->send(std::move(call));
        reply = co_await std::move(sending);
    } catch (const http::OutgoingError &error) {
        throw http::outsideCallFailure(error, "The speech service");
    }
    if (!reply.isSuccess()) {
        qCWarning(lcServer).noquote() << "the speech service answered a voiceover with status" << reply.status;
        // These statuses concern the service's own key, not the caller's sign-in, so they become
        // 502; a 401 passed through would read as the user's bearer token being refused.
        if (reply.status == 401 || reply.status == 403)
            throw http::HttpError(502,
                "The speech service refused this service's key; the administrator should "
                "check it.");
        throw http::HttpError(502,
            "The speech service could not make the voiceover (status " + std::to_string(reply.status)
                + "); try again.");
    }
    const QString provider = hostOf(config.speechEndpoint);
    // The voice id goes back as it was asked for, whereas speakHere reports the id of the voice it
    // picked.
    auto work = [audio = QByteArray::fromStdString(reply.body), provider, model, voice = body.voiceId] {
        // The app plays MP3 whatever the reply says: anything else is refused here.
        if (!media::mp3Duration(audio))
            throw http::HttpError(502, "The speech service did not answer with MP3 audio.");
        return voiceoverReply(audio, provider, model, voice);
    };
    co_return co_await context.blocking.run(std::move(work));
}

asio::awaitable<http::Reply> writeScript(ServiceContext &context, const records::HostedAIScriptRequest &body)
{
    const config::ServerConfig &config = context.config;
    http::OutgoingRequest call;
    call.method = "POST";
    // This endpoint is used whole, as the full address of the call, while the speech endpoint is a
    // base that a path is added to.
    call.url = config.scriptEndpoint.toStdString();
    call.headers.set("Content-Type", "application/json");
    call.headers.set("Accept", "application/json");
    if (!config.scriptKey.isEmpty())
        call.headers.set("Authorization", "Bearer " + config.scriptKey.toStdString());
    call.body = compact(scriptChatBody(body, config.scriptModel));
    call.deadline = deadlineOf(context);
    call.maxReplyBytes = kScriptReplyLimit;

    http::OutgoingReply reply;
    try {
        asio::awaitable<http::OutgoingReply> sending = context.outside->send(std::move(call));
        reply = co_await std::move(sending);
    } catch (const http::OutgoingError &error) {
        throw http::outsideCallFailure(error, "The script-writing service");
    }
    if (!reply.isSuccess()) {
        qCWarning(lcServer).noquote() << "the script-writing service answered with status" << reply.status;
        if (reply.status == 401 || reply.status == 403)
            throw http::HttpError(502,
                "The script-writing service refused this service's key; the administrator "
                "should check it.");
        if (reply.status == 429)
            throw http::HttpError(502, "The script-writing service is busy; try again in a minute.");
        throw http::HttpError(502,
            "The script-writing service could not write the script (status " + std::to_string(reply.status)
                + "); try again.");
    }
    const QByteArray text = QByteArray::fromStdString(reply.body);
    const std::optional<QString> script = scriptFromChatReply(text);
    if (!script)
        throw http::HttpError(502, "The script-writing service answered without a script; try again.");
    // The model named in the reply is preferred, as it may differ from the one asked for; the
    // configured name is used when the reply gives none.
    const records::HostedAIScriptResponse response { *script, hostOf(config.scriptEndpoint),
        modelFromChatReply(text).value_or(config.scriptModel) };
    co_return http::Reply::json(response.toJson());
}

} // namespace

void registerAiRoutes(http::Router &router, ServiceContext &context)
{
    // speakOutside and writeScript use context.outside without testing it, so a missing client
    // stops registration rather than a later request.
    if (!context.outside)
        throw std::logic_error("the AI routes need the outside client");
    // The handlers keep this pointer for as long as the router holds them, so the context must
    // outlive their use.
    ServiceContext *service = &context;

    http::RouteOptions voiceoverOptions;
    voiceoverOptions.needsBearer = true;
    voiceoverOptions.bodyLimit = kVoiceoverBodyLimit;
    router.post(
        "/ai/voiceover",
        [service](http::Request &request) -> asio::awaitable<http::Reply> {
            // The body lives in this coroutine's frame and the helpers take it by reference, so
            // they must be awaited here, not spawned to run on their own.
            const records::HostedAIVoiceoverRequest body = voiceoverRequestOf(request);
            if (service->config.outsideSpeechSetUp())
                co_return co_await speakOutside(*service, body);
            co_return co_await speakHere(*service, body);
        },
        voiceoverOptions);

    http::RouteOptions scriptOptions;
    scriptOptions.needsBearer = true;
    scriptOptions.bodyLimit = kScriptBodyLimit;
    router.post(
        "/ai/script",
        [service](http::Request &request) -> asio::awaitable<http::Reply> {
            // Reading comes before the setup check, so a malformed body gets its own error even
            // where script writing is not set up.
            const records::HostedAIScriptRequest body = http::readJsonRecord<records::HostedAIScriptRequest>(request);
            if (!service->config.scriptWritingSetUp())
                throw http::HttpError(503, kScriptNotSetUp);
            co_return co_await writeScript(*service, body);
        },
        scriptOptions);
}

} // namespace ombrix::server::ai
