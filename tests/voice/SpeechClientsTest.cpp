/*
 * Runs the speech clients against a local peer that plays back prepared replies and records what
 * it was sent. A test stores a key, routes a reply, then waits for the result or for a failure of
 * a given type, and finally inspects the last request. Missing keys and rejected replies surface
 * as ElevenLabsError for all four providers, with the provider's name in front of the user
 * message, while failures below HTTP surface as TransportError. Where a call must stop before the
 * network, the peer's request count has to stay 0.
 */
#include "api/TransportError.h"
#include "foundation/Json.h"
#include "voice/providers/CartesiaClient.h"
#include "voice/providers/CustomVoiceProvider.h"
#include "voice/providers/ElevenLabsClient.h"
#include "voice/providers/OpenAITTSClient.h"

#include "VoiceTestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>

using namespace ombrix;
using namespace ombrix::voice;
using namespace std::chrono_literals;
using test::PeerReply;

namespace {

// Holds just the two members a voice is listed with here; a category is optional and comes out as
// nullopt when absent.
QJsonObject voiceJson(const char *id, const char *name)
{
    return { { "voice_id", id }, { "name", name } };
}

} // namespace

// --- ElevenLabs ---------------------------------------------------------------------

TEST(ElevenLabsClient, ListsVoicesWithAGetCarryingTheKeyAndNoBody)
{
    test::SpeechFixture fx;
    fx.storeKey(keyAccount::kElevenLabs, QStringLiteral("el-key"));
    QJsonObject premade = voiceJson("b", "Bella");
    premade.insert("category", "premade");
    // A member the client has no field for, which must be ignored rather than fail the decoding.
    premade.insert("labels", QJsonObject { { "accent", "british" } });
    fx.peer.route("GET", "/v1/voices",
        PeerReply::json(200, QJsonObject { { "voices", QJsonArray { voiceJson("a", "Adam"), premade } } }));

    ElevenLabsClient client;
    const QList<ELVoice> voices = ombrix::waitFor(client.listVoices());
    EXPECT_EQ(voices, (QList<ELVoice> { { "a", "Adam", std::nullopt }, { "b", "Bella", QStringLiteral("premade") } }));
    const test::PeerRequest sent = fx.peer.lastRequest();
    EXPECT_EQ(sent.method, "GET");
    EXPECT_EQ(sent.path, "/v1/voices");
    EXPECT_EQ(sent.header("xi-api-key"), "el-key");
    EXPECT_EQ(sent.header("Content-Type"), "application/json");
    EXPECT_TRUE(sent.body.isEmpty());
}

// Listing does not turn a bad status into an ElevenLabsError: the 401 body is decoded like a voice
// list and fails for want of one. A single voice without an id fails the whole list, so no partial
// result comes back. Synthesis differs and does report the status as a provider error.
TEST(ElevenLabsClient, AVoicesReplyThatIsNoVoicesDocumentFailsInDecoding)
{
    test::SpeechFixture fx;
    fx.storeKey(keyAccount::kElevenLabs, QStringLiteral("el-key"));
    const QList<PeerReply> replies {
        PeerReply::json(401, QJsonObject { { "detail", QJsonObject { { "status", "invalid_api_key" } } } }),
        PeerReply::json(200, QJsonObject { { "voices", QJsonArray { QJsonObject { { "name", "No id" } } } } }),
        PeerReply::text(200, "{\"voices\": [", "application/json"),
    };
    for (const PeerReply &reply : replies) {
        // Routing the same path again replaces the reply, so one fixture serves all the cases.
        fx.peer.route("GET", "/v1/voices", reply);
        ElevenLabsClient client;
        test::failureOf<json::DecodeError>(client.listVoices());
    }
}

