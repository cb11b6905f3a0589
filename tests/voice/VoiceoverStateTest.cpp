/*
 * Drives a VoiceoverState against a local HTTP peer and a fake sound output, checking its hosted
 * scripts, voice lists, speech generation and audio preview. Calls on the state return at once and
 * finish later, so a test sets up the peer's route first, makes the call, waits until the busy
 * flags clear, and then looks at the state and at what the peer received. The provider kind and
 * the custom endpoint live in a process-wide registry and the user defaults, so they must be set
 * before a state that should pick them up is created. Tests of outdated replies rely on fixed
 * delays: the late reply has to arrive within the closing wait.
 */
#include "voice/VoiceoverState.h"
#include "api/RemoteAPIClient.h"
#include "foundation/Clock.h"
#include "foundation/Paths.h"
#include "foundation/UserDefaults.h"
#include "platform/fake/FakeAudioOutput.h"
#include "voice/providers/SpeechTransport.h"
#include "voice/providers/VoiceProviderRegistry.h"

#include "MediaFixtures.h"
#include "VoiceTestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QNetworkAccessManager>

using namespace ombrix;
using namespace ombrix::voice;
using namespace std::chrono_literals;
using test::PeerReply;
using test::waitUntil;

namespace {

// A state on the local peer, with the keys of every provider stored, the given kind
// chosen, a hosted client signed in at the same peer and a fake sound output.
struct StateFixture : test::SpeechFixture {
    // The base class and the members are ready before this body runs, so the peer's URL can be
    // used here. The state is made last because a new VoiceoverState starts from the kind in the
    // registry and the endpoint in the user defaults.
    explicit StateFixture(VoiceProviderKind kind)
    {
        VoiceProviderRegistry::shared().setKind(kind);
        storeKey(keyAccount::kElevenLabs, QStringLiteral("el-key"));
        storeKey(keyAccount::kCartesia, QStringLiteral("ca-key"));
        storeKey(keyAccount::kOpenAI, QStringLiteral("sk-key"));
        storeKey(keyAccount::kCustom, QStringLiteral("custom-key"));
        // The custom provider has no base URL in the bundle override; its whole address comes from
        // this default, which is why tests route its requests at "/speak".
        UserDefaults::standard().setString(
            VoiceProviderRegistry::shared().customEndpointKey, peer.url(QStringLiteral("/speak")).toString());
        state = std::make_unique<VoiceoverState>(&output);
    }
    // Covers all three kinds of work, so one wait serves voice loads, scripts and speech alike. It
    // gives false after ten seconds, which callers must assert on, since the state may still be
    // busy then.
    bool idle()
    {
        return waitUntil(
            [this] { return !state->isGenerating() && !state->isLoadingVoices() && !state->isGeneratingScript(); },
            10000);
    }
    // Generates with the current provider and waits for the end.
    void generate(api::RemoteAPIClient *client = nullptr, HostedTakeIdentity take = {})
    {
        // A failed ASSERT leaves only this helper, not the test that called it: the failure is
        // recorded and the caller carries on with its own checks.
        state->generate(client, std::move(take));
        ASSERT_TRUE(idle());
    }

    // The order of these members matters. `hosted` takes a pointer to `network` and the state one
    // to `output`, so each is declared after what it uses and destroyed before it.
    QNetworkAccessManager network;
    // The token source answers with the same token whatever it is asked, so requests count as
    // signed in without any login exchange.
    api::RemoteAPIClient hosted { peer.baseURL(), &network,
        [](bool) -> QCoro::Task<std::optional<QString>> { co_return QStringLiteral("token"); } };
    platform::FakeAudioOutput output { Clock::system() };
    std::unique_ptr<VoiceoverState> state;
};

QJsonObject voiceoverReply(const QString &base64)
{
    // The insert overwrites the sample's audio text under the same key and leaves its other fields
    // as they are, so the reply stays complete whatever text is passed in.
    QJsonObject reply = test::HostedAPIPeer::sampleAIVoiceover();
    reply.insert("audio_base64", base64);
    return reply;
}

} // namespace

// --- hosted script and voiceover ------------------------------------------------------

