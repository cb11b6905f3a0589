/*
 * Drives the voiceover panel through its named child widgets and checks the labels, tool tips,
 * stored settings and HTTP requests that result. PanelFixture writes the provider kind and custom
 * endpoint to the shared settings, then builds a VoiceoverState over a fake audio output and a
 * shown VoiceoverView on that state. Input enters either as clicks and keys on widgets or through
 * the state's setters, and the checks read the other end. Voice loading, script writing and speech
 * generation run asynchronously, so a test waits for the state to fall idle before it checks their
 * outcome. The waveform bars are tested apart from the panel.
 */
#include "account/AccountTestSupport.h"
#include "account/TeamStore.h"
#include "api/RemoteAPIClient.h"
#include "foundation/UserDefaults.h"
#include "platform/fake/FakeAudioOutput.h"
#include "services/KovaTheme.h"
#include "voice/providers/VoiceProviderRegistry.h"
#include "voice/ui/VoiceoverControls.h"
#include "voice/ui/VoiceoverView.h"
#include "voice/ui/WaveformBars.h"
#include "voice/VoiceoverState.h"

#include "VoiceTestSupport.h"

#include <QAbstractButton>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QMenu>
#include <QNetworkAccessManager>
#include <QPlainTextEdit>
#include <QTest>

using namespace ombrix;
using namespace ombrix::voice;
using namespace std::chrono_literals;
using test::PeerReply;
using test::waitUntil;

namespace {

// A shown panel on a state at the local peer, the given provider chosen.
struct PanelFixture : test::SpeechFixture {
    // Kind and endpoint go into the shared settings before the state is built, so the state and
    // view start out with the chosen provider instead of switching to it afterwards.
    explicit PanelFixture(VoiceProviderKind kind, bool signedIn = true)
    {
        VoiceProviderRegistry::shared().setKind(kind);
        UserDefaults::standard().setString(
            VoiceProviderRegistry::shared().customEndpointKey, peer.url(QStringLiteral("/speak")).toString());
        state = std::make_unique<VoiceoverState>(&output);
        VoiceoverViewInputs inputs;
        // Without a client the hosted provider counts as signed out; the other providers can still
        // run.
        if (signedIn)
            inputs.api = &hosted;
        // Save Audio reports through this callback, and the test compares the collected paths.
        inputs.onSave = [this](const QString &path) { saved.append(path); };
        view = std::make_unique<VoiceoverView>(*state, inputs);
        view->resize(820, 260);
        view->show();
    }
    // Gives null when no child has both this object name and this type. Callers that dereference
    // the result rely on the name being right.
    template <typename T = QWidget> T *part(const char *name) const
    {
        return view->findChild<T *>(QString::fromLatin1(name));
    }
    VoiceChromeButton *button(const char *name) const { return part<VoiceChromeButton>(name); }
    // Asks whether the part would show inside the view, whatever the window itself is doing. A
    // part that does not exist counts as hidden, so a misspelt name also reads as false.
    bool visible(const char *name) const { return part(name) && part(name)->isVisibleTo(view.get()); }
    // Matches the item's full text and triggers it as a user's pick would. It returns straight
    // after the trigger, so a menu rebuilt by the handler is not walked any further. A missing
    // title fails the test without stopping it.
    void choose(const char *menuButton, const QString &title) const
    {
        for (QAction *action : button(menuButton)->menu()->actions()) {
            if (action->text() == title) {
                action->trigger();
                return;
            }
        }
        ADD_FAILURE() << "no item " << title.toStdString();
    }
    // True once no voices, speech or script are being fetched, false after ten seconds. It is also
    // true at once when nothing has begun yet, so work that starts late needs its own wait first.
    bool idle()
    {
        return waitUntil(
            [this] { return !state->isGenerating() && !state->isLoadingVoices() && !state->isGeneratingScript(); },
            10000);
    }

