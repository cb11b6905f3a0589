/*
 * Checks how the chosen voice provider and the API keys are stored and then used. The registry
 * turns a setting into a provider kind and hands out the matching client. Keys take a separate
 * path: they are trimmed, kept in the keyring under an account for each kind, and read back by the
 * client when it sends a request. The settings and keyring are shared by the whole process, so
 * each test first puts a temporary home or the speech fixture in place.
 */
#include "voice/providers/VoiceProviderRegistry.h"
#include "foundation/UserDefaults.h"
#include "platform/SecretStore.h"
#include "voice/providers/CartesiaClient.h"
#include "voice/providers/CustomVoiceProvider.h"
#include "voice/providers/ElevenLabsClient.h"
#include "voice/providers/OpenAITTSClient.h"
#include "voice/VoiceoverState.h"

#include "VoiceTestSupport.h"

#include <QUuid>

using namespace ombrix;
using namespace ombrix::voice;

namespace {

// A const reference is enough even for setKind, because the choice is kept in UserDefaults and not
// in the registry object.
const VoiceProviderRegistry &registry()
{
    return VoiceProviderRegistry::shared();
}

} // namespace

TEST(VoiceProviderRegistry, ReadsTheStoredKindWithItsFallbacks)
{
    test::TempHome home;
    // With nothing stored the answer is the hosted kind. That differs from a stored value that is
    // not recognised, which falls back to ElevenLabs in the cases below.
    EXPECT_EQ(registry().kind(), VoiceProviderKind::kovaHosted);
    const QList<std::pair<QString, VoiceProviderKind>> stored {
        { "elevenlabs", VoiceProviderKind::elevenLabs }, // letter case counts
        { "OpenAI", VoiceProviderKind::elevenLabs },
        { "", VoiceProviderKind::elevenLabs },
        { "cartesia", VoiceProviderKind::cartesia },
    };
    for (const auto &[raw, kind] : stored) {
        UserDefaults::standard().setString(QStringLiteral("kovaVoiceProviderKind"), raw);
        EXPECT_EQ(registry().kind(), kind) << raw.toStdString();
    }
    // Listed in the order of allVoiceProviderKinds(), because the loop finds each raw value by
    // index. A new kind needs its entry at the same position. These texts are what users have
    // stored, so changing one would lose their choice.
    const QStringList raws { "kovaHosted", "elevenLabs", "cartesia", "openai", "custom" };
    for (const VoiceProviderKind kind : allVoiceProviderKinds()) {
        registry().setKind(kind);
        EXPECT_EQ(registry().kind(), kind);
        EXPECT_EQ(UserDefaults::standard().string(QStringLiteral("kovaVoiceProviderKind")),
            raws.at(allVoiceProviderKinds().indexOf(kind)));
    }
}

TEST(VoiceProviderRegistry, HandsOutSharedClientsAndANewCustomProviderPerCall)
{
    test::TempHome home;
    registry().setKind(VoiceProviderKind::kovaHosted);
    const auto hosted = registry().provider();
    registry().setKind(VoiceProviderKind::elevenLabs);
    // Hosted and ElevenLabs share one client object, so switching between these two kinds does not
    // change the provider.
    EXPECT_EQ(registry().provider(), hosted);
    EXPECT_EQ(hosted, ElevenLabsClient::shared());
    registry().setKind(VoiceProviderKind::cartesia);
    EXPECT_EQ(registry().provider(), CartesiaClient::shared());
    registry().setKind(VoiceProviderKind::openai);
    EXPECT_EQ(registry().provider(), OpenAITTSClient::shared());

    registry().setKind(VoiceProviderKind::custom);
    UserDefaults::standard().setString(registry().customEndpointKey, QStringLiteral("https://tts.example.org/speak"));
    // The endpoint is taken when the provider is made. The first object is still held while the
    // second is created, so the comparison below really tells two live objects apart.
    const auto first = registry().provider();
    UserDefaults::standard().setString(registry().customEndpointKey, QStringLiteral("https://tts.example.org/v2"));
    const auto second = registry().provider();
    EXPECT_NE(first, second);
    EXPECT_EQ(first->name(), QStringLiteral("Custom"));
    // The cast is unchecked and holds only because the kind was set to custom above.
    EXPECT_EQ(static_cast<CustomVoiceProvider &>(*second).endpoint(), QStringLiteral("https://tts.example.org/v2"));
    EXPECT_EQ(static_cast<CustomVoiceProvider &>(*second).apiKeyAccount(), QStringLiteral("customVoiceProviderAPIKey"));
}