TEST(HostedVoiceover, SendsTheOptionsRawValuesAndNoModelWithoutOne)
{
    // The audio text is two groups of four characters: "SUQz" gives the three bytes "ID3", and
    // "BA==" gives the single byte 4, which together are the four bytes expected below.
    StateFixture fx(VoiceProviderKind::kovaHosted);
    fx.peer.route("POST", "/ai/voiceover", PeerReply::json(200, voiceoverReply(QStringLiteral("SUQzBA=="))));
    VoiceoverState &state = *fx.state;
    // For the hosted provider this fills the list and picks a voice without a request; the
    // voice_id expected in the request comes from here.
    state.loadVoices(false);
    state.setScript(QStringLiteral("  Hello from the hosted voice"));
    // Cleared after the voices are loaded, because loading hosted voices can fill an empty model
    // in again.
    state.setSelectedModelID(QString());
    state.setAudience(HostedAIAudience::nonTechnical);
    state.setStyle(HostedAIStyle::conciseNoAdjectives);
    fx.generate(&fx.hosted, { QStringLiteral("team-1"), std::nullopt, QStringLiteral("client-1"), 12.5 });

    EXPECT_EQ(state.audioData(), QByteArray("ID3\x04"));
    EXPECT_EQ(state.errorMessage(), std::nullopt);
    // Comparing the whole object also catches fields that should not be there. With no model
    // chosen no model field is sent, and the std::nullopt in the take's second place adds no key.
    // The script keeps its leading spaces, and "length" is "default" although the test never set
    // it.
    const QJsonObject sent = fx.peer.lastRequest().jsonObject();
    EXPECT_EQ(sent,
        (QJsonObject { { "voice_id", "EXAVITQu4vr4xnSDxMaL" }, { "text", "  Hello from the hosted voice" },
            { "length", "default" }, { "audience", "non_technical" }, { "style", "concise_no_adjectives" },
            { "team_id", "team-1" }, { "client_video_id", "client-1" }, { "duration_seconds", 12.5 } }));
}

// Each text is a damaged form of the valid "SUQzBA==": a line break inside, a space inside, a
// character outside the alphabet, and the padding left off, which gives six characters instead of
// eight. Qt's default base64 decoding skips foreign characters, so a lenient decoder would return
// bytes for these instead of an error.
TEST(HostedVoiceover, RejectsAudioTextThatIsNotStrictBase64)
{
    StateFixture fx(VoiceProviderKind::kovaHosted);
    VoiceoverState &state = *fx.state;
    state.loadVoices(false);
    state.setScript(QStringLiteral("Hello"));
    for (const QString &text : { QStringLiteral("SUQz\nBA=="), QStringLiteral("SUQz BA=="), QStringLiteral("SUQzB*=="),
             QStringLiteral("SUQzBA") }) {
        // Setting the same method and path again replaces the earlier reply, so each pass is
        // answered with its own text.
        fx.peer.route("POST", "/ai/voiceover", PeerReply::json(200, voiceoverReply(text)));
        fx.generate(&fx.hosted);
        EXPECT_EQ(state.errorMessage(), QStringLiteral("Hosted voiceover returned invalid audio."))
            << text.toStdString();
        EXPECT_EQ(state.audioData(), std::nullopt);
        EXPECT_EQ(state.audioURL(), std::nullopt);
    }
    // A line break after otherwise valid text is refused too; called directly, the decoder throws,
    // while the state turns that into its error message.
    EXPECT_THROW(decodeHostedAudio(QStringLiteral("SUQzBA==\n")), HostedAudioError);
    EXPECT_EQ(HostedAudioError().errorDomain(), QStringLiteral("Ombrix Hosted"));
}

// Scripts come from the hosted client whatever speech provider is chosen, which is why this runs
// with the ElevenLabs kind.
TEST(HostedScript, SendsTheOptionsAndReplacesTheScript)
{
    StateFixture fx(VoiceProviderKind::elevenLabs);
    fx.peer.route("POST", "/ai/script",
        PeerReply::json(
            200, QJsonObject { { "script", "  A new script\n" }, { "provider", "openai" }, { "model_id", "gpt" } }));
    VoiceoverState &state = *fx.state;
    state.setScript(QStringLiteral("mine"));
    state.setLength(HostedAILength::standard);
    state.setStyle(HostedAIStyle::standard);
    state.generateHostedScript(&fx.hosted, { std::nullopt, QStringLiteral("video-1") });
    // The flag is up as soon as the call returns, before any reply can be handled. Without that,
    // idle() could return before the work had begun.
    EXPECT_TRUE(state.isGeneratingScript());
    ASSERT_TRUE(fx.idle());
    EXPECT_EQ(state.script(), QStringLiteral("  A new script\n"));
    // The enumerators called `standard` are sent as "default". The reply's script is taken over
    // untrimmed, with its leading spaces and final line break.
    EXPECT_EQ(fx.peer.lastRequest().jsonObject(),
        (QJsonObject { { "provider", "openai" }, { "source_context_consent", false }, { "length", "default" },
            { "audience", "technical" }, { "style", "default" }, { "video_id", "video-1" } }));

    // A failed request must leave the last good script in place. The service named in the detail
    // text reaches the user as "backend", while the status code stays visible.
    fx.peer.route("POST", "/ai/script", PeerReply::detail(500, QStringLiteral("Supabase is down")));
    state.generateHostedScript(&fx.hosted, {}, QStringLiteral("Onboarding"));
    ASSERT_TRUE(fx.idle());
    EXPECT_EQ(fx.peer.lastRequest().jsonObject().value("topic"), QJsonValue("Onboarding"));
    EXPECT_EQ(state.script(), QStringLiteral("  A new script\n"));
    EXPECT_EQ(state.errorMessage(), QStringLiteral("API error (500): backend is down"));
}