TEST(ElevenLabsClient, WithoutAKeyNothingIsSent)
{
    test::SpeechFixture fx;
    // The null string stands for a key that was never stored; the second value is not null, so
    // that pass goes through storeKey. Both have to end in the same message.
    for (const QString &key : { QString(), QStringLiteral("") }) {
        if (!key.isNull())
            fx.storeKey(keyAccount::kElevenLabs, key);
        ElevenLabsClient client;
        // userMessage puts the provider's name in front, while message, checked below, returns the
        // bare text.
        EXPECT_EQ(test::failureOf<ElevenLabsError>(client.listVoices()).userMessage(),
            QStringLiteral("ElevenLabs: Add your ElevenLabs API key first."));
        EXPECT_EQ(test::failureOf<ElevenLabsError>(client.synthesize("v", "Hello", "eleven_multilingual_v2")).message(),
            QStringLiteral("Add your ElevenLabs API key first."));
    }
    // Counts over both passes and both calls, so neither listing nor synthesis may contact the
    // peer before the key check.
    EXPECT_EQ(fx.peer.requestCount(), 0);
}

TEST(ElevenLabsClient, SynthesisPostsTheTextWithFixedVoiceSettings)
{
    test::SpeechFixture fx;
    fx.storeKey(keyAccount::kElevenLabs, QStringLiteral("el-key"));
    fx.peer.route("POST", "/v1/text-to-speech/voice-1", PeerReply::text(200, "ID3mp3", "audio/mpeg"));

    ElevenLabsClient client;
    EXPECT_EQ(
        ombrix::waitFor(client.synthesize("voice-1", "  Hello there", "eleven_turbo_v2_5")), QByteArray("ID3mp3"));
    const test::PeerRequest sent = fx.peer.lastRequest();
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.header("xi-api-key"), "el-key");
    EXPECT_EQ(sent.header("Content-Type"), "application/json");
    EXPECT_EQ(sent.header("Accept"), "audio/mpeg");
    // Compares the whole body, so an added or dropped member fails too. The leading spaces of the
    // text must arrive as given, which shows that the client does not trim it.
    EXPECT_EQ(sent.jsonObject(),
        (QJsonObject { { "text", "  Hello there" }, { "model_id", "eleven_turbo_v2_5" },
            { "output_format", "mp3_44100_128" },
            { "voice_settings",
                QJsonObject { { "stability", 0.5 }, { "similarity_boost", 0.75 }, { "style", 0.0 },
                    { "use_speaker_boost", true } } } }));
}

// Pins both sides of the upper limit: 299 still returns the body as audio, 300 is already an
// error.
TEST(ElevenLabsClient, SynthesisAcceptsEvery2xxStatusAndReportsOthersWithTheReplyText)
{
    test::SpeechFixture fx;
    fx.storeKey(keyAccount::kElevenLabs, QStringLiteral("el-key"));
    ElevenLabsClient client;
    fx.peer.route("POST", "/v1/text-to-speech/v", PeerReply::text(299, "audio"));
    EXPECT_EQ(ombrix::waitFor(client.synthesize("v", "Hi", "m")), QByteArray("audio"));

    struct Case {
        PeerReply reply;
        QString message;
    };
    // The reply text goes into the message as it stands, JSON included, without picking out the
    // detail member. The last body is not valid UTF-8, so there is no text to show and a fixed
    // message takes its place.
    const QList<Case> cases {
        { PeerReply::text(300, "{\"detail\":\"moved\"}", "application/json"), "{\"detail\":\"moved\"}" },
        { PeerReply::text(401, "quota exceeded"), "quota exceeded" },
        { PeerReply::text(500, QByteArray("\xff\xfe\xfd", 3)), "Unknown error" },
    };
    for (const Case &c : cases) {
        fx.peer.route("POST", "/v1/text-to-speech/v", c.reply);
        EXPECT_EQ(test::failureOf<ElevenLabsError>(client.synthesize("v", "Hi", "m")).userMessage(),
            QStringLiteral("ElevenLabs: ") + c.message);
    }
}

// The slash, question mark and equals sign in the id have to be percent-encoded. Sent raw, the
// slash would begin another path segment and the question mark a query, so the request would go to
// a different resource.
TEST(ElevenLabsClient, AVoiceIdStaysOnePathSegment)
{
    test::SpeechFixture fx;
    fx.storeKey(keyAccount::kElevenLabs, QStringLiteral("el-key"));
    fx.peer.route("POST", "/v1/text-to-speech/*", PeerReply::text(200, "audio"));
    ElevenLabsClient client;
    ombrix::waitFor(client.synthesize("../voices?x=1", "Hi", "m"));
    EXPECT_EQ(fx.peer.lastRequest().path, "/v1/text-to-speech/..%2Fvoices%3Fx%3D1");
}