    // Declaration order matters from here on: the client points at the network manager, the state
    // at the output and the view at the state. Members are destroyed in reverse, so the view goes
    // before the state and the state before the output.
    QNetworkAccessManager network;
    // The token source answers with the same text whatever its flag says, so requests through this
    // client count as signed in.
    api::RemoteAPIClient hosted { peer.baseURL(), &network,
        [](bool) -> QCoro::Task<std::optional<QString>> { co_return QStringLiteral("token"); } };
    platform::FakeAudioOutput output { Clock::system() };
    std::unique_ptr<VoiceoverState> state;
    std::unique_ptr<VoiceoverView> view;
    QStringList saved;
};

// Clears the appearance override when the scope ends, even if a failed ASSERT returns early, so
// later tests do not inherit a forced light or dark look.
struct AppearanceGuard {
    ~AppearanceGuard() { app::KovaTheme::setAppearanceOverride(std::nullopt); }
};

} // namespace

// Only the space character parts words, and runs of spaces add no empty words. So "a\nb" is one
// word, and "a\tb c" is two: "a\tb" and "c".
TEST(UiVoiceoverView, CountsWordsBetweenSpacesOnly)
{
    EXPECT_EQ(VoiceoverView::wordCount(QStringLiteral("a  b")), 2);
    EXPECT_EQ(VoiceoverView::wordCount(QStringLiteral("a\nb")), 1);
    EXPECT_EQ(VoiceoverView::wordCount(QStringLiteral("a\tb c")), 2);
    EXPECT_EQ(VoiceoverView::wordCount(QStringLiteral("   ")), 0);
    EXPECT_EQ(VoiceoverView::wordCount(QString()), 0);

    PanelFixture fx(VoiceProviderKind::kovaHosted);
    auto *editor = fx.part<QPlainTextEdit>("voiceover.script");
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->placeholderText(), QStringLiteral("Write your voiceover script here…"));
    EXPECT_EQ(fx.part<QLabel>("voiceover.wordCount")->text(), QStringLiteral("0 words"));
    EXPECT_FALSE(fx.button("voiceover.teleprompter")->isEnabled());
    EXPECT_TRUE(fx.button("voiceover.writeScript")->isEnabled());
    // Blank text is still text: the state keeps the three spaces and the editor is not empty, yet
    // the count stays at zero and the teleprompter stays off.
    QTest::keyClicks(editor, QStringLiteral("   "));
    EXPECT_EQ(fx.state->script(), QStringLiteral("   "));
    EXPECT_FALSE(editor->document()->isEmpty()); // the placeholder is gone
    EXPECT_EQ(fx.part<QLabel>("voiceover.wordCount")->text(), QStringLiteral("0 words"));
    EXPECT_FALSE(fx.button("voiceover.teleprompter")->isEnabled());
    // Sets the script from the state's side to check the other direction. The count is two because
    // the newline joins "there" and "world" into one word.
    fx.state->setScript(QStringLiteral("Hello  there\nworld"));
    EXPECT_EQ(editor->toPlainText(), QStringLiteral("Hello  there\nworld"));
    EXPECT_EQ(fx.part<QLabel>("voiceover.wordCount")->text(), QStringLiteral("2 words"));
    EXPECT_TRUE(fx.button("voiceover.teleprompter")->isEnabled());
    fx.button("voiceover.teleprompter")->click(); // no receiver: nothing happens
}