// Both calls fail before any work starts, so their results can be checked without waiting.
// Generating speech still drops the old audio, whereas a refused script request keeps the script
// the user has.
TEST(HostedVoiceover, WithoutAHostedClientAsksToSignInAndSendsNothing)
{
    StateFixture fx(VoiceProviderKind::kovaHosted);
    VoiceoverState &state = *fx.state;
    state.loadVoices(false);
    state.setScript(QStringLiteral("Hello"));
    state.setAudioData(QByteArray("old"));
    state.generate(nullptr);
    EXPECT_FALSE(state.isGenerating());
    EXPECT_EQ(state.errorMessage(), QStringLiteral("Sign in to use Ombrix Hosted voiceover."));
    EXPECT_EQ(state.audioData(), std::nullopt);

    state.generateHostedScript(nullptr);
    EXPECT_FALSE(state.isGeneratingScript());
    EXPECT_EQ(state.errorMessage(), QStringLiteral("Sign in to use Ombrix Hosted script generation."));
    EXPECT_EQ(state.script(), QStringLiteral("Hello"));
    EXPECT_EQ(fx.peer.requestCount(), 0);
}

// The raw values are what goes over the wire and differ from the enumerator names: "default" maps
// to `standard`, while "standard" itself is unknown and gives no value. The type_identity argument
// only selects the enum to look in, as the text alone cannot.
TEST(HostedOptions, RawValuesAndLabels)
{
    EXPECT_EQ(fromRawValue(QStringLiteral("default"), std::type_identity<HostedAILength> {}), HostedAILength::standard);
    EXPECT_EQ(fromRawValue(QStringLiteral("standard"), std::type_identity<HostedAILength> {}), std::nullopt);
    EXPECT_EQ(fromRawValue(QStringLiteral("non_technical"), std::type_identity<HostedAIAudience> {}),
        HostedAIAudience::nonTechnical);
    EXPECT_EQ(label(HostedAIStyle::conciseNoAdjectives), QStringLiteral("No adjectives"));
    EXPECT_EQ(hostedVoices().size(), 2);
}

// --- voice lists ----------------------------------------------------------------------

TEST(VoiceoverStateVoices, HostedVoicesReplaceAnyListAndKeepAHostedChoice)
{
    // The hosted list is built in, so loading it replaces whatever was there at once, with no
    // request and no busy flag.
    StateFixture fx(VoiceProviderKind::kovaHosted);
    VoiceoverState &state = *fx.state;
    EXPECT_EQ(state.selectedModelID(), QStringLiteral("eleven_multilingual_v2"));
    state.setVoices({ { "x", "Other", std::nullopt } });
    state.setSelectedVoiceID(QStringLiteral("21m00Tcm4TlvDq8ikWAM"));
    state.loadVoices(false);
    EXPECT_EQ(state.voices(), hostedVoices());
    EXPECT_EQ(state.selectedVoiceID(), QStringLiteral("21m00Tcm4TlvDq8ikWAM"));
    EXPECT_EQ(state.selectedModelID(), QStringLiteral("eleven_multilingual_v2"));
    // "x" is not a hosted voice, so the load falls back to a hosted one, and the empty model is
    // filled with a default. In the first load both choices were valid and stayed as they were.
    state.setSelectedVoiceID(QStringLiteral("x"));
    state.setSelectedModelID(QString());
    state.loadVoices(true);
    EXPECT_EQ(state.selectedVoiceID(), QStringLiteral("EXAVITQu4vr4xnSDxMaL"));
    EXPECT_EQ(state.selectedModelID(), QStringLiteral("eleven_flash_v2_5"));
    EXPECT_FALSE(state.isLoadingVoices());
    EXPECT_EQ(fx.peer.requestCount(), 0);
}

