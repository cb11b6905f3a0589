// Hosted voiceovers as the app's voiceover panel meets them at a real ombrix-server:
// the service's own voices, the length fitted to the take, the MP3 the editor puts on
// the timeline, the bound on the text, and a speech service set up by the
// administrator in their place.
#include "api/RemoteAPIClient.h"
#include "editor/screen/EditorVoiceover.h"
#include "editor/state/EditorState.h"
#include "editorscreen/ScreenFixture.h"
#include "media/AudioReader.h"
#include "media/Mp3Encoding.h"
#include "platform/fake/FakeAudioOutput.h"
#include "voice/providers/VoiceProviderRegistry.h"
#include "voice/VoiceoverState.h"
#include "voice/VoiceTestSupport.h"

#include "HostedAPIPeer.h"
#include "OmbrixServerProcess.h"
#include "ServiceAccount.h"

#include <QFile>
#include <QJsonDocument>
#include <QNetworkAccessManager>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace ombrix;
using namespace ombrix::voice;
using test::OmbrixServerProcess;
using test::PeerReply;
using test::waitUntil;

namespace {

constexpr auto kSarah = "EXAVITQu4vr4xnSDxMaL";
constexpr auto kRachel = "21m00Tcm4TlvDq8ikWAM";
// About ten seconds of speech at a normal pace.
const QString kScript = QStringLiteral(
    "Open the settings window and switch the theme to dark. Then record a short take of the editor, trim its start, "
    "and share the link with your team.");

// A hosted-kind voiceover state against one real service.
struct HostedVoices {
    explicit HostedVoices(OmbrixServerProcess::Options options = {})
        : server(std::move(options))
    {
        VoiceProviderRegistry::shared().setKind(VoiceProviderKind::kovaHosted);
        started = server.start();
        if (started)
            account = std::make_unique<test::ServiceAccount>(server, network);
    }
    bool ready() const { return started && account && account->signedIn(); }

    // Generates `text` with `voice` on `state`; the audio, or nothing with the error shown.
    std::optional<QByteArray> generate(
        VoiceoverState &state, const QString &voice, const QString &text, std::optional<double> seconds = std::nullopt)
    {
        state.loadVoices(false);
        state.setSelectedVoiceID(voice);
        state.setScript(text);
        HostedTakeIdentity take;
        take.durationSeconds = seconds;
        state.generate(&account->api(), take);
        EXPECT_TRUE(waitUntil([&] { return !state.isGenerating(); }, 60000));
        if (state.errorMessage())
            return std::nullopt;
        return state.audioData();
    }

    test::TempHome home;
    OmbrixServerProcess server;
    bool started = false;
    QNetworkAccessManager network;
    std::unique_ptr<test::ServiceAccount> account;
    platform::FakeAudioOutput output { Clock::system() };
};

// The samples of an MP3, decoded by FFmpeg (mono, 16 kHz, float).
std::vector<float> decoded(const QByteArray &mp3)
{
    media::AudioReader reader(mp3, media::AudioFormat { 16000, 1, media::SampleFormat::Float }, QStringLiteral("mp3"));
    return reader.readAllFloat();
}

// The median pitch of the voiced parts of 16 kHz speech, in Hz: the strongest
// repetition between 2.5 and 10 ms in each loud 40 ms window.
double medianPitch(const std::vector<float> &samples)
{
    constexpr int kRate = 16000, kWindow = kRate / 25, kShortest = kRate / 400, kLongest = kRate / 100;
    std::vector<double> pitches;
    for (std::size_t start = 0; start + kWindow < samples.size(); start += kWindow / 2) {
        const float *s = samples.data() + start;
        double energy = 0;
        for (int i = 0; i < kWindow; ++i)
            energy += double(s[i]) * s[i];
        if (std::sqrt(energy / kWindow) < 0.03)
            continue;
        int bestLag = 0;
        double best = 0;
        for (int lag = kShortest; lag <= kLongest; ++lag) {
            double sum = 0;
            for (int i = 0; i + lag < kWindow; ++i)
                sum += double(s[i]) * s[i + lag];
            if (sum > best) {
                best = sum;
                bestLag = lag;
            }
        }
        if (bestLag > 0 && best > 0.5 * energy)
            pitches.push_back(double(kRate) / bestLag);
    }
    if (pitches.empty())
        return 0;
    std::nth_element(pitches.begin(), pitches.begin() + pitches.size() / 2, pitches.end());
    return pitches[pitches.size() / 2];
}

double rms(const std::vector<float> &samples)
{
    double sum = 0;
    for (const float s : samples)
        sum += double(s) * s;
    return samples.empty() ? 0 : std::sqrt(sum / double(samples.size()));
}

} // namespace

