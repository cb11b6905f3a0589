/*
 * Turns a script request into the body of a chat completions call and reads the answer back out.
 * The take's options become plain sentences, joined into one user message that follows a fixed
 * system message; on the way back, the script and the model name are picked from the reply's JSON.
 * Nothing here sends anything or keeps state: the caller posts the body and decides what to do
 * when a reader returns nothing.
 */
#include "server/ai/ScriptWriting.h"

#include "server/http/JsonBody.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cmath>

namespace ombrix::server::ai {

namespace {

// The share of the take's time the script fills, by the length asked for.
double lengthShare(const QString &length)
{
    // For a 60-second take, 2.5 words a second makes 150 words: concise asks for 90, verbose for
    // all 150 and any other value for 120.
    if (length == QLatin1String("concise"))
        return 0.6;
    if (length == QLatin1String("verbose"))
        return 1.0;
    return 0.8;
}

QString lengthWithoutDuration(const QString &length)
{
    if (length == QLatin1String("concise"))
        return QStringLiteral("Keep it to two or three sentences.");
    if (length == QLatin1String("verbose"))
        return QStringLiteral("Take several paragraphs and cover every step.");
    return QStringLiteral("Keep it to a short paragraph or two.");
}

QString audienceSentence(const QString &audience)
{
    if (audience == QLatin1String("non_technical"))
        return QStringLiteral("The audience is not technical: say what happens and why it helps, without jargon.");
    return QStringLiteral("The audience is technical: name the tools, commands and settings precisely.");
}

QString styleSentence(const QString &style)
{
    if (style == QLatin1String("concise_no_adjectives"))
        return QStringLiteral("Write plainly: short sentences, no adjectives and no marketing words.");
    if (style == QLatin1String("flowery"))
        return QStringLiteral("Write in a warm, vivid and expressive tone.");
    return QStringLiteral("Write in a clear, friendly tone.");
}

} // namespace

QString scriptInstructions()
{
    // The reply's content is used as the script with only its outer blanks removed, so a title or
    // a stage direction would end up among the words to be spoken.
    return QStringLiteral(
        "You write the voiceover scripts of short screen recordings that walk through a product. Answer with the "
        "script alone: the words to be spoken, in plain sentences, with no title, headings, lists, stage directions, "
        "markdown or quotation marks around it.");
}

QString scriptPrompt(const records::HostedAIScriptRequest &request)
{
    QStringList lines;
    // A topic of blanks alone counts as no topic.
    const QString topic = request.topic ? request.topic->trimmed() : QString();
    lines << (topic.isEmpty() ? QStringLiteral("Write the voiceover for a screen recording.")
                              : QStringLiteral("Write the voiceover for a screen recording about: %1").arg(topic));
    if (request.durationSeconds && *request.durationSeconds > 0) {
        const double seconds = *request.durationSeconds;
        // A 90.4-second take at the default length gives 90.4 x 2.5 x 0.8 = 180.8, so 181 words,
        // though the prompt says 90 seconds. The floor of five matters for very short takes: one
        // concise second would otherwise ask for 2 words.
        const int words = std::max(5, int(std::lround(seconds * kSpokenWordsPerSecond * lengthShare(request.length))));
        lines << QStringLiteral("The recording lasts %1 seconds: the script should be about %2 words, so that it is "
                                "spoken within that time.")
                     .arg(QString::number(std::lround(seconds)))
                     .arg(words);
    } else {
        lines << lengthWithoutDuration(request.length);
    }
    lines << audienceSentence(request.audience) << styleSentence(request.style);
    // Without consent these two fields stay out of the prompt even when the request carries them.
    if (request.sourceContextConsent) {
        if (request.visibleCodeSummary && !request.visibleCodeSummary->trimmed().isEmpty())
            lines
                << QStringLiteral("What the recording shows on screen: %1").arg(request.visibleCodeSummary->trimmed());
        if (request.sourceContext && !request.sourceContext->trimmed().isEmpty())
            lines << QStringLiteral("Context from the source: %1").arg(request.sourceContext->trimmed());
    }
    return lines.join(QLatin1Char('\n'));
}

QJsonObject scriptChatBody(const records::HostedAIScriptRequest &request, const QString &model)
{
    const QJsonArray messages {
        QJsonObject {
            { QStringLiteral("role"), QStringLiteral("system") }, { QStringLiteral("content"), scriptInstructions() } },
        QJsonObject {
            { QStringLiteral("role"), QStringLiteral("user") }, { QStringLiteral("content"), scriptPrompt(request) } },
    };
    return QJsonObject { { QStringLiteral("model"), model }, { QStringLiteral("messages"), messages } };
}

std::optional<QString> scriptFromChatReply(const QByteArray &body)
{
    const std::optional<QJsonObject> reply = http::jsonObjectOf(body);
    if (!reply)
        return std::nullopt;
    // Qt's JSON readers give an empty array, an empty object or an undefined value for a missing
    // or mistyped step, index 0 of an empty array included. The chain therefore needs no checks in
    // between, and a reply of another shape fails the string test below.
    const QJsonValue content = reply->value(QStringLiteral("choices"))
                                   .toArray()
                                   .at(0)
                                   .toObject()
                                   .value(QStringLiteral("message"))
                                   .toObject()
                                   .value(QStringLiteral("content"));
    if (!content.isString() || content.toString().trimmed().isEmpty())
        return std::nullopt;
    return content.toString().trimmed();
}

std::optional<QString> modelFromChatReply(const QByteArray &body)
{
    const std::optional<QJsonObject> reply = http::jsonObjectOf(body);
    // An empty name counts as none, so that the caller falls back to the configured model.
    if (!reply || !reply->value(QStringLiteral("model")).isString()
        || reply->value(QStringLiteral("model")).toString().isEmpty())
        return std::nullopt;
    return reply->value(QStringLiteral("model")).toString();
}

} // namespace ombrix::server::ai