// Names are ordered by code point, not by the rules of a language: "A" (0x41) comes before "a"
// (0x61), "b" (0x62) and "É" (0xC9). That gives Alpha, alpha, beta, beta, Éclair, or ids 3, 2, 1,
// 4, 5.
TEST(VoiceoverStateVoices, LoadsSortedByScalarValuesAndOnlyWhenAskedTo)
{
    StateFixture fx(VoiceProviderKind::elevenLabs);
    QJsonArray voices;
    for (const auto &[id, name] :
        { std::pair { "1", "beta" }, { "2", "alpha" }, { "3", "Alpha" }, { "4", "beta" }, { "5", "\u00c9clair" } })
        voices.append(QJsonObject { { "voice_id", id }, { "name", name } });
    fx.peer.route("GET", "/v1/voices", PeerReply::json(200, QJsonObject { { "voices", voices } }).after(200ms));
    VoiceoverState &state = *fx.state;
    state.loadVoices(false);
    EXPECT_TRUE(state.isLoadingVoices());
    ASSERT_TRUE(fx.idle());
    QStringList order;
    for (const ELVoice &voice : state.voices())
        order << voice.voice_id;
    EXPECT_EQ(order, (QStringList { "3", "2", "1", "4", "5" }));
    // With nothing chosen yet, the first voice of the sorted list is selected, not the first of
    // the reply.
    EXPECT_EQ(state.selectedVoiceID(), QStringLiteral("3"));

    // A list that is already there makes an unforced load do nothing, so the request count stays
    // at one.
    state.loadVoices(false);
    EXPECT_FALSE(state.isLoadingVoices());
    EXPECT_EQ(fx.peer.requestCount(), 1);

    // A forced load empties the list at once but leaves the choice alone, so a voice that is in
    // the new list again, here "4", stays selected.
    state.setSelectedVoiceID(QStringLiteral("4"));
    state.loadVoices(true);
    EXPECT_TRUE(state.isLoadingVoices());
    EXPECT_TRUE(state.voices().isEmpty());
    ASSERT_TRUE(fx.idle());
    EXPECT_EQ(state.voices().size(), 5);
    EXPECT_EQ(state.selectedVoiceID(), QStringLiteral("4"));

    // The body is broken JSON, so the user sees a reading error rather than the status. The list
    // ends empty, yet the chosen voice survives for a later successful load.
    fx.peer.route("GET", "/v1/voices", PeerReply::text(500, "{\"voices\": oops", "application/json"));
    state.loadVoices(true);
    ASSERT_TRUE(fx.idle());
    EXPECT_TRUE(state.voices().isEmpty());
    EXPECT_EQ(state.selectedVoiceID(), QStringLiteral("4"));
    ASSERT_TRUE(state.errorMessage());
    EXPECT_TRUE(state.errorMessage()->startsWith(QStringLiteral("The data couldn't be read")));
}

TEST(VoiceoverStateVoices, AListOfTheEarlierProviderLandingAfterASwitchIsDropped)
{
    StateFixture fx(VoiceProviderKind::elevenLabs);
    fx.peer.route("GET", "/v1/voices",
        PeerReply::json(200,
            QJsonObject { { "voices", QJsonArray { QJsonObject { { "voice_id", "el-voice" }, { "name", "Old" } } } } })
            .after(600ms));
    // The two services answer in different shapes: ElevenLabs wraps the list in "voices" and uses
    // "voice_id", Cartesia sends a bare array with "id". Both end up as ELVoice values.
    fx.peer.route("GET", "/voices",
        PeerReply::json(200, QJsonArray { QJsonObject { { "id", "ca-voice" }, { "name", "New" } } }).after(100ms));
    VoiceoverState &state = *fx.state;
    state.loadVoices(true);
    // The first request must have reached the peer before the switch; otherwise there would be no
    // late reply to drop. Cartesia answers after 100 ms, ElevenLabs only after 600 ms, well into
    // the wait below.
    ASSERT_TRUE(fx.peer.waitForRequests(1));
    state.setProviderKind(VoiceProviderKind::cartesia);
    state.loadVoices(true);
    ASSERT_TRUE(fx.idle());
    ASSERT_TRUE(fx.peer.waitForRequests(2));
    QTest::qWait(800); // the ElevenLabs reply arrives and finds itself outdated
    EXPECT_EQ(state.voices(), (QList<ELVoice> { { "ca-voice", "New", std::nullopt } }));
    EXPECT_EQ(state.selectedVoiceID(), QStringLiteral("ca-voice"));
    EXPECT_FALSE(state.isLoadingVoices());
}