TEST(MediaHostedVoiceover, ATenSecondScriptComesBackAsMp3OfThatLengthAndLandsOnTheTimeline)
{
    HostedVoices hosted;
    ASSERT_TRUE(hosted.ready()) << hosted.server.failure().toStdString();
    editor::test::ScreenFixture take;
    take.setDuration(QStringLiteral("screen.mp4"), 10);
    auto screen = take.makeScreen();
    screen->state().setDuration(10);
    screen->state().setTrimEnd(10);
    editor::EditorVoiceover voiceover(*screen);
    VoiceoverState &state = voiceover.voiceover();

    const std::optional<QByteArray> audio = hosted.generate(state, QString::fromLatin1(kSarah), kScript, 10.0);
    ASSERT_TRUE(audio) << state.errorMessage().value_or(QString()).toStdString();
    const std::optional<double> length = media::mp3Duration(*audio);
    ASSERT_TRUE(length) << "not MP3";
    EXPECT_NEAR(*length, 10.0, 0.5);
    const std::vector<float> samples = decoded(*audio);
    EXPECT_NEAR(double(samples.size()) / 16000, *length, 0.1);
    EXPECT_GT(rms(samples), 0.01); // speech, not silence
    ASSERT_TRUE(state.audioURL());
    EXPECT_TRUE(state.audioURL()->endsWith(QStringLiteral(".mp3")));

    // Save Audio: the file into the take's folder and one "AI Voiceover" clip of its length.
    ASSERT_TRUE(waitUntil([&] { return state.audioDuration().has_value(); }, 10000));
    voiceover.saveGeneratedVoiceover(*state.audioURL());
    ASSERT_TRUE(waitUntil([&] { return !take.toasts.toasts().isEmpty(); }, 10000));
    EXPECT_EQ(take.toastTitles().last(), QStringLiteral("Voiceover saved"));
    QList<model::AudioClip> clips;
    for (const model::AudioClip &clip : screen->state().voiceClips()) {
        if (clip.label == QStringLiteral("AI Voiceover"))
            clips.append(clip);
    }
    ASSERT_EQ(clips.size(), 1);
    EXPECT_NEAR(clips[0].duration, *length, 0.15);
    EXPECT_EQ(clips[0].script, kScript);
    EXPECT_TRUE(clips[0].url.toLocalFile().startsWith(take.folder));
    QFile saved(clips[0].url.toLocalFile());
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), *audio);
}

TEST(MediaHostedVoiceover, TheRateFollowsTheTakesLength)
{
    HostedVoices hosted;
    ASSERT_TRUE(hosted.ready()) << hosted.server.failure().toStdString();
    VoiceoverState state(&hosted.output);
    for (const double seconds : { 6.5, 12.0 }) {
        const std::optional<QByteArray> audio = hosted.generate(state, QString::fromLatin1(kSarah), kScript, seconds);
        ASSERT_TRUE(audio) << state.errorMessage().value_or(QString()).toStdString();
        const std::optional<double> length = media::mp3Duration(*audio);
        ASSERT_TRUE(length);
        EXPECT_NEAR(*length, seconds, seconds * 0.06) << seconds;
    }
    // A script far too short for its take is said slowly, never dragged out to fill it.
    const std::optional<QByteArray> short_
        = hosted.generate(state, QString::fromLatin1(kSarah), QStringLiteral("Open the settings."), 60.0);
    ASSERT_TRUE(short_) << state.errorMessage().value_or(QString()).toStdString();
    EXPECT_LT(media::mp3Duration(*short_).value_or(60), 5.0);
}

TEST(MediaHostedVoiceover, TheTwoVoicesSoundApartAndAnyOtherIdIsTheDefault)
{
    HostedVoices hosted;
    ASSERT_TRUE(hosted.ready()) << hosted.server.failure().toStdString();
    const auto speak = [&](const char *voice) {
        api::HostedAIVoiceoverRequest request;
        request.voiceId = QString::fromLatin1(voice);
        request.text = kScript;
        request.length = QStringLiteral("default");
        request.audience = QStringLiteral("technical");
        request.style = QStringLiteral("default");
        return ombrix::waitFor(hosted.account->api().generateAIVoiceover(request));
    };
    const api::HostedAIVoiceoverResponse sarah = speak(kSarah);
    const api::HostedAIVoiceoverResponse rachel = speak(kRachel);
    const api::HostedAIVoiceoverResponse other = speak("someone-else");
    EXPECT_EQ(sarah.contentType, QStringLiteral("audio/mpeg"));
    EXPECT_EQ(sarah.voiceId, QString::fromLatin1(kSarah));
    EXPECT_EQ(rachel.voiceId, QString::fromLatin1(kRachel));
    EXPECT_EQ(other.voiceId, QString::fromLatin1(kSarah));
    EXPECT_TRUE(sarah.modelId.startsWith(QStringLiteral("espeak-ng"))) << sarah.modelId.toStdString();
    // Strict, padded base64 of MP3, as the app decodes it. espeak-ng varies each take a
    // little, so a voice is told by its pitch: Rachel's is lower, the default's Sarah's.
    const double sarahPitch = medianPitch(decoded(decodeHostedAudio(sarah.audioBase64)));
    const double rachelPitch = medianPitch(decoded(decodeHostedAudio(rachel.audioBase64)));
    const double otherPitch = medianPitch(decoded(decodeHostedAudio(other.audioBase64)));
    EXPECT_LT(rachelPitch, sarahPitch * 0.85) << sarahPitch << " " << rachelPitch;
    EXPECT_NEAR(otherPitch, sarahPitch, sarahPitch * 0.05) << sarahPitch << " " << otherPitch;
}

