/*
 * Checks the client calls for the video edit document and the hosted AI endpoints: the path and
 * JSON each one sends, and how each reply is decoded or turned into a RemoteAPIError. The document
 * tests decode JSON text directly, with no network involved. The HostedEndpoints fixture runs a
 * RemoteAPIClient against a local peer: a test sets a route's reply, runs the call to its end and
 * then inspects the peer's last request. A route set later in a test replaces the earlier reply
 * for the same method and path pattern.
 */
#include "api/RemoteAPIClient.h"
#include "foundation/Async.h"

#include "HostedAPIPeer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>

#include <gtest/gtest.h>

using namespace ombrix;
using namespace ombrix::api;
using test::HostedAPIPeer;
using test::PeerReply;

namespace {

// Throws what decodeBody() throws, so a document that should be valid but does not decode fails
// the calling test.
VideoEditsOut edits(const QByteArray &json)
{
    return RemoteAPIClient::decodeBody<VideoEditsOut>(json);
}

// True only for an error of kind Decoding. A successful decode and a RemoteAPIError of another
// kind both give false, and an exception of another type passes through to the test.
bool failsToDecode(const QByteArray &json)
{
    try {
        RemoteAPIClient::decodeBody<VideoEditsOut>(json);
    } catch (const RemoteAPIError &error) {
        return error.kind() == RemoteAPIError::Kind::Decoding;
    }
    return false;
}

class HostedEndpoints : public ::testing::Test {
protected:
    template <typename T> T run(QCoro::Task<T> task) { return ombrix::waitFor(std::move(task)); }
    // Runs a call that is expected to fail and returns its error for inspection. If the call
    // succeeds, the failure is recorded first; the invalidResponse() value is there only so that
    // the function has something to return.
    template <typename T> RemoteAPIError failure(QCoro::Task<T> task)
    {
        try {
            ombrix::waitFor(std::move(task));
        } catch (const RemoteAPIError &error) {
            return error;
        }
        ADD_FAILURE() << "the call did not end with a RemoteAPIError";
        return RemoteAPIError::invalidResponse();
    }
    QJsonObject sentBody() const { return peer.lastRequest().jsonObject(); }

    // The order of these three matters: the client's initializer reads the peer's address and
    // takes a pointer to `network`, so both must be constructed before it and destroyed after it.
    HostedAPIPeer peer;
    QNetworkAccessManager network;
    // The client gets its token from this coroutine, which ignores its argument and gives the same
    // string each time.
    RemoteAPIClient client { peer.baseURL(), &network,
        [](bool) -> QCoro::Task<std::optional<QString>> { co_return QStringLiteral("token"); } };
};

} // namespace

// --- the edit document ------------------------------------------------------------

TEST(VideoEditsDocument, OnlyTheVideoIdRoundTripsToOnlyTheVideoId)
{
    // Unknown keys are dropped and a null top-level field counts as absent, so both inputs equal a
    // document that holds just the id, and neither comes back out of toJson().
    const VideoEditsOut bare = edits(R"({"video_id": "v1", "unknown_key": [1, 2]})");
    EXPECT_EQ(bare, VideoEditsOut { QStringLiteral("v1") });
    EXPECT_EQ(bare.toJson(), (QJsonObject { { "video_id", "v1" } }));
    EXPECT_EQ(edits(R"({"video_id": "v1", "trim_start": null, "crop_rect": null})"), bare);
}