TEST(VoiceoverStateVoices, SwitchingProvidersKeepsAModelTheNewOneOffers)
{
    StateFixture fx(VoiceProviderKind::elevenLabs);
    VoiceoverState &state = *fx.state;
    state.setVoices({ { "v", "Voice", std::nullopt } });
    state.setSelectedVoiceID(QStringLiteral("v"));
    state.setProviderKind(VoiceProviderKind::elevenLabs); // the same one: nothing changes
    EXPECT_EQ(state.voices().size(), 1);

    // A real switch clears the voices and the chosen voice, since ids belong to one provider. The
    // model stays only where the new provider offers it: the hosted one has
    // eleven_multilingual_v2, Cartesia does not and gets its own default.
    state.setProviderKind(VoiceProviderKind::kovaHosted);
    EXPECT_EQ(state.selectedModelID(), QStringLiteral("eleven_multilingual_v2"));
    EXPECT_TRUE(state.voices().isEmpty());
    EXPECT_TRUE(state.selectedVoiceID().isEmpty());
    EXPECT_EQ(VoiceProviderRegistry::shared().kind(), VoiceProviderKind::kovaHosted);
    state.setProviderKind(VoiceProviderKind::cartesia);
    EXPECT_EQ(state.selectedModelID(), QStringLiteral("sonic-english"));

    state.setProviderKind(VoiceProviderKind::custom);
    EXPECT_EQ(state.selectedModelID(), QStringLiteral("default"));
    // The custom provider has no list to fetch, so even a forced load ends empty and sends
    // nothing. The voice then has to be set by hand, and generating without one is refused.
    state.loadVoices(true);
    ASSERT_TRUE(fx.idle());
    EXPECT_TRUE(state.voices().isEmpty());
    state.setScript(QStringLiteral("Hello"));
    state.generate(nullptr);
    EXPECT_EQ(state.errorMessage(), QStringLiteral("Pick a voice first."));
    EXPECT_EQ(fx.peer.requestCount(), 0);
}

// The spaces around the address are stored too; nothing is trimmed on the way in. The second state
// shows that kind and endpoint are read back from shared storage when a state is created.
TEST(VoiceoverStateVoices, TheCustomEndpointIsStoredAsTyped)
{
    StateFixture fx(VoiceProviderKind::custom);
    fx.state->setCustomEndpoint(QStringLiteral(" https://tts.example.org "));
    EXPECT_EQ(UserDefaults::standard().string(QStringLiteral("kovaVoiceProviderCustomEndpoint")),
        QStringLiteral(" https://tts.example.org "));
    fx.state->setCustomEndpoint(QString());
    EXPECT_EQ(UserDefaults::standard().string(QStringLiteral("kovaVoiceProviderCustomEndpoint")), QString());
    VoiceoverState fresh;
    EXPECT_EQ(fresh.providerKind(), VoiceProviderKind::custom);
    EXPECT_EQ(fresh.customEndpoint(), QString());
}

// --- generation -----------------------------------------------------------------------

TEST(VoiceoverStateGeneration, ChecksTheScriptAndTheVoiceFirst)
{
    StateFixture fx(VoiceProviderKind::openai);
    VoiceoverState &state = *fx.state;
    state.setAudioData(QByteArray("earlier"));
    // A script of nothing but whitespace counts as empty. This check comes before the old audio is
    // cleared, so a refused attempt costs the user nothing.
    state.setScript(QStringLiteral(" \n\t "));
    state.setSelectedVoiceID(QStringLiteral("alloy"));
    state.generate(nullptr);
    EXPECT_EQ(state.errorMessage(), QStringLiteral("Write a script first."));
    EXPECT_EQ(state.audioData(), QByteArray("earlier"));
    EXPECT_FALSE(state.isGenerating());

    fx.peer.route("POST", "/v1/audio/speech", PeerReply::text(200, "speech", "audio/mpeg"));
    // Trimming serves the blank check alone; the provider gets the script as written.
    state.setScript(QStringLiteral("  Leading spaces stay"));
    fx.generate();
    EXPECT_EQ(fx.peer.lastRequest().jsonObject().value("input"), QJsonValue("  Leading spaces stay"));
    EXPECT_EQ(state.audioData(), QByteArray("speech"));
    EXPECT_EQ(state.errorMessage(), std::nullopt);
}