TEST(VoiceProviderKeys, AreStoredTrimmedUnderTheKindsAccountAndBlankForgetsThem)
{
    test::SpeechFixture fx;
    ombrix::waitFor(saveVoiceProviderAPIKey(QStringLiteral("  sk-123 \n"), VoiceProviderKind::openai));
    EXPECT_EQ(fx.storedKey(keyAccount::kOpenAI), QStringLiteral("sk-123"));
    // A key of nothing but white space removes the entry. The read must give no value at all, not
    // an empty key.
    ombrix::waitFor(saveVoiceProviderAPIKey(QStringLiteral(" \n\t "), VoiceProviderKind::openai));
    EXPECT_EQ(fx.storedKey(keyAccount::kOpenAI), std::nullopt);

    // Spelled out as plain text so that a renamed account is noticed: keys already saved under the
    // old name would no longer be found.
    const QList<std::pair<VoiceProviderKind, const char *>> accounts {
        { VoiceProviderKind::kovaHosted, "kovaHostedVoice" },
        { VoiceProviderKind::elevenLabs, "elevenLabsAPIKey" },
        { VoiceProviderKind::cartesia, "cartesiaAPIKey" },
        { VoiceProviderKind::openai, "openaiTTSAPIKey" },
        { VoiceProviderKind::custom, "customVoiceProviderAPIKey" },
    };
    for (const auto &[kind, account] : accounts) {
        // The stored text includes the kind, such as "key-openai", so a key filed under another
        // kind's account would not match.
        ombrix::waitFor(saveVoiceProviderAPIKey(QStringLiteral("key-") + rawValue(kind), kind));
        EXPECT_EQ(fx.storedKey(account), QStringLiteral("key-") + rawValue(kind));
        ombrix::waitFor(saveVoiceProviderAPIKey(QString(), kind));
    }

    // The hosted kind's key is not the ElevenLabs client's.
    ombrix::waitFor(saveVoiceProviderAPIKey(QStringLiteral("hosted-key"), VoiceProviderKind::kovaHosted));
    EXPECT_EQ(fx.storedKey(keyAccount::kHosted), QStringLiteral("hosted-key"));
    // Only the hosted key is stored at this point. The client must stop with its own message
    // before sending, which the request count of zero confirms.
    ElevenLabsClient client;
    EXPECT_EQ(test::failureOf<ElevenLabsError>(client.listVoices()).userMessage(),
        QStringLiteral("ElevenLabs: Add your ElevenLabs API key first."));
    EXPECT_EQ(fx.peer.requestCount(), 0);
}

TEST(VoiceProviderKeys, AKeyringThatCannotStoreTheKeyIsReported)
{
    test::SpeechFixture fx;
    // Makes saving fail, to check that the failure reaches the user as a message and a false
    // result.
    fx.keyring.setAvailable(false);
    registry().setKind(VoiceProviderKind::openai);
    VoiceoverState state;
    EXPECT_FALSE(ombrix::waitFor(state.saveAPIKey(QStringLiteral("sk-123"))));
    ASSERT_TRUE(state.errorMessage());
    EXPECT_TRUE(
        state.errorMessage()->startsWith(QStringLiteral("The API key could not be saved: No keyring is available.")))
        << state.errorMessage()->toStdString();
    // The message may be shown or logged, so it must not repeat the key.
    EXPECT_FALSE(state.errorMessage()->contains(QStringLiteral("sk-123")));

    fx.keyring.setAvailable(true);
    // The same state must recover once the keyring is back; the earlier failure leaves no lasting
    // block.
    EXPECT_TRUE(ombrix::waitFor(state.saveAPIKey(QStringLiteral("sk-123"))));
    EXPECT_EQ(fx.storedKey(keyAccount::kOpenAI), QStringLiteral("sk-123"));
}

// The harness's keyring: a key saved for a provider is the one its client sends.
TEST(IntegrationVoiceProviderKeys, RoundTripThroughTheSecretService)
{
    test::TempHome home;
    test::HostedAPIPeer peer;
    // A fresh UUID in the service name keeps these entries apart from real ones and from other
    // runs. The override has to stay alive for the whole test, since both the keyring calls and
    // the client's address depend on it.
    platform::BundleInfo::ScopedOverride bundle(QVariantMap {
        { QStringLiteral("OmbrixBuildChannel"), QStringLiteral("staging") },
        { QStringLiteral("OmbrixKeychainService"),
            QStringLiteral("app.ombrix.test.") + QUuid::createUuid().toString(QUuid::WithoutBraces) },
        { QStringLiteral("OmbrixCartesiaAPIBaseURL"), peer.baseURL().toString() },
    });
    // An empty list is a valid answer; what matters here is the header of the request.
    peer.route("GET", "/voices", test::PeerReply::json(200, QJsonArray {}));
    ombrix::waitFor(saveVoiceProviderAPIKey(QStringLiteral(" ca-secret\n"), VoiceProviderKind::cartesia));
    CartesiaClient client;
    ombrix::waitFor(client.listVoices());
    EXPECT_EQ(peer.lastRequest().header("X-API-Key"), "ca-secret");
    // Checks deletion and also clears up, so no entry stays behind in the keyring.
    ombrix::waitFor(saveVoiceProviderAPIKey(QString(), VoiceProviderKind::cartesia));
    EXPECT_EQ(ombrix::waitFor(account::keychainRead(QStringLiteral("cartesiaAPIKey"))), std::nullopt);
}