TEST(VideoEditsDocument, WrongTypesFailTheWholeDocument)
{
    // Each row breaks one rule: the id is missing, null or a number; an optional field has the
    // wrong type; one element of a list has the wrong type; the text is not an object or not JSON.
    // Numbers and booleans are not converted, so 1 is refused for show_captions and "1.5" for
    // trim_start.
    for (const QByteArray &json : {
             QByteArray(R"({"trim_start": 1})"),
             QByteArray(R"({"video_id": null})"),
             QByteArray(R"({"video_id": 7})"),
             QByteArray(R"({"video_id": "v", "trim_start": "1.5"})"),
             QByteArray(R"({"video_id": "v", "show_captions": 1})"),
             QByteArray(R"({"video_id": "v", "inset": true})"),
             QByteArray(R"({"video_id": "v", "background": 3})"),
             QByteArray(R"({"video_id": "v", "zoom_regions": {}})"),
             QByteArray(R"({"video_id": "v", "set_fields": ["trim_start", 3]})"),
             QByteArray(R"({"video_id": "v", "set_fields": "trim_start"})"),
             QByteArray("[]"),
             QByteArray("not json"),
         })
        EXPECT_TRUE(failsToDecode(json)) << json.toStdString();
}

TEST(VideoEditsDocument, NestedValuesAreKeptAsGivenNullsIncluded)
{
    // Null is dropped only at the top level. Inside a clip or frame it is data: the "label" key
    // stays present with a null value, and the null second clip keeps its place, so later
    // positions do not shift. An empty zoom_regions list is likewise a value and not the same as
    // an absent one.
    const VideoEditsOut document = edits(R"({"video_id": "v", "zoom_regions": [],
        "clips": [{"start": 2, "label": null}, null], "recording_frame": {"x": 1, "y": null},
        "set_fields": ["zoom_regions"]})");
    ASSERT_TRUE(document.zoomRegions);
    EXPECT_TRUE(document.zoomRegions->isEmpty());
    ASSERT_EQ(document.clips->size(), 2);
    EXPECT_TRUE(document.clips->at(0).toObject().value(QStringLiteral("label")).isNull());
    EXPECT_TRUE(document.clips->at(0).toObject().contains(QStringLiteral("label")));
    EXPECT_EQ(document.clips->at(0).toObject().value(QStringLiteral("start")), QJsonValue(2.0));
    EXPECT_TRUE(document.clips->at(1).isNull());
    EXPECT_TRUE(document.recordingFrame->toObject().value(QStringLiteral("y")).isNull());
    EXPECT_EQ(document.setFields, QStringList { QStringLiteral("zoom_regions") });
    // Encoding writes the same document back.
    EXPECT_EQ(VideoEditsOut::fromJson(document.toJson()), document);
    EXPECT_TRUE(document.toJson().value(QStringLiteral("clips")).toArray().at(1).isNull());
}

TEST(VideoEditsDocument, AGenericValueTakesAnyJsonKind)
{
    const struct {
        const char *json;
        QJsonValue expected;
    } cases[] = {
        { "3", QJsonValue(3.0) },
        { R"("wide")", QJsonValue(QStringLiteral("wide")) },
        { "true", QJsonValue(true) },
        { "{}", QJsonValue(QJsonObject {}) },
        { "[]", QJsonValue(QJsonArray {}) },
    };
    for (const auto &c : cases) {
        // Splices each kind into the same field. Null has no row because at this level it means
        // that the field is absent.
        const VideoEditsOut document = edits(QByteArray(R"({"video_id": "v", "crop_rect": )") + c.json + "}");
        ASSERT_TRUE(document.cropRect) << c.json;
        EXPECT_EQ(*document.cropRect, c.expected) << c.json;
        EXPECT_EQ(document.toJson().value(QStringLiteral("crop_rect")), c.expected);
    }
}

