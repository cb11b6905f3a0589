// Hosted script writing as the app's voiceover panel meets it at a real ombrix-server:
// the model the administrator set up (played by a local peer speaking the OpenAI chat
// completions protocol), its faults in the service's own sentences, and the panel
// when nothing is set up.
#include "api/RemoteAPIClient.h"
#include "platform/fake/FakeAudioOutput.h"
#include "voice/providers/VoiceProviderRegistry.h"
#include "voice/ui/VoiceoverControls.h"
#include "voice/ui/VoiceoverView.h"
#include "voice/VoiceoverState.h"
#include "voice/VoiceTestSupport.h"

#include "HostedAPIPeer.h"
#include "OmbrixServerProcess.h"
#include "ServiceAccount.h"

#include <QAbstractButton>
#include <QJsonArray>
#include <QNetworkAccessManager>
#include <QTest>

#include <gtest/gtest.h>

using namespace ombrix;
using namespace ombrix::voice;
using test::OmbrixServerProcess;
using test::PeerReply;
using test::waitUntil;

namespace {

// Runs script writing from end to end: the voiceover state asks a started server through a
// signed-in account, the server asks the chat endpoint played by a local peer, and the script or
// the server's error sentence comes back to the state. ScriptService wires these together and must
// be ready before anything is asked. The tests then change the peer's route, or leave script
// writing out of the configuration, and read the state, the peer's last request and the panel.
QJsonObject chatReply(const QString &content)
{
    return QJsonObject {
        { QStringLiteral("id"), QStringLiteral("chatcmpl-1") },
        { QStringLiteral("object"), QStringLiteral("chat.completion") },
        { QStringLiteral("model"), QStringLiteral("writer-large-2") },
        { QStringLiteral("choices"),
            QJsonArray { QJsonObject { { QStringLiteral("index"), 0 },
                { QStringLiteral("message"),
                    QJsonObject { { QStringLiteral("role"), QStringLiteral("assistant") },
                        { QStringLiteral("content"), content } } },
                { QStringLiteral("finish_reason"), QStringLiteral("stop") } } } },
    };
}

// A service whose script writing is the local peer's chat endpoint (or nothing).
struct ScriptService {
    // The server's options are worked out in the initialiser and contain the peer's address, so
    // the peer has to be declared before the server. Without setUp no script settings are written
    // at all. The low outside-timeout lets a stalled peer be reported well within the 30 s that
    // write() waits.
    explicit ScriptService(bool setUp = true)
        : server([&] {
            OmbrixServerProcess::Options options;
            if (setUp)
                options.configText = QStringLiteral("script-endpoint = %1\nscript-key = sk-writer-1\n"
                                                    "script-model = writer-large\noutside-timeout = 1\n")
                                         .arg(writer.url(QStringLiteral("/v1/chat/completions")).toString());
            return options;
        }())
    {
        // The reply is wrapped in line breaks and spaces on purpose, so the first test can see
        // that the script arrives trimmed.
        writer.route("POST", QStringLiteral("/v1/chat/completions"),
            PeerReply::json(200, chatReply(QStringLiteral("\n  Open the editor and trim the start.\n"))));
        started = server.start();
        if (started)
            account = std::make_unique<test::ServiceAccount>(server, network);
    }
    // The order matters: the account is only made once the server has started, so it is tested for
    // null before it is asked.
    bool ready() const { return started && account && account->signedIn(); }

    // Asks for a script through the panel's state; its error, if any.
    std::optional<QString> write(
        VoiceoverState &state, HostedTakeIdentity take = {}, std::optional<QString> topic = std::nullopt)
    {
        // The wait below ends when the generating flag is down, so it relies on this call having
        // raised it before returning. A wait that runs out marks the test failed but still returns
        // the state's error.
        state.generateHostedScript(&account->api(), take, topic);
        EXPECT_TRUE(waitUntil([&] { return !state.isGeneratingScript(); }, 30000));
        return state.errorMessage();
    }
    // Reads the second message of the last request, the user's; the first is the system's. If any
    // part is absent, Qt's JSON lookups fall through to an empty string, and a check for contained
    // text then fails.
    QString prompt() const
    {
        return writer.lastRequest()
            .jsonObject()
            .value(QStringLiteral("messages"))
            .toArray()
            .at(1)
            .toObject()
            .value(QStringLiteral("content"))
            .toString();
    }

