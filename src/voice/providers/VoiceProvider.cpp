/*
 * Turns provider kinds into their stored names, menu labels and key accounts, and voice records
 * into JSON and back. The three switches have no default branch, so a compiler that checks enum
 * switches can point at them when a kind is added. The list from allVoiceProviderKinds gets no
 * such check and must be extended by hand, because reading a stored name back searches that list.
 * The raw names are written to the user defaults, so renaming one makes saved choices unreadable.
 */
#include "voice/providers/VoiceProvider.h"

namespace ombrix::voice {

QList<VoiceProviderKind> allVoiceProviderKinds()
{
    return { VoiceProviderKind::kovaHosted, VoiceProviderKind::elevenLabs, VoiceProviderKind::cartesia,
        VoiceProviderKind::openai, VoiceProviderKind::custom };
}

QString rawValue(VoiceProviderKind kind)
{
    switch (kind) {
    case VoiceProviderKind::kovaHosted:
        return QStringLiteral("kovaHosted");
    case VoiceProviderKind::elevenLabs:
        return QStringLiteral("elevenLabs");
    case VoiceProviderKind::cartesia:
        return QStringLiteral("cartesia");
    case VoiceProviderKind::openai:
        return QStringLiteral("openai");
    case VoiceProviderKind::custom:
        return QStringLiteral("custom");
    }
    return {};
}

std::optional<VoiceProviderKind> fromRawValue(const QString &raw, std::type_identity<VoiceProviderKind>)
{
    // Searching by rawValue keeps one table for both directions: "cartesia" stops at the third
    // kind, while "Cartesia" runs through the list and gives nullopt.
    for (const VoiceProviderKind kind : allVoiceProviderKinds()) {
        if (rawValue(kind) == raw)
            return kind;
    }
    return std::nullopt;
}

QString displayLabel(VoiceProviderKind kind)
{
    switch (kind) {
    case VoiceProviderKind::kovaHosted:
        return QStringLiteral("Ombrix Hosted");
    case VoiceProviderKind::elevenLabs:
        return QStringLiteral("ElevenLabs");
    case VoiceProviderKind::cartesia:
        return QStringLiteral("Cartesia");
    case VoiceProviderKind::openai:
        return QStringLiteral("OpenAI");
    case VoiceProviderKind::custom:
        return QStringLiteral("Custom");
    }
    return {};
}

QString keychainAccount(VoiceProviderKind kind)
{
    switch (kind) {
    case VoiceProviderKind::kovaHosted:
        return QString::fromLatin1(keyAccount::kHosted);
    case VoiceProviderKind::elevenLabs:
        return QString::fromLatin1(keyAccount::kElevenLabs);
    case VoiceProviderKind::cartesia:
        return QString::fromLatin1(keyAccount::kCartesia);
    case VoiceProviderKind::openai:
        return QString::fromLatin1(keyAccount::kOpenAI);
    case VoiceProviderKind::custom:
        return QString::fromLatin1(keyAccount::kCustom);
    }
    return {};
}

// The base is initialised before the members, so the joined text is built from both strings before
// they are moved away. "Cartesia" and "No key." become "Cartesia: No key.".
ElevenLabsError::ElevenLabsError(QString provider, QString message)
    : Error(provider + QStringLiteral(": ") + message)
    , m_provider(std::move(provider))
    , m_text(std::move(message))
{
}

ElevenLabsError ElevenLabsError::apiError(QString provider, QString message)
{
    return ElevenLabsError(std::move(provider), std::move(message));
}

} // namespace ombrix::voice

using ombrix::json::ObjectReader;

ombrix::voice::ELVoice ombrix::json::JsonCodec<ombrix::voice::ELVoice>::decode(
    const QJsonValue &value, const QString &path)
{
    const ObjectReader reader(value, path);
    ombrix::voice::ELVoice voice;
    voice.voice_id = reader.required<QString>(QStringLiteral("voice_id"));
    voice.name = reader.required<QString>(QStringLiteral("name"));
    // A reply without a category leaves the field unset, and encode then leaves the key out, so
    // absence survives a round trip.
    if (reader.hasValue(QStringLiteral("category")))
        voice.category = reader.required<QString>(QStringLiteral("category"));
    return voice;
}

QJsonValue ombrix::json::JsonCodec<ombrix::voice::ELVoice>::encode(const ombrix::voice::ELVoice &voice)
{
    QJsonObject object { { QStringLiteral("voice_id"), voice.voice_id }, { QStringLiteral("name"), voice.name } };
    if (voice.category)
        object.insert(QStringLiteral("category"), *voice.category);
    return object;
}