// The reason returned by the view must match the tool tip of the disabled button, so the user can
// read why Generate is off.
TEST(UiVoiceoverView, GenerateExplainsWhyItCannotRun)
{
    PanelFixture fx(VoiceProviderKind::kovaHosted, false);
    VoiceoverState &state = *fx.state;
    VoiceChromeButton *generate = fx.button("voiceover.generate");
    ASSERT_TRUE(generate);
    struct Case {
        QString script;
        QString voice;
        bool generating;
        QString reason;
    };
    // The rows also fix which reason wins. The third has neither script nor voice but reports the
    // running generation, so that check comes before both. The last has everything filled in,
    // which leaves the missing account as the only obstacle.
    const QList<Case> cases {
        { " \n ", "EXAVITQu4vr4xnSDxMaL", false, "Write a script first." },
        { "Hello", "", false, "Pick a voice." },
        { "", "", true, "Already generating…" },
        { "Hello", "EXAVITQu4vr4xnSDxMaL", false, "Sign in to use Ombrix Hosted voiceover." },
    };
    for (const Case &c : cases) {
        state.setScript(c.script);
        state.setSelectedVoiceID(c.voice);
        state.setIsGenerating(c.generating);
        EXPECT_EQ(fx.view->generateBlockedReason(), c.reason);
        EXPECT_FALSE(generate->isEnabled());
        EXPECT_EQ(generate->toolTip(), c.reason);
    }
    state.setIsGenerating(false);
    // Switching to a provider that needs no Ombrix account lifts the sign-in demand, though this
    // fixture is still signed out.
    state.setProviderKind(VoiceProviderKind::openai);
    state.setScript(QStringLiteral("Hello"));
    state.setSelectedVoiceID(QStringLiteral("alloy"));
    EXPECT_EQ(fx.view->generateBlockedReason(), std::nullopt);
    EXPECT_TRUE(generate->isEnabled());
    // The tool tip must be emptied as well, or the last reason would linger on an enabled button.
    EXPECT_EQ(generate->toolTip(), QString());
    EXPECT_EQ(generate->objectName(), QStringLiteral("voiceover.generate"));
    EXPECT_FALSE(generate->accessibleName().isEmpty());
}

// Here the view gets the account backend instead of a fixed client, so its hosted client has to
// appear and vanish with the session. The view is built once and must notice both changes by
// itself.
TEST(UiVoiceoverView, TheHostedProviderFollowsTheAccountAndSendsItsWorkspaceAndTheTopic)
{
    test::Stack stack;
    // The one team listed here becomes the current workspace after sign-in, which is where the
    // team_id checked below comes from.
    stack.hosted.route("GET", QStringLiteral("/teams"),
        PeerReply::json(200, QJsonArray { test::HostedAPIPeer::sampleTeam(QStringLiteral("team-9")) }));
    stack.hosted.route("POST", "/ai/script", PeerReply::json(200, QJsonObject { { "script", "The hosted script." } }));
    VoiceProviderRegistry::shared().setKind(VoiceProviderKind::kovaHosted);
    platform::FakeAudioOutput output { Clock::system() };
    VoiceoverState state(&output);
    VoiceoverViewInputs inputs;
    inputs.account = stack.backend.get();
    inputs.scriptTopic = QStringLiteral("Checkout tour");
    VoiceoverView view(state, inputs);
    view.show();
    VoiceChromeButton *generate = view.findChild<VoiceChromeButton *>(QStringLiteral("voiceover.generate"));
    ASSERT_TRUE(generate);
    // Script and voice are filled in first, so that the account is the only thing left to block
    // Generate.
    state.setScript(QStringLiteral("Hello"));
    state.setSelectedVoiceID(QStringLiteral("EXAVITQu4vr4xnSDxMaL"));

    // Nobody signed in: the panel says so rather than failing at the service.
    EXPECT_EQ(view.generateBlockedReason(), QStringLiteral("Sign in to use Ombrix Hosted voiceover."));
    EXPECT_FALSE(generate->isEnabled());
    EXPECT_EQ(view.hostedClient(), nullptr);
    // Write Script stays clickable while signed out. The click sets an error on the state and must
    // not reach the service.
    view.findChild<VoiceChromeButton *>(QStringLiteral("voiceover.writeScript"))->click();
    EXPECT_EQ(state.errorMessage(), QStringLiteral("Sign in to use Ombrix Hosted script generation."));
    EXPECT_EQ(stack.hosted.requestCount("POST", QStringLiteral("/ai/script")), 0);

    // Signed in: Generate is on, and the requests carry the workspace and the take's topic.
    stack.peer.addUser(QStringLiteral("ada@example.com"), QStringLiteral("secret1"));
    ombrix::waitFor(stack.backend->signIn(QStringLiteral("ada@example.com"), QStringLiteral("secret1")));
    // Sign-in can finish before the team list has arrived. Asking for a script earlier could send
    // a request without the workspace.
    ASSERT_TRUE(waitUntil([&] { return stack.backend->team().currentTeamID() == QStringLiteral("team-9"); }, 10000));
    EXPECT_EQ(view.generateBlockedReason(), std::nullopt);
    EXPECT_TRUE(generate->isEnabled());
    view.findChild<VoiceChromeButton *>(QStringLiteral("voiceover.writeScript"))->click();
    ASSERT_TRUE(waitUntil([&] { return !state.isGeneratingScript(); }, 10000));
    ASSERT_EQ(stack.hosted.requestCount("POST", QStringLiteral("/ai/script")), 1);
    // Reads the body the peer really received, so the workspace and topic are checked as sent and
    // not as held by the view.
    const QJsonObject sent
        = QJsonDocument::fromJson(stack.hosted.requests("POST", QStringLiteral("/ai/script")).first().body).object();
    EXPECT_EQ(sent.value(QStringLiteral("team_id")).toString(), QStringLiteral("team-9"));
    EXPECT_EQ(sent.value(QStringLiteral("topic")).toString(), QStringLiteral("Checkout tour"));

    // Signed out again: off again.
    ombrix::waitFor(stack.backend->signOut());
    EXPECT_EQ(view.generateBlockedReason(), QStringLiteral("Sign in to use Ombrix Hosted voiceover."));
    EXPECT_FALSE(generate->isEnabled());
}