    test::TempHome home;
    test::HostedAPIPeer writer;
    OmbrixServerProcess server;
    bool started = false;
    QNetworkAccessManager network;
    // Made from the server and the network, so it is declared after both and destroyed before
    // them.
    std::unique_ptr<test::ServiceAccount> account;
    platform::FakeAudioOutput output { Clock::system() };
};

} // namespace

TEST(HostedScriptWriting, TheModelWritesFromTheTakeAndTheOptions)
{
    ScriptService service;
    ASSERT_TRUE(service.ready()) << service.server.failure().toStdString();
    VoiceoverState state(&service.output);
    // There is text in the state beforehand, so the check below proves that the reply replaces it.
    state.setScript(QStringLiteral("what the user wrote"));
    HostedTakeIdentity take;
    take.durationSeconds = 30;
    EXPECT_EQ(service.write(state, take, QStringLiteral("Exporting a GIF")), std::nullopt);
    EXPECT_EQ(state.script(), QStringLiteral("Open the editor and trim the start."));

    // One script means exactly one call to the model, with no retry and no trial call.
    ASSERT_EQ(service.writer.requestCount(), 1);
    const test::PeerRequest asked = service.writer.lastRequest();
    // The configured script-key travels as a bearer token, and the configured model name goes into
    // the body.
    EXPECT_EQ(asked.header("Authorization"), QByteArray("Bearer sk-writer-1"));
    EXPECT_EQ(asked.jsonObject().value(QStringLiteral("model")).toString(), QStringLiteral("writer-large"));
    const QJsonArray messages = asked.jsonObject().value(QStringLiteral("messages")).toArray();
    ASSERT_EQ(messages.size(), 2);
    EXPECT_EQ(messages[0].toObject().value(QStringLiteral("role")).toString(), QStringLiteral("system"));
    EXPECT_EQ(messages[1].toObject().value(QStringLiteral("role")).toString(), QStringLiteral("user"));
    QString prompt = service.prompt();
    EXPECT_TRUE(prompt.contains(QStringLiteral("Exporting a GIF"))) << prompt.toStdString();
    // 30 s at 150 words a minute, four fifths filled by default.
    EXPECT_TRUE(prompt.contains(QStringLiteral("30 seconds"))) << prompt.toStdString();
    EXPECT_TRUE(prompt.contains(QStringLiteral("about 60 words"))) << prompt.toStdString();
    EXPECT_TRUE(prompt.contains(QStringLiteral("technical: name the tools"))) << prompt.toStdString();

    // The options the panel offers change what is asked.
    state.setLength(HostedAILength::verbose);
    state.setAudience(HostedAIAudience::nonTechnical);
    state.setStyle(HostedAIStyle::conciseNoAdjectives);
    // No topic is passed this time, and the last check on this prompt shows that the one from the
    // first request is not carried over.
    EXPECT_EQ(service.write(state, take), std::nullopt);
    prompt = service.prompt();
    EXPECT_TRUE(prompt.contains(QStringLiteral("about 75 words"))) << prompt.toStdString();
    EXPECT_TRUE(prompt.contains(QStringLiteral("not technical"))) << prompt.toStdString();
    EXPECT_TRUE(prompt.contains(QStringLiteral("no adjectives"))) << prompt.toStdString();
    EXPECT_FALSE(prompt.contains(QStringLiteral("Exporting a GIF")));

    // The reply names what wrote it; the key never reaches the log.
    api::HostedAIScriptRequest request;
    request.provider = QStringLiteral("openai");
    request.length = request.audience = request.style = QStringLiteral("default");
    const api::HostedAIScriptResponse response = ombrix::waitFor(service.account->api().generateAIScript(request));
    // The model named is the one the reply reports, writer-large-2, and not the configured
    // writer-large; likewise the provider is the endpoint's host rather than the openai asked for.
    EXPECT_EQ(response.modelId, QStringLiteral("writer-large-2"));
    EXPECT_EQ(response.provider, QStringLiteral("127.0.0.1"));
    // Checked after three requests that used the key, so each of them had its chance to log it.
    EXPECT_FALSE(service.server.log().contains(QStringLiteral("sk-writer-1")));
}