// The state owns the files it writes and deletes one when it is replaced or when the state goes
// away. Deletion is polled for because it need not be finished when the replacing call returns.
TEST(VoiceoverStateGeneration, WritesItsFileInThePrivateFolderAndDeletesItWhenReplaced)
{
    StateFixture fx(VoiceProviderKind::openai);
    VoiceoverState &state = *fx.state;
    fx.peer.route("POST", "/v1/audio/speech", PeerReply::text(200, "first", "audio/mpeg"));
    state.setScript(QStringLiteral("Hello"));
    state.setSelectedVoiceID(QStringLiteral("alloy"));
    fx.generate();
    ASSERT_TRUE(state.audioURL());
    const QString first = *state.audioURL();
    const QFileInfo info(first);
    EXPECT_EQ(info.absolutePath(), QFileInfo(Paths::privateTemporaryFolder()).absoluteFilePath());
    EXPECT_TRUE(info.fileName().startsWith(QStringLiteral("kova_voiceover_")));
    EXPECT_TRUE(info.fileName().endsWith(QStringLiteral(".mp3")));
    QFile file(first);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("first"));

    fx.peer.route("POST", "/v1/audio/speech", PeerReply::text(200, "second", "audio/mpeg"));
    fx.generate();
    ASSERT_TRUE(state.audioURL());
    const QString second = *state.audioURL();
    // Each generation writes under a new name, so the old file can be removed without touching the
    // new one.
    EXPECT_NE(second, first);
    EXPECT_TRUE(waitUntil([&] { return !QFile::exists(first); }));

    // A file handed in from outside stays where it is; the state's own goes with it.
    const QString outside = fx.home.path() + QStringLiteral("/supplied.mp3");
    QFile supplied(outside);
    ASSERT_TRUE(supplied.open(QIODevice::WriteOnly));
    supplied.write("x");
    supplied.close();
    state.setAudioURL(outside);
    EXPECT_TRUE(waitUntil([&] { return !QFile::exists(second); }));
    state.setAudioURL(std::nullopt);
    fx.generate();
    const QString third = *state.audioURL();
    fx.state.reset();
    EXPECT_TRUE(waitUntil([&] { return !QFile::exists(third); }));
    // A short pause, so that a wrong deletion of the outside file running late would still be
    // seen.
    QTest::qWait(50);
    EXPECT_TRUE(QFile::exists(outside));
}

// A second generation may start while the first is running. Replies are handed out in request
// order, so waiting for the first request ties "slow" to it. "fast" then ends the newer run, and
// "slow", due at 700 ms, lands within the 900 ms wait and must change nothing.
TEST(VoiceoverStateGeneration, AnOlderGenerationNeverReplacesANewerOne)
{
    StateFixture fx(VoiceProviderKind::openai);
    VoiceoverState &state = *fx.state;
    fx.peer.routeSequence("POST", "/v1/audio/speech",
        { PeerReply::text(200, "slow", "audio/mpeg").after(700ms), PeerReply::text(200, "fast", "audio/mpeg") });
    state.setScript(QStringLiteral("Hello"));
    state.setSelectedVoiceID(QStringLiteral("alloy"));
    state.generate(nullptr);
    ASSERT_TRUE(fx.peer.waitForRequests(1));
    state.setScript(QStringLiteral("Hello again"));
    fx.generate();
    EXPECT_EQ(state.audioData(), QByteArray("fast"));
    QTest::qWait(900);
    EXPECT_EQ(state.audioData(), QByteArray("fast"));
    EXPECT_FALSE(state.isGenerating());
}

TEST(VoiceoverStateGeneration, FailuresEndInTheErrorWithTheBusyFlagCleared)
{
    // A stalled reply ends only through the transfer timeout; 400 ms keeps that well inside the
    // ten seconds idle() allows.
    ScopedSpeechTransferTimeout shortTimeout(400ms);
    StateFixture fx(VoiceProviderKind::cartesia);
    VoiceoverState &state = *fx.state;
    state.setScript(QStringLiteral("Hello"));
    state.setSelectedVoiceID(QStringLiteral("c1"));
    // Three ways to fail: no answer until the timeout, a connection that breaks off, and an error
    // status with a body. Each must leave a message without the stored key in it.
    const QList<PeerReply> replies { PeerReply::stalled(), PeerReply::dropped(),
        PeerReply::text(402, "{\"error\":\"out of credits\"}", "application/json") };
    for (const PeerReply &reply : replies) {
        fx.peer.route("POST", "/tts/bytes", reply);
        fx.generate();
        ASSERT_TRUE(state.errorMessage());
        EXPECT_FALSE(state.errorMessage()->isEmpty());
        EXPECT_FALSE(state.errorMessage()->contains(QStringLiteral("ca-key")));
        EXPECT_EQ(state.audioData(), std::nullopt);
    }
    // The last pass leaves the error status's message: the provider's name followed by the reply's
    // body as received.
    EXPECT_EQ(state.errorMessage(), QStringLiteral("Cartesia: {\"error\":\"out of credits\"}"));

    fx.peer.route("GET", "/voices", PeerReply::stalled());
    state.loadVoices(true);
    ASSERT_TRUE(fx.idle());
    EXPECT_TRUE(state.errorMessage());
}