TEST_F(HostedEndpoints, FetchingTheEditDocument)
{
    // The question mark in the id has to be sent as %3F; left bare it would end the path and start
    // a query.
    std::optional<VideoEditsOut> fetched = run(client.fetchVideoEdits(QStringLiteral("vid?1")));
    ASSERT_TRUE(fetched);
    EXPECT_EQ(fetched->videoId, QStringLiteral("vid?1"));
    EXPECT_EQ(fetched->trimStart, 1.5);
    EXPECT_EQ(peer.lastRequest().path, "/videos/vid%3F1/edit");
    EXPECT_TRUE(peer.lastRequest().body.isEmpty());

    // A 404 means that the video has no edits yet and gives an empty optional, not an error. The
    // 500 below keeps its status and detail in the error, and a 200 with a wrongly typed field is
    // a decoding error.
    peer.route("GET", "/videos/*/edit", PeerReply::detail(404, QStringLiteral("no edits")));
    EXPECT_FALSE(run(client.fetchVideoEdits(QStringLiteral("v"))));

    peer.route("GET", "/videos/*/edit", PeerReply::detail(500, QStringLiteral("database down")));
    const RemoteAPIError broken = failure(client.fetchVideoEdits(QStringLiteral("v")));
    EXPECT_EQ(broken.kind(), RemoteAPIError::Kind::Http);
    EXPECT_EQ(broken.status(), 500);
    EXPECT_EQ(broken.detail(), QStringLiteral("database down"));

    peer.route("GET", "/videos/*/edit", PeerReply::json(200, QJsonObject { { "video_id", "v" }, { "inset", "x" } }));
    EXPECT_EQ(failure(client.fetchVideoEdits(QStringLiteral("v"))).kind(), RemoteAPIError::Kind::Decoding);
}

TEST_F(HostedEndpoints, AudioEnhancementBodies)
{
    // Turning the enhancement off sends an explicit null and leaves the target out even though one
    // is passed. When it is on, a missing target drops the target_lufs key instead of sending
    // null.
    const struct {
        bool enabled;
        std::optional<double> target;
        const char *params;
    } cases[] = {
        { true, -16.0, R"({"audio_enhance": {"boost": true, "preset": "studio", "target_lufs": -16}})" },
        { true, std::nullopt, R"({"audio_enhance": {"boost": true, "preset": "studio"}})" },
        { false, -16.0, R"({"audio_enhance": null})" },
    };
    for (const auto &c : cases) {
        run(client.requestAudioEnhancement(QStringLiteral("v1"), c.enabled, QStringLiteral("studio"), c.target));
        const test::PeerRequest seen = peer.lastRequest();
        EXPECT_EQ(seen.method, "POST");
        EXPECT_EQ(seen.path, "/videos/v1/edit");
        EXPECT_EQ(seen.header("Content-Type"), "application/json");
        EXPECT_EQ(seen.jsonObject(), (QJsonObject { { "params", QJsonDocument::fromJson(c.params).object() } }))
            << c.params;
    }
}

TEST_F(HostedEndpoints, EditCommandReplies)
{
    // A reply with "ok": false is an ordinary result for the caller to examine, not an exception.
    peer.route("POST", "/videos/*/edit", PeerReply::json(200, QJsonObject { { "ok", false }, { "command", "set" } }));
    const SetEditResult refused = run(client.sendEditCommand(QStringLiteral("v"), { { "trim_start", 2 } }));
    EXPECT_EQ(refused, (SetEditResult { false, QStringLiteral("set") }));
    EXPECT_EQ(sentBody(), (QJsonObject { { "params", QJsonObject { { "trim_start", 2 } } } }));

    // Both reply fields are required with their exact types: the command is missing in the first,
    // null in the second, and "ok" is a string in the third.
    for (const QJsonObject &reply :
        { QJsonObject { { "ok", true } }, QJsonObject { { "ok", true }, { "command", QJsonValue::Null } },
            QJsonObject { { "ok", "yes" }, { "command", "set" } } }) {
        peer.route("POST", "/videos/*/edit", PeerReply::json(200, reply));
        EXPECT_EQ(failure(client.sendEditCommand(QStringLiteral("v"), {})).kind(), RemoteAPIError::Kind::Decoding);
    }
}

// --- hosted AI --------------------------------------------------------------------