// --- Cartesia -----------------------------------------------------------------------

TEST(CartesiaClient, ListsVoicesWithTheLanguageAsCategory)
{
    test::SpeechFixture fx;
    fx.storeKey(keyAccount::kCartesia, QStringLiteral("ca-key"));
    // The reply is a bare array, not an object with a voices member as ElevenLabs sends. The
    // language fills the category field, and a voice without one gets nullopt.
    fx.peer.route("GET", "/voices",
        PeerReply::json(200,
            QJsonArray { QJsonObject { { "id", "c1" }, { "name", "Calm" }, { "language", "en" } },
                QJsonObject { { "id", "c2" }, { "name", "Bright" }, { "is_public", true } } }));
    CartesiaClient client;
    EXPECT_EQ(ombrix::waitFor(client.listVoices()),
        (QList<ELVoice> { { "c1", "Calm", QStringLiteral("en") }, { "c2", "Bright", std::nullopt } }));
    const test::PeerRequest sent = fx.peer.lastRequest();
    EXPECT_EQ(sent.method, "GET");
    EXPECT_EQ(sent.header("X-API-Key"), "ca-key");
    EXPECT_EQ(sent.header("Cartesia-Version"), "2024-06-10");
    // Passes with no Accept header or with a different one; listing only must not ask for audio.
    EXPECT_FALSE(sent.hasHeader("Accept") && sent.header("Accept") == "audio/mpeg");
}

// Unlike the ElevenLabs client, this one treats an undecodable 2xx reply as an empty list. The
// status is looked at first, so a 401 is still reported with its body instead of passing for an
// account without voices.
TEST(CartesiaClient, An2xxVoicesReplyThatIsNoArrayOfVoicesGivesNoVoices)
{
    test::SpeechFixture fx;
    fx.storeKey(keyAccount::kCartesia, QStringLiteral("ca-key"));
    CartesiaClient client;
    for (const QByteArray &body : { QByteArray("[]"), QByteArray("{\"voices\": []}"), QByteArray("not json"),
             QByteArray("[{\"name\": \"no id\"}]") }) {
        fx.peer.route("GET", "/voices", PeerReply::text(200, body, "application/json"));
        EXPECT_TRUE(ombrix::waitFor(client.listVoices()).isEmpty()) << body.constData();
    }
    fx.peer.route("GET", "/voices", PeerReply::text(401, "{\"error\":\"Invalid API key\"}", "application/json"));
    EXPECT_EQ(test::failureOf<ElevenLabsError>(client.listVoices()).userMessage(),
        QStringLiteral("Cartesia: {\"error\":\"Invalid API key\"}"));
}

TEST(CartesiaClient, SynthesisSendsTheNestedVoiceAndAnIntegerSampleRate)
{
    test::SpeechFixture fx;
    fx.storeKey(keyAccount::kCartesia, QStringLiteral("ca-key"));
    fx.peer.route("POST", "/tts/bytes", PeerReply::text(200, "mp3", "audio/mpeg"));
    CartesiaClient client;
    EXPECT_EQ(ombrix::waitFor(client.synthesize("voice-9", "Hello", "sonic-english")), QByteArray("mp3"));
    const test::PeerRequest sent = fx.peer.lastRequest();
    EXPECT_EQ(sent.header("X-API-Key"), "ca-key");
    EXPECT_EQ(sent.header("Cartesia-Version"), "2024-06-10");
    EXPECT_EQ(sent.header("Content-Type"), "application/json");
    EXPECT_EQ(sent.jsonObject(),
        (QJsonObject { { "model_id", "sonic-english" },
            { "voice", QJsonObject { { "mode", "id" }, { "id", "voice-9" } } }, { "transcript", "Hello" },
            { "output_format",
                QJsonObject { { "container", "mp3" }, { "encoding", "mp3" }, { "sample_rate", 44100 } } } }));
    // The comparison above works on parsed JSON, where 44100 and 44100.0 are the same number. Only
    // the raw bytes show which way it was written.
    EXPECT_TRUE(sent.body.contains("\"sample_rate\":44100"));
    EXPECT_FALSE(sent.body.contains("44100.0"));

    // 0xC3 opens a two-byte UTF-8 sequence that 0x28 cannot continue, so the body is not text. The
    // fallback message here is Cartesia's own, not the one ElevenLabs uses.
    fx.peer.route("POST", "/tts/bytes", PeerReply::text(400, QByteArray("\xc3\x28", 2)));
    EXPECT_EQ(test::failureOf<ElevenLabsError>(client.synthesize("voice-9", "Hello", "sonic-english")).userMessage(),
        QStringLiteral("Cartesia: Cartesia TTS failed"));
}