// Script and voice are both set, so the state's own checks pass and the provider raises the error,
// as its "Custom: " prefix shows.
TEST(VoiceoverStateGeneration, AnEmptyCustomEndpointSendsNothing)
{
    StateFixture fx(VoiceProviderKind::custom);
    VoiceoverState &state = *fx.state;
    state.setCustomEndpoint(QString());
    state.setScript(QStringLiteral("Hello"));
    state.setSelectedVoiceID(QStringLiteral("any"));
    fx.generate();
    EXPECT_EQ(state.errorMessage(), QStringLiteral("Custom: Set your custom voice endpoint URL first."));
    EXPECT_EQ(fx.peer.requestCount(), 0);
}

// Text is adopted only when it has something besides whitespace and the current script has not. It
// is trimmed when adopted, unlike a script set directly, and a later offer never overwrites it.
TEST(VoiceoverStateScript, AdoptsTextOnlyIntoABlankScript)
{
    StateFixture fx(VoiceProviderKind::openai);
    VoiceoverState &state = *fx.state;
    state.adoptScript(std::nullopt);
    state.adoptScript(QStringLiteral("  \n "));
    EXPECT_EQ(state.script(), QString());
    state.setScript(QStringLiteral(" \n"));
    state.adoptScript(QStringLiteral("\n  Captions say hello  \n"));
    EXPECT_EQ(state.script(), QStringLiteral("Captions say hello"));
    state.adoptScript(QStringLiteral("Something else"));
    EXPECT_EQ(state.script(), QStringLiteral("Captions say hello"));
}

// --- audio: preview and duration ---------------------------------------------------------

TEST(MediaVoiceoverAudio, UnreadableAudioIsKeptButNeitherPlaysNorHasADuration)
{
    StateFixture fx(VoiceProviderKind::custom);
    VoiceoverState &state = *fx.state;
    // A fixed formula gives the same bytes on every run (13, 151, 38 and so on), so a failure can
    // be repeated.
    QByteArray garbage(4096, '\0');
    for (int i = 0; i < garbage.size(); ++i)
        garbage[i] = char((i * 7919 + 13) % 251);
    fx.peer.route("POST", "/speak", PeerReply::text(200, garbage, "application/octet-stream"));
    state.setScript(QStringLiteral("Hello"));
    state.setSelectedVoiceID(QStringLiteral("any"));
    fx.generate();
    EXPECT_EQ(state.audioData(), garbage);
    ASSERT_TRUE(state.audioURL());
    EXPECT_TRUE(state.audioURL()->endsWith(QStringLiteral(".mp3")));
    // Audio that cannot be decoded ends the wait with no duration instead of an exception.
    EXPECT_EQ(ombrix::waitFor(state.awaitAudioDuration()), std::nullopt);

    // Playback reports its failure through errorMessage, and later, so the test polls for it. The
    // count of opens shows that the audio was refused before the sound output was touched.
    state.startPlayback();
    ASSERT_TRUE(waitUntil([&] { return state.errorMessage().has_value(); }));
    EXPECT_FALSE(state.errorMessage()->isEmpty());
    EXPECT_FALSE(state.isPlaying());
    EXPECT_EQ(fx.output.record().opens, 0);
}

TEST(MediaVoiceoverAudio, AnMP3HasItsDecodedDuration)
{
    const QByteArray mp3 = test::toneMP3(12.34);
    ASSERT_FALSE(mp3.isEmpty()) << "the ffmpeg tool could not make an MP3";
    test::TempHome home;
    platform::FakeAudioOutput output(Clock::system());
    VoiceoverState state(&output);
    state.setAudioData(mp3);
    EXPECT_EQ(state.audioDuration(), std::nullopt); // measured on a worker
    ASSERT_TRUE(waitUntil([&] { return state.audioDuration().has_value(); }));
    // An MP3 holds whole frames of 1152 samples, about 26 ms at 44.1 kHz, so the tolerance is
    // roughly two frames.
    EXPECT_NEAR(*state.audioDuration(), 12.34, 0.05);
    // Waiting after a change must give the answer for the new bytes, not the 12.34 seconds
    // measured before.
    state.setAudioData(QByteArray("ID3"));
    EXPECT_EQ(ombrix::waitFor(state.awaitAudioDuration()), std::nullopt);
    state.setAudioData(std::nullopt);
    EXPECT_EQ(state.audioDuration(), std::nullopt);
}