TEST_F(HostedEndpoints, AScriptRequestSendsOnlyWhatIsGiven)
{
    // Just the four texts are set, yet five keys are sent: source_context_consent goes out as
    // false when nobody sets it, while unset optional fields are left out.
    HostedAIScriptRequest minimal;
    minimal.provider = QStringLiteral("openai");
    minimal.length = QStringLiteral("short");
    minimal.audience = QStringLiteral("developers");
    minimal.style = QStringLiteral("casual");
    const HostedAIScriptResponse reply = run(client.generateAIScript(minimal));
    EXPECT_EQ(reply.modelId, QStringLiteral("model-1"));
    EXPECT_EQ(peer.lastRequest().path, "/ai/script");
    EXPECT_EQ(sentBody(),
        (QJsonObject { { "provider", "openai" }, { "source_context_consent", false }, { "length", "short" },
            { "audience", "developers" }, { "style", "casual" } }));

    HostedAIScriptRequest full = minimal;
    // Zero seconds and an empty topic are values that were given, so they must be sent. A check
    // for "non-zero" or "non-empty" in place of "is set" would lose them.
    full.durationSeconds = 0;
    full.topic = QString();
    full.videoId = QStringLiteral("v");
    full.sourceContextConsent = true;
    run(client.generateAIScript(full));
    const QJsonObject body = sentBody();
    EXPECT_EQ(body.value(QStringLiteral("duration_seconds")), QJsonValue(0));
    EXPECT_EQ(body.value(QStringLiteral("topic")), QJsonValue(QString()));
    EXPECT_EQ(body.value(QStringLiteral("video_id")), QJsonValue(QStringLiteral("v")));
    EXPECT_EQ(body.value(QStringLiteral("source_context_consent")), QJsonValue(true));
    EXPECT_FALSE(body.contains(QStringLiteral("model_id")));
    EXPECT_FALSE(body.contains(QStringLiteral("team_id")));

    // The reply has a script and a provider but no model id, which the response type requires.
    peer.route("POST", "/ai/script", PeerReply::json(200, QJsonObject { { "script", "s" }, { "provider", "p" } }));
    EXPECT_EQ(failure(client.generateAIScript(minimal)).kind(), RemoteAPIError::Kind::Decoding);
}

TEST_F(HostedEndpoints, AVoiceoverRequestAndItsReply)
{
    HostedAIVoiceoverRequest request;
    request.voiceId = QStringLiteral("voice-1");
    request.text = QStringLiteral("Hello there");
    request.length = QStringLiteral("short");
    request.audience = QStringLiteral("all");
    request.style = QStringLiteral("calm");
    run(client.generateAIVoiceover(request));
    QJsonObject body = sentBody();
    // QJsonObject returns its keys sorted, so this list is alphabetical whatever order the client
    // inserts them in. It also shows that no model_id is sent while unset.
    EXPECT_EQ(body.keys(), (QStringList { "audience", "length", "style", "text", "voice_id" }));

    request.modelId = QStringLiteral("m2");
    QJsonObject reply = HostedAPIPeer::sampleAIVoiceover();
    // The reply carries two more keys than the response type has; they must not upset decoding.
    reply.insert(QStringLiteral("duration"), 3.5);
    reply.insert(QStringLiteral("extra"), QJsonObject { { "x", 1 } });
    peer.route("POST", "/ai/voiceover", PeerReply::json(200, reply));
    const HostedAIVoiceoverResponse spoken = run(client.generateAIVoiceover(request));
    EXPECT_EQ(sentBody().value(QStringLiteral("model_id")), QJsonValue(QStringLiteral("m2")));
    EXPECT_EQ(spoken,
        (HostedAIVoiceoverResponse { QStringLiteral("elevenlabs"), QStringLiteral("SUQz"), QStringLiteral("audio/mpeg"),
            QStringLiteral("model-1"), QStringLiteral("voice-1") }));

    // A long voiceover: several megabytes of base64, returned as text.
    reply.insert(QStringLiteral("audio_base64"), QString(3 * 1024 * 1024, QLatin1Char('A')));
    peer.route("POST", "/ai/voiceover", PeerReply::json(200, reply));
    // 3 * 1024 * 1024 is 3,145,728 characters, so a reply limit below that in the client would
    // make this call fail.
    EXPECT_EQ(run(client.generateAIVoiceover(request)).audioBase64.size(), 3 * 1024 * 1024);
}
