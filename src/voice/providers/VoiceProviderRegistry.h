#pragma once

#include "voice/providers/VoiceProvider.h"

#include <QCoroTask>

#include <memory>

// The chosen speech provider and the custom endpoint (user defaults), the client of
// the chosen kind, and the API keys the user saves (keychain).
namespace ombrix::voice {

class VoiceProviderRegistry {
public:
    // User-defaults keys.
    const QString kindKey = QStringLiteral("kovaVoiceProviderKind");
    const QString customEndpointKey = QStringLiteral("kovaVoiceProviderCustomEndpoint");

    // The one instance.
    static const VoiceProviderRegistry &shared();

    // The stored kind: nothing stored reads kovaHosted, a value that is no raw value
    // (letter case counts) reads elevenLabs.
    VoiceProviderKind kind() const;
    void setKind(VoiceProviderKind kind) const;
    // The stored endpoint as typed; empty when none.
    QString customEndpoint() const;

    // The client of the stored kind: the shared ElevenLabs client for the hosted and
    // ElevenLabs kinds, the shared Cartesia and OpenAI clients, a new custom provider
    // for the endpoint stored now.
    std::shared_ptr<VoiceProvider> provider() const;
};

// Stores `key`, trimmed, under the account of `kind`; a key that is blank after
// trimming removes the account's item instead. Throws platform::SecretStoreError
// when the keyring cannot store it (removing never fails). GUI thread.
QCoro::Task<void> saveVoiceProviderAPIKey(QString key, VoiceProviderKind kind);

} // namespace ombrix::voice