// No key is stored, so the listing has to fail on its own before it contacts the peer.
TEST(CartesiaClient, WithoutAKeyNothingIsSent)
{
    test::SpeechFixture fx;
    CartesiaClient client;
    EXPECT_EQ(test::failureOf<ElevenLabsError>(client.listVoices()).userMessage(),
        QStringLiteral("Cartesia: Add your Cartesia API key in Voice settings."));
    EXPECT_EQ(fx.peer.requestCount(), 0);
}

// --- OpenAI -------------------------------------------------------------------------

TEST(OpenAITTSClient, OffersEightBuiltInVoicesWithoutAKey)
{
    test::SpeechFixture fx;
    OpenAITTSClient client;
    // The list is built into the client, so it needs neither a key nor a request. Order matters to
    // this test, as it checks the first and last entries.
    const QList<ELVoice> voices = ombrix::waitFor(client.listVoices());
    ASSERT_EQ(voices.size(), 8);
    EXPECT_EQ(voices.first(), (ELVoice { "alloy", "Alloy", std::nullopt }));
    EXPECT_EQ(voices.last(), (ELVoice { "verse", "Verse", std::nullopt }));
    EXPECT_EQ(fx.peer.requestCount(), 0);
}

TEST(OpenAITTSClient, SynthesisPostsFourMembersWithABearerKey)
{
    test::SpeechFixture fx;
    OpenAITTSClient client;
    EXPECT_EQ(test::failureOf<ElevenLabsError>(client.synthesize("alloy", "Hi", "tts-1")).userMessage(),
        QStringLiteral("OpenAI: Add your OpenAI API key in Voice settings."));
    EXPECT_EQ(fx.peer.requestCount(), 0);

    // The same client object failed a moment ago and now succeeds, so the key has to be looked up
    // for each call and not kept from construction.
    fx.storeKey(keyAccount::kOpenAI, QStringLiteral("sk-test"));
    fx.peer.route("POST", "/v1/audio/speech", PeerReply::text(200, "mp3", "audio/mpeg"));
    EXPECT_EQ(ombrix::waitFor(client.synthesize("alloy", "Hi", "tts-1-hd")), QByteArray("mp3"));
    const test::PeerRequest sent = fx.peer.lastRequest();
    EXPECT_EQ(sent.path, "/v1/audio/speech");
    EXPECT_EQ(sent.header("Authorization"), "Bearer sk-test");
    EXPECT_EQ(sent.header("Content-Type"), "application/json");
    EXPECT_EQ(sent.jsonObject(),
        (QJsonObject {
            { "model", "tts-1-hd" }, { "voice", "alloy" }, { "input", "Hi" }, { "response_format", "mp3" } }));

    // A reply without a body leaves nothing to quote, so the fixed message is used.
    fx.peer.route("POST", "/v1/audio/speech", PeerReply::empty(429));
    EXPECT_EQ(test::failureOf<ElevenLabsError>(client.synthesize("alloy", "Hi", "tts-1")).userMessage(),
        QStringLiteral("OpenAI: OpenAI TTS failed"));
}

// --- custom endpoint ----------------------------------------------------------------