// One panel is walked through four providers in turn, so a section left over from the previous
// provider would show up as a failure.
TEST(UiVoiceoverView, ShowsTheSectionsOfEachProvider)
{
    PanelFixture fx(VoiceProviderKind::kovaHosted);
    ASSERT_TRUE(fx.idle());
    EXPECT_FALSE(fx.visible("voiceover.endpointSection"));
    EXPECT_FALSE(fx.visible("voiceover.apiKeySection"));
    EXPECT_EQ(fx.button("voiceover.voice")->title(), QStringLiteral("Sarah"));

    // The refusal must be in place before the provider is picked, because picking it loads the
    // voices. With no list to show, the voice menu is empty and its button falls back to the
    // prompt.
    fx.peer.route("GET", "/v1/voices", PeerReply::json(401, QJsonObject { { "detail", "bad key" } }));
    fx.choose("voiceover.provider", QStringLiteral("ElevenLabs"));
    ASSERT_TRUE(fx.idle());
    EXPECT_FALSE(fx.visible("voiceover.endpointSection"));
    EXPECT_TRUE(fx.visible("voiceover.apiKeySection"));
    EXPECT_EQ(fx.button("voiceover.voice")->title(), QStringLiteral("Select Voice"));
    EXPECT_TRUE(fx.button("voiceover.voice")->menu()->actions().isEmpty());

    fx.choose("voiceover.provider", QStringLiteral("OpenAI"));
    ASSERT_TRUE(fx.idle());
    EXPECT_FALSE(fx.visible("voiceover.apiKeySection")); // its built-in voices need no key
    EXPECT_EQ(fx.button("voiceover.voice")->menu()->actions().size(), 8);
    EXPECT_EQ(fx.button("voiceover.model")->title(), QStringLiteral("TTS-1 HD"));
    // This model is not one of OpenAI's. The button then shows the raw id instead of a blank or a
    // wrong name.
    fx.state->setSelectedModelID(QStringLiteral("eleven_multilingual_v2"));
    EXPECT_EQ(fx.button("voiceover.model")->title(), QStringLiteral("eleven_multilingual_v2"));

    fx.choose("voiceover.provider", QStringLiteral("Custom"));
    ASSERT_TRUE(fx.idle());
    EXPECT_TRUE(fx.visible("voiceover.endpointSection"));
    EXPECT_TRUE(fx.visible("voiceover.apiKeySection"));
    EXPECT_EQ(fx.button("voiceover.model")->title(), QStringLiteral("Default"));
    EXPECT_EQ(fx.part<QLineEdit>("voiceover.apiKey")->placeholderText(),
        QStringLiteral("Bearer token for your custom endpoint"));
    EXPECT_EQ(fx.part<QLineEdit>("voiceover.apiKey")->echoMode(), QLineEdit::Password);
    // Puts the cursor at the end without selecting, so the typed "/x" is added to the stored
    // address instead of replacing it.
    fx.part<QLineEdit>("voiceover.endpoint")->end(false);
    QTest::keyClicks(fx.part<QLineEdit>("voiceover.endpoint"), QStringLiteral("/x"));
    // The endpoint has no save button in this flow: typing alone must update the stored setting.
    EXPECT_EQ(UserDefaults::standard().string(QStringLiteral("kovaVoiceProviderCustomEndpoint")),
        fx.peer.url(QStringLiteral("/speak")).toString() + QStringLiteral("/x"));
}

