/*
 * Reads the chosen provider from the user defaults and hands out a matching client, and writes
 * typed keys to the keychain. The registry caches nothing: each call of provider() reads the kind
 * anew, so a call after setKind already follows the new choice. A client obtained earlier isn't
 * switched.
 */
#include "voice/providers/VoiceProviderRegistry.h"

#include "account/KeychainStore.h"
#include "foundation/UserDefaults.h"
#include "voice/providers/CartesiaClient.h"
#include "voice/providers/CustomVoiceProvider.h"
#include "voice/providers/ElevenLabsClient.h"
#include "voice/providers/OpenAITTSClient.h"

namespace ombrix::voice {

const VoiceProviderRegistry &VoiceProviderRegistry::shared()
{
    static const VoiceProviderRegistry registry;
    return registry;
}

VoiceProviderKind VoiceProviderRegistry::kind() const
{
    const std::optional<QString> stored = UserDefaults::standard().string(kindKey);
    if (!stored)
        return VoiceProviderKind::kovaHosted;
    return fromRawValue(*stored, std::type_identity<VoiceProviderKind> {}).value_or(VoiceProviderKind::elevenLabs);
}

void VoiceProviderRegistry::setKind(VoiceProviderKind kind) const
{
    UserDefaults::standard().setString(kindKey, rawValue(kind));
}

QString VoiceProviderRegistry::customEndpoint() const
{
    return UserDefaults::standard().string(customEndpointKey).value_or(QString());
}

std::shared_ptr<VoiceProvider> VoiceProviderRegistry::provider() const
{
    switch (kind()) {
    case VoiceProviderKind::kovaHosted:
    case VoiceProviderKind::elevenLabs:
        return ElevenLabsClient::shared();
    case VoiceProviderKind::cartesia:
        return CartesiaClient::shared();
    case VoiceProviderKind::openai:
        return OpenAITTSClient::shared();
    case VoiceProviderKind::custom:
        break;
    }
    // The endpoint goes in at construction, so this provider is made afresh per call instead of
    // shared; ask again after the endpoint changes.
    return std::make_shared<CustomVoiceProvider>(customEndpoint());
}

// Both arguments are taken by value: they live in the coroutine frame, so the caller's string may
// be gone while the keychain work is awaited.
QCoro::Task<void> saveVoiceProviderAPIKey(QString key, VoiceProviderKind kind)
{
    const QString trimmed = key.trimmed();
    const QString account = keychainAccount(kind);
    if (trimmed.isEmpty()) {
        QCoro::Task<void> removing = account::keychainRemove(account);
        co_await std::move(removing);
        co_return;
    }
    QCoro::Task<void> saving = account::keychainSave(trimmed, account);
    co_await std::move(saving);
}

} // namespace ombrix::voice