TEST(CustomVoiceProvider, PostsThreeStringsToTheEndpointAsConfiguredAndReturnsAnyBody)
{
    test::SpeechFixture fx;
    fx.storeKey(keyAccount::kCustom, QStringLiteral("custom-key"));
    // A 201 counts as success like other 2xx codes. The body has a zero byte in the middle, so its
    // length of 8 is given explicitly; without it QByteArray would stop at the zero and keep 4
    // bytes.
    fx.peer.route("POST", "/speak/now", PeerReply::text(201, QByteArray("RIFF\x00wav", 8), "audio/wav"));
    CustomVoiceProvider provider(fx.peer.url(QStringLiteral("/speak/now")).toString() + QStringLiteral("?fmt=raw"));
    // A custom endpoint has no voice listing to ask, so the result is empty and no request goes
    // out.
    EXPECT_TRUE(ombrix::waitFor(provider.listVoices()).isEmpty());
    EXPECT_EQ(fx.peer.requestCount(), 0);

    EXPECT_EQ(ombrix::waitFor(provider.synthesize("v1", "Hello", "default")), QByteArray("RIFF\x00wav", 8));
    const test::PeerRequest sent = fx.peer.lastRequest();
    EXPECT_EQ(sent.path, "/speak/now");
    // The query from the configured URL must survive; the client adds no path of its own to the
    // endpoint.
    EXPECT_EQ(sent.query, "fmt=raw");
    EXPECT_EQ(sent.header("Authorization"), "Bearer custom-key");
    EXPECT_EQ(sent.header("Content-Type"), "application/json");
    EXPECT_EQ(
        sent.jsonObject(), (QJsonObject { { "voice_id", "v1" }, { "model_id", "default" }, { "text", "Hello" } }));

    fx.peer.route("POST", "/speak/now", PeerReply::text(500, "engine down"));
    EXPECT_EQ(test::failureOf<ElevenLabsError>(provider.synthesize("v1", "Hello", "default")).userMessage(),
        QStringLiteral("Custom: engine down"));
}

TEST(CustomVoiceProvider, SendsNothingWithoutAKeyOrAUsableEndpoint)
{
    test::SpeechFixture fx;
    // The endpoint is usable here, so the missing key is the only thing that can stop the call.
    CustomVoiceProvider keyless(fx.peer.url(QStringLiteral("/tts")).toString());
    EXPECT_EQ(test::failureOf<ElevenLabsError>(keyless.synthesize("v", "Hi", "default")).userMessage(),
        QStringLiteral("Custom: Add your custom voice provider API key first."));

    fx.storeKey(keyAccount::kCustom, QStringLiteral("custom-key"));
    // With the key in place the endpoint itself is judged. It needs an http scheme and a host: ftp
    // and file have the wrong scheme, and the last entry has no host. They share one message with
    // the blank setting.
    for (const QString &endpoint : { QString(), QStringLiteral("   "), QStringLiteral("not a url"),
             QStringLiteral("ftp://127.0.0.1/tts"), QStringLiteral("file:///tmp/tts"), QStringLiteral("http://") }) {
        CustomVoiceProvider provider(endpoint);
        EXPECT_EQ(test::failureOf<ElevenLabsError>(provider.synthesize("v", "Hi", "default")).userMessage(),
            QStringLiteral("Custom: Set your custom voice endpoint URL first."))
            << endpoint.toStdString();
    }
    // A key never travels in the clear to another machine.
    CustomVoiceProvider plain(QStringLiteral("http://192.0.2.1/tts"));
    // This URL is well formed, so it passes the endpoint check, and the refusal comes as a
    // transport error instead of the provider's message. Plain http to the local peer is accepted
    // in the test above.
    EXPECT_EQ(test::failureOf<api::TransportError>(plain.synthesize("v", "Hi", "default")).kind(),
        api::TransportError::Kind::Other);
    EXPECT_EQ(fx.peer.requestCount(), 0);
}

// --- transport failures ---------------------------------------------------------------

TEST(SpeechClients, StalledAndDroppedRepliesEndAsTransportErrors)
{
    test::SpeechFixture fx;
    fx.storeKey(keyAccount::kOpenAI, QStringLiteral("sk-test"));
    // The second option is the time limit. It is kept at 300 ms so that the stalled reply ends the
    // test quickly.
    OpenAITTSClient client({ nullptr, 300ms });
    fx.peer.route("POST", "/v1/audio/speech", PeerReply::stalled());
    EXPECT_EQ(test::failureOf<api::TransportError>(client.synthesize("alloy", "Hi", "tts-1")).kind(),
        api::TransportError::Kind::TimedOut);
    fx.peer.route("POST", "/v1/audio/speech", PeerReply::dropped());
    // Only the error type is checked here, not its kind, so a dropped connection may be reported
    // as whichever kind the transport picks.
    test::failureOf<api::TransportError>(client.synthesize("alloy", "Hi", "tts-1"));
}