// Follows a key from the field to the keyring and on to the request header, then checks that the
// panel no longer asks for it.
TEST(UiVoiceoverView, SavingAKeyStoresItEmptiesTheFieldAndReloadsTheVoices)
{
    PanelFixture fx(VoiceProviderKind::cartesia);
    ASSERT_TRUE(fx.idle());
    EXPECT_EQ(fx.peer.requestCount(), 0); // no key yet: nothing sent
    // Set up before the key is saved, since saving it triggers the reload that reads this list.
    fx.peer.route(
        "GET", "/voices", PeerReply::json(200, QJsonArray { QJsonObject { { "id", "c1" }, { "name", "Calm" } } }));
    auto *key = fx.part<QLineEdit>("voiceover.apiKey");
    // The blanks around the key are meant to be dropped: "  sk_car_123  " is stored and sent as
    // "sk_car_123".
    QTest::keyClicks(key, QStringLiteral("  sk_car_123  "));
    fx.button("voiceover.saveKey")->click();
    // Checked without waiting: the field is emptied by the click itself, not when the save
    // finishes.
    EXPECT_TRUE(key->text().isEmpty());
    // Storing the key is asynchronous, so the state may still look idle right after the click.
    // Waiting for the request first makes sure the reload has begun.
    ASSERT_TRUE(fx.peer.waitForRequests(1));
    ASSERT_TRUE(fx.idle());
    EXPECT_EQ(fx.storedKey(keyAccount::kCartesia), QStringLiteral("sk_car_123"));
    EXPECT_EQ(fx.peer.lastRequest().header("X-API-Key"), "sk_car_123");
    // The single voice in the reply is now selected, and the button shows its name, not its id
    // "c1".
    EXPECT_EQ(fx.button("voiceover.voice")->title(), QStringLiteral("Calm"));
    EXPECT_FALSE(fx.visible("voiceover.apiKeySection"));

    // The same provider chosen again reloads.
    fx.choose("voiceover.provider", QStringLiteral("Cartesia"));
    ASSERT_TRUE(fx.peer.waitForRequests(2));
}