TEST(MediaHostedVoiceover, TextOverTheBoundIsRefusedAndBlankTextHasNothingToSpeak)
{
    HostedVoices hosted;
    ASSERT_TRUE(hosted.ready()) << hosted.server.failure().toStdString();
    VoiceoverState state(&hosted.output);
    EXPECT_FALSE(hosted.generate(state, QString::fromLatin1(kSarah), QString(10001, QLatin1Char('a'))));
    EXPECT_EQ(state.errorMessage(),
        QStringLiteral("API error (413): The voiceover text is too long: the limit is 10,000 characters."));
    EXPECT_FALSE(state.audioData());

    // The panel never sends a blank script; the service answers one all the same.
    api::HostedAIVoiceoverRequest request;
    request.voiceId = QString::fromLatin1(kSarah);
    request.text = QStringLiteral(" \n ");
    request.length = request.audience = request.style = QStringLiteral("default");
    try {
        ombrix::waitFor(hosted.account->api().generateAIVoiceover(request));
        ADD_FAILURE() << "a blank text was spoken";
    } catch (const api::RemoteAPIError &error) {
        EXPECT_EQ(error.status(), 400);
        EXPECT_EQ(error.detail(), QStringLiteral("There is no text to speak."));
    }
}

TEST(MediaHostedVoiceover, ASpeechServiceSetUpByTheAdministratorSpeaksInstead)
{
    test::HostedAPIPeer speech;
    const QByteArray tone = test::toneMP3(1.5);
    ASSERT_FALSE(tone.isEmpty());
    speech.route("POST", QStringLiteral("/v1/text-to-speech/*"), PeerReply::text(200, tone, "audio/mpeg"));
    OmbrixServerProcess::Options options;
    options.configText = QStringLiteral("speech-endpoint = %1\nspeech-key = speech-key-1\n")
                             .arg(speech.url(QStringLiteral("/v1/")).toString());
    HostedVoices hosted(options);
    ASSERT_TRUE(hosted.ready()) << hosted.server.failure().toStdString();
    VoiceoverState state(&hosted.output);
    state.setSelectedModelID(QStringLiteral("eleven_flash_v2_5"));

    const std::optional<QByteArray> audio = hosted.generate(state, QString::fromLatin1(kRachel), kScript);
    ASSERT_TRUE(audio) << state.errorMessage().value_or(QString()).toStdString();
    EXPECT_EQ(*audio, tone);
    ASSERT_EQ(speech.requestCount(), 1);
    const test::PeerRequest asked = speech.lastRequest();
    EXPECT_EQ(asked.path, QByteArray("/v1/text-to-speech/") + kRachel);
    EXPECT_EQ(asked.header("xi-api-key"), QByteArray("speech-key-1"));
    EXPECT_EQ(asked.header("Accept"), QByteArray("audio/mpeg"));
    EXPECT_EQ(asked.jsonObject().value(QStringLiteral("text")).toString(), kScript);
    EXPECT_EQ(asked.jsonObject().value(QStringLiteral("model_id")).toString(), QStringLiteral("eleven_flash_v2_5"));
    EXPECT_FALSE(hosted.server.log().contains(QStringLiteral("speech-key-1")));

    // What it answers must be MP3, since that is all the app plays; its refusals are
    // the service's own sentences.
    const struct {
        PeerReply reply;
        QString shown;
    } faults[] = {
        { PeerReply::text(200, "RIFF....WAVEfmt ", "audio/mpeg"),
            QStringLiteral("API error (502): The speech service did not answer with MP3 audio.") },
        { PeerReply::detail(401, QStringLiteral("bad key")),
            QStringLiteral("API error (502): The speech service refused this service's key; the administrator should "
                           "check it.") },
        { PeerReply::detail(500, QStringLiteral("down")),
            QStringLiteral("API error (502): The speech service could not make the voiceover (status 500); try "
                           "again.") },
    };
    for (const auto &fault : faults) {
        speech.route("POST", QStringLiteral("/v1/text-to-speech/*"), fault.reply);
        EXPECT_FALSE(hosted.generate(state, QString::fromLatin1(kRachel), kScript));
        EXPECT_EQ(state.errorMessage(), fault.shown);
    }
}