TEST(HostedScriptWriting, FaultsOfTheModelAreToldInTheServicesWords)
{
    ScriptService service;
    ASSERT_TRUE(service.ready()) << service.server.failure().toStdString();
    VoiceoverState state(&service.output);
    state.setScript(QStringLiteral("kept"));
    QJsonObject noChoices = chatReply(QString());
    // Leaves a valid JSON object with status 200 but no choices, so the fault lies in the content
    // alone.
    noChoices.remove(QStringLiteral("choices"));
    // Only the stalled peer becomes a 504; the other faults become a 502, whatever status the peer
    // gave, so its 401 is not mistaken for a problem with the user's own sign-in. The last reply
    // carries 2 MiB of text to go over the size limit.
    const struct {
        PeerReply reply;
        QString shown;
    } faults[] = {
        { PeerReply::stalled(),
            QStringLiteral("API error (504): The script-writing service did not answer in time; try again.") },
        { PeerReply::detail(401, QStringLiteral("Incorrect API key")),
            QStringLiteral("API error (502): The script-writing service refused this service's key; the "
                           "administrator should check it.") },
        { PeerReply::detail(500, QStringLiteral("overloaded")),
            QStringLiteral("API error (502): The script-writing service could not write the script (status 500); "
                           "try again.") },
        { PeerReply::json(200, noChoices),
            QStringLiteral("API error (502): The script-writing service answered without a script; try again.") },
        { PeerReply::json(200, chatReply(QString(2 * 1024 * 1024, QLatin1Char('a')))),
            QStringLiteral("API error (502): The script-writing service sent a reply too large to take.") },
    };
    for (const auto &fault : faults) {
        // Takes the place of the route set before, so the same running server meets each fault in
        // turn. The state is reused as well, so each sentence has to replace the previous one.
        service.writer.route("POST", QStringLiteral("/v1/chat/completions"), fault.reply);
        EXPECT_EQ(service.write(state), fault.shown);
        // A failed request must not cost the user the script already written.
        EXPECT_EQ(state.script(), QStringLiteral("kept"));
    }
}

TEST(UiHostedScriptPanel, WriteScriptShowsTheServicesSentenceWhenNothingIsSetUp)
{
    ScriptService service(false);
    ASSERT_TRUE(service.ready()) << service.server.failure().toStdString();
    // Chosen before the state and the view are made, so both start out with the hosted voice.
    VoiceProviderRegistry::shared().setKind(VoiceProviderKind::kovaHosted);
    VoiceoverState state(&service.output);
    VoiceoverViewInputs inputs;
    // The view is given the address of the account's client; the service is declared first and so
    // outlives the view.
    inputs.api = &service.account->api();
    inputs.durationSeconds = 12;
    VoiceoverView view(state, inputs);
    view.resize(820, 260);
    view.show();
    state.setScript(QStringLiteral("Open the dashboard and pick the project you want to share."));

    auto *writeScript = view.findChild<QAbstractButton *>(QStringLiteral("voiceover.writeScript"));
    ASSERT_TRUE(writeScript);
    writeScript->click();
    // The flag alone would not do: it is also down before the request begins, so an error has to
    // be there as well.
    ASSERT_TRUE(waitUntil([&] { return !state.isGeneratingScript() && state.errorMessage(); }, 30000));
    const QString shown = QStringLiteral("API error (503): Script writing is not set up on this service.");
    EXPECT_EQ(state.errorMessage(), shown);
    auto *badge = view.findChild<VoiceErrorBadge *>(QStringLiteral("voiceover.error"));
    ASSERT_TRUE(badge);
    EXPECT_EQ(badge->message(), shown);
    EXPECT_TRUE(badge->isVisible());
    EXPECT_EQ(state.script(), QStringLiteral("Open the dashboard and pick the project you want to share."));
    // Lets pending events run, so that the badge is painted before the picture is taken.
    QTest::qWait(20);
    test::saveScreenshot(&view, QStringLiteral("voiceover-script-not-set-up"));

    // Generate with the service's own voice still works: the preview shows its length.
    auto *generate = view.findChild<QAbstractButton *>(QStringLiteral("voiceover.generate"));
    ASSERT_TRUE(generate);
    state.loadVoices(false);
    generate->click();
    // Waits for the sound's length and not just for the flag, so a generation that ended in an
    // error runs into the time limit and its message is printed.
    ASSERT_TRUE(waitUntil([&] { return !state.isGenerating() && state.audioDuration(); }, 60000))
        << state.errorMessage().value_or(QString()).toStdString();
    // The 503 from the script request was still in the state, so a successful generation has to
    // clear it.
    EXPECT_EQ(state.errorMessage(), std::nullopt);
    QTest::qWait(20);
    test::saveScreenshot(&view, QStringLiteral("voiceover-hosted-generated"));
}