// A generated script must not cost users their own text: the replacement has to be undoable in the
// editor, and the undo has to reach the state too.
TEST(UiVoiceoverView, WriteScriptReplacesTheTextThroughTheEditorsUndo)
{
    PanelFixture fx(VoiceProviderKind::kovaHosted);
    fx.peer.route("POST", "/ai/script",
        PeerReply::json(
            200, QJsonObject { { "script", "The hosted script." }, { "provider", "openai" }, { "model_id", "m" } }));
    auto *editor = fx.part<QPlainTextEdit>("voiceover.script");
    editor->setFocus();
    // Typed as key events so that the words enter the editor's undo history as a user's would.
    QTest::keyClicks(editor, QStringLiteral("My own words"));
    fx.button("voiceover.writeScript")->click();
    // The title and the disabled button are checked before the event loop runs again, so the busy
    // state has to be set within the click. This also guards against a second request.
    EXPECT_EQ(fx.button("voiceover.writeScript")->title(), QStringLiteral("Writing..."));
    EXPECT_FALSE(fx.button("voiceover.writeScript")->isEnabled());
    ASSERT_TRUE(fx.idle());
    EXPECT_EQ(editor->toPlainText(), QStringLiteral("The hosted script."));
    // A single undo must bring back the whole earlier text. Replacing it with setPlainText would
    // clear the editor's history and leave nothing to undo.
    QTest::keyClick(editor, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(editor->toPlainText(), QStringLiteral("My own words"));
    EXPECT_EQ(fx.state->script(), QStringLiteral("My own words"));
}

// Runs one take from request to playback: generate, show the preview, hand over the file, play and
// stop.
TEST(UiVoiceoverView, PreviewShowsTheDurationAndSaveAudioHandsOverTheFile)
{
    // The length is chosen to show the rounding: 12.34 seconds must be displayed as "12.3s".
    const QByteArray mp3 = test::toneMP3(12.34);
    ASSERT_FALSE(mp3.isEmpty());
    PanelFixture fx(VoiceProviderKind::openai);
    EXPECT_FALSE(fx.visible("voiceover.preview"));
    EXPECT_FALSE(fx.visible("voiceover.saveAudio"));
    fx.peer.route("POST", "/v1/audio/speech", PeerReply::text(200, mp3, "audio/mpeg"));
    // The key has to be stored before Generate is clicked, since the speech request is made with
    // it.
    fx.storeKey(keyAccount::kOpenAI, QStringLiteral("sk-1"));
    ASSERT_TRUE(fx.idle());
    fx.state->setScript(QStringLiteral("Hello"));
    fx.button("voiceover.generate")->click();
    EXPECT_EQ(fx.button("voiceover.generate")->title(), QStringLiteral("Generating…"));
    ASSERT_TRUE(fx.idle());
    EXPECT_TRUE(fx.visible("voiceover.preview"));
    // The duration can appear after generation has ended, and idle() does not cover it, so it is
    // waited for separately.
    ASSERT_TRUE(waitUntil([&] { return fx.visible("voiceover.duration"); }));
    EXPECT_EQ(fx.part<QLabel>("voiceover.duration")->text(), QStringLiteral("12.3s"));
    ASSERT_TRUE(fx.visible("voiceover.saveAudio"));
    fx.button("voiceover.saveAudio")->click();
    // Expects exactly one entry, equal to the state's own audio path.
    EXPECT_EQ(fx.saved, QStringList { *fx.state->audioURL() });

    fx.button("voiceover.play")->click();
    // Starting playback may take a moment and is waited for. Stopping is checked at once: the
    // second click must end playback and put the bars back to phase zero before it returns.
    ASSERT_TRUE(waitUntil([&] { return fx.state->isPlaying(); }));
    EXPECT_TRUE(fx.part<WaveformBars>("voiceover.bars")->isAnimating());
    fx.button("voiceover.play")->click();
    EXPECT_FALSE(fx.state->isPlaying());
    EXPECT_EQ(fx.part<WaveformBars>("voiceover.bars")->phase(), 0.0);
}

TEST(UiWaveformBars, StillBarsAre3HighAndMovingOnesAtMost17)
{
    const QList<double> heights = WaveformBars::kStandardHeights;
    double tallest = 0;
    // Tries each of the eight bars, since their heights differ by index.
    for (int i = 0; i < 8; ++i) {
        // The phase here is an arbitrary nonzero one: a still bar must ignore it and stay at the
        // minimum.
        EXPECT_EQ(WaveformBars::barHeight(i, 1.234, heights, false), 3.0);
        // Runs just past 2π, about 6.283, in steps of 0.01, so a full turn is sampled finely
        // enough to come close to the peak.
        for (double phase = 0; phase < 6.3; phase += 0.01) {
            const double h = WaveformBars::barHeight(i, phase, heights, true);
            EXPECT_GE(h, 3.0);
            tallest = std::max(tallest, h);
        }
    }
    EXPECT_LE(tallest, 17.0);
    // Together with the line above this pins the peak between 16.9 and 17. An upper limit alone
    // would also pass for bars that hardly move.
    EXPECT_GT(tallest, 16.9);

    WaveformBars bars;
    // The height of 18 leaves room for the tallest bar of 17.
    EXPECT_EQ(bars.sizeHint(), QSize(34, 18));
    bars.setAnimating(true); // hidden: nothing runs
    EXPECT_FALSE(bars.isMoving());
    // The request made while hidden is remembered: showing the widget starts the motion without
    // another call.
    bars.show();
    EXPECT_TRUE(bars.isMoving());
    // The phase drops to zero at once, but the bars may still be moving as they settle, so the end
    // of the motion is waited for before the heights are compared.
    bars.setAnimating(false);
    EXPECT_EQ(bars.phase(), 0.0);
    EXPECT_TRUE(waitUntil([&] { return !bars.isMoving(); }, 2000));
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(bars.currentBarHeight(i), 3.0);
}

// Saves pictures of the panel in light and dark for viewing by eye. The error line's height is the
// one thing it checks about the layout.
TEST(UiVoiceoverView, Screenshots)
{
    AppearanceGuard guard;
    const QByteArray mp3 = test::toneMP3(12.34);
    for (const app::Appearance appearance : { app::Appearance::Light, app::Appearance::Dark }) {
        // Set before the panels are built, so their widgets are created under the wanted
        // appearance.
        app::KovaTheme::setAppearanceOverride(appearance);
        const QString suffix = appearance == app::Appearance::Dark ? QStringLiteral("-dark") : QStringLiteral("-light");
        {
            // Each panel lives in its own block, so it is torn down before the next fixture
            // rewrites the shared provider settings.
            PanelFixture fx(VoiceProviderKind::kovaHosted);
            ASSERT_TRUE(fx.idle());
            fx.state->setScript(QStringLiteral("Open the dashboard and pick the project you want to share. "
                                               "Then press Export and choose a size."));
            // The short wait lets the event loop carry out pending layout and painting before the
            // picture is taken.
            QTest::qWait(20);
            test::saveScreenshot(fx.view.get(), QStringLiteral("voiceover-hosted") + suffix);
            // The flag is set by hand, so the busy look can be captured without a request running.
            fx.state->setIsGenerating(true);
            QTest::qWait(20);
            test::saveScreenshot(fx.view.get(), QStringLiteral("voiceover-generating") + suffix);
            fx.state->setIsGenerating(false);
            // The finished take is also put in by hand, and nothing is written to the path given
            // below. The picture waits for the duration so that its label is shown.
            fx.state->setAudioData(mp3);
            fx.state->setAudioURL(QStringLiteral("/tmp/voice.mp3"));
            waitUntil([&] { return fx.state->audioDuration().has_value(); });
            QTest::qWait(20);
            test::saveScreenshot(fx.view.get(), QStringLiteral("voiceover-preview") + suffix);
            // A long service reply with raw JSON in it, to see how the panel copes with an error
            // far wider than itself.
            fx.state->setErrorMessage(
                QStringLiteral("ElevenLabs: {\"detail\":{\"status\":\"quota_exceeded\",\"message\":"
                               "\"This request exceeds your quota. You have 12 credits remaining, "
                               "while 340 credits are required for this request.\"}}"));
            QTest::qWait(20);
            test::saveScreenshot(fx.view.get(), QStringLiteral("voiceover-error") + suffix);
            // The message must not wrap and push the panel's other rows away, hence the limit on
            // its height.
            EXPECT_LE(fx.part("voiceover.error")->height(), 24);
        }
        {
            PanelFixture fx(VoiceProviderKind::elevenLabs);
            ASSERT_TRUE(fx.idle());
            // Removes any error left by loading voices, so the picture shows the plain state of a
            // missing key.
            fx.state->setErrorMessage(std::nullopt);
            QTest::qWait(20);
            test::saveScreenshot(fx.view.get(), QStringLiteral("voiceover-elevenlabs-nokey") + suffix);
        }
        {
            PanelFixture fx(VoiceProviderKind::custom);
            ASSERT_TRUE(fx.idle());
            QTest::qWait(20);
            test::saveScreenshot(fx.view.get(), QStringLiteral("voiceover-custom") + suffix);
        }
    }
}