TEST(MediaVoiceoverAudio, PreviewPlaysToTheEndRestartsAndStops)
{
    // At 48 kHz stereo the whole tone is 0.6 × 48000 × 2 = 57,600 samples, against the 48,000 the
    // check on the played sound asks for.
    const QByteArray mp3 = test::toneMP3(0.6);
    ASSERT_FALSE(mp3.isEmpty());
    test::TempHome home;
    platform::FakeAudioOutput output(Clock::system());
    VoiceoverState state(&output);
    state.stopPlayback(); // nothing playing: only the flag
    EXPECT_FALSE(state.isPlaying());
    state.startPlayback(); // no audio: nothing
    EXPECT_EQ(output.record().opens, 0);

    state.setAudioData(mp3);
    state.startPlayback();
    ASSERT_TRUE(waitUntil([&] { return state.isPlaying(); }));
    // Starting again opens a second stream. Waiting for that count first makes sure that the end
    // seen next is the second stream's and not the first one's.
    state.startPlayback(); // again from the start
    ASSERT_TRUE(waitUntil([&] { return output.record().opens == 2; }));
    ASSERT_TRUE(waitUntil([&] { return !state.isPlaying(); }, 5000));
    EXPECT_EQ(state.errorMessage(), std::nullopt);
    // Most of the tone was heard by the second stream (44.1 kHz to 48 kHz stereo).
    EXPECT_GT(output.record().played.size(), size_t(0.5 * 48000 * 2));

    state.startPlayback();
    ASSERT_TRUE(waitUntil([&] { return state.isPlaying(); }));
    state.stopPlayback();
    EXPECT_FALSE(state.isPlaying());
    // Longer than the 0.6-second tone, so anything the stopped playback still delivers would show
    // as a changed flag.
    QTest::qWait(900);
    EXPECT_FALSE(state.isPlaying());
}

// The tone lasts three seconds so that it is still playing when the generation starts. Stopping,
// clearing and raising the busy flag all happen within generate(), before the reply, which is held
// back by 300 ms.
TEST(MediaVoiceoverAudio, ANewGenerationStopsThePreviewAndClearsTheAudioFirst)
{
    const QByteArray mp3 = test::toneMP3(3);
    ASSERT_FALSE(mp3.isEmpty());
    StateFixture fx(VoiceProviderKind::openai);
    VoiceoverState &state = *fx.state;
    state.setAudioData(mp3);
    state.startPlayback();
    ASSERT_TRUE(waitUntil([&] { return state.isPlaying(); }));
    fx.peer.route("POST", "/v1/audio/speech", PeerReply::text(200, "new", "audio/mpeg").after(300ms));
    state.setScript(QStringLiteral("Hello"));
    state.setSelectedVoiceID(QStringLiteral("alloy"));
    state.generate(nullptr);
    EXPECT_FALSE(state.isPlaying());
    EXPECT_EQ(state.audioData(), std::nullopt);
    EXPECT_TRUE(state.isGenerating());
    ASSERT_TRUE(fx.idle());
    EXPECT_EQ(state.audioData(), QByteArray("new"));
}

TEST(IntegrationVoiceoverPreview, PlaysIntoTheSoundServerUntilTheEnd)
{
    const QByteArray mp3 = test::toneMP3(0.8);
    ASSERT_FALSE(mp3.isEmpty());
    test::TempHome home;
    // Without an output passed in, the state plays through its default one, so this test needs
    // working sound on the machine.
    VoiceoverState state;
    state.setAudioData(mp3);
    state.startPlayback();
    // An error ends the wait as well, so a failed start is reported with its message rather than
    // as a timeout.
    ASSERT_TRUE(waitUntil([&] { return state.isPlaying() || state.errorMessage(); }, 5000));
    ASSERT_EQ(state.errorMessage(), std::nullopt);
    EXPECT_TRUE(waitUntil([&] { return !state.isPlaying(); }, 6000));
    EXPECT_EQ(state.errorMessage(), std::nullopt);
}

TEST(MediaVoiceoverAudio, AudioTheMP3DemuxerCannotReadIsProbed)
{
    test::TempHome home;
    const QString path = home.path() + QStringLiteral("/tone.wav");
    test::writeTone(path, 1.5, 440, 0.25, 44100, 1, media::ContainerFormat::Wav);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    platform::FakeAudioOutput output(Clock::system());
    VoiceoverState state(&output);
    // Only the bytes are handed over, without the ".wav" name, so the format has to be found from
    // the content.
    state.setAudioData(file.readAll());
    const std::optional<double> seconds = ombrix::waitFor(state.awaitAudioDuration());
    ASSERT_TRUE(seconds);
    EXPECT_NEAR(*seconds, 1.5, 0.02);
}
