/*
 * Lets a test run whole takes and see what the engine asked of its surroundings. A test sets the
 * answers in the members, starts a take, and reads the counts, paths, toasts and states that were
 * gathered. The recorder is built on first use from environment(), so the choice of camera source
 * and the script pointers must be settled before that; values read through the captured fixture
 * may still change during a take. The engine owns the scripted recorders, but each shares its
 * script with the fixture. Gates hold a coroutine at a chosen point, and a null gate lets it pass.
 */
#pragma once

// A capture engine wired to fakes: a fake screen (solid frames with a counter), a fake
// sound server, a fake pointer, scripted side recorders, a virtual clock and an
// injected free-space probe, with a real library in a temporary home and the real
// screen writer.

#include "EngineTestSupport.h"
#include "TempHome.h"

#include "app/RecordingAnalyticsSink.h"
#include "capture/ScreenRecorder.h"
#include "foundation/AppEvents.h"
#include "foundation/Async.h"
#include "foundation/Clock.h"
#include "foundation/UserDefaults.h"
#include "library/RecordingLibrary.h"
#include "platform/fake/FakeAudioCapture.h"
#include "platform/fake/FakePointerSampler.h"
#include "platform/fake/FakeScreenCapture.h"
#include "platform/fake/FakeVideoDevices.h"
#include "platform/fake/FakeWindowActivation.h"
#include "services/ToastCenter.h"

#include <QFile>
#include <QFuture>
#include <QPromise>
#include <QSet>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace ombrix::test {

// A point where a scripted operation waits until the test lets it go on.
struct Gate {
    // The promise is started at once, so its future counts as running until open() finishes it.
    Gate() { promise.start(); }
    void open()
    {
        // Opening twice does nothing the second time. A gate opened before anyone arrives stays
        // open, since its future is then already finished.
        if (!opened) {
            opened = true;
            promise.finish();
        }
    }
    QFuture<void> future() { return promise.future(); }
    // Set by passGate() just before it waits, so a test can tell that the operation has got this
    // far.
    bool reached = false;
    bool opened = false;
    QPromise<void> promise;
};

// The gate is taken by value: the suspended coroutine then holds a share of it and keeps the
// promise alive even if the test lets go of its own. Without a gate the task ends without
// suspending.
inline QCoro::Task<void> passGate(std::shared_ptr<Gate> gate)
{
    if (!gate)
        co_return;
    gate->reached = true;
    QFuture<void> waiting = gate->future();
    co_await waiting;
}

// The answer is copied when the request is made. Changing m_cameraGranted or m_microphoneGranted
// while the request waits at its gate therefore does not change what it returns.
inline QCoro::Task<bool> gatedAnswer(std::shared_ptr<Gate> gate, bool answer)
{
    auto awaited = passGate(gate);
    co_await std::move(awaited);
    co_return answer;
}

// What the scripted face camera does, and what was asked of it.
struct WebcamScript {
    std::shared_ptr<Gate> startGate;
    std::shared_ptr<Gate> stopGate; // a stop that waits here (never opened: it hangs)
    // A stop whose camera has stopped joins parts here; the file is written after it.
    std::shared_ptr<Gate> joinGate;
    // True from the moment a stop reaches joinGate until its file has been written; partsJoined()
    // waits only during that stretch.
    bool joining = false;
    // Made and opened by ScriptedWebcam::stop() itself. A test opens joinGate, and this one
    // follows once the file is there.
    std::shared_ptr<Gate> joined;
    // Thrown after startGate has been passed. The camera then never counts as running, so a later
    // stop writes no file.
    std::optional<QString> startError;
    bool probeTimedOut = false;
    qint64 fileBytes = 4096;
    int starts = 0;
    int stops = 0;
    bool lastIncludeAudio = false;
    std::optional<capture::CaptureDevice> lastCamera;
    std::optional<capture::CaptureDevice> lastMicrophone;
    QString lastPath;
    bool running = false;
};

// All state lives in the shared script, so the test can still read what happened after the engine
// has destroyed the recorder.
class ScriptedWebcam final : public capture::WebcamRecording {
public:
    explicit ScriptedWebcam(std::shared_ptr<WebcamScript> script)
        : m_script(std::move(script))
    {
    }
    QCoro::Task<void> start(capture::CaptureDevice camera, QString outputPath, bool includeAudio,
        std::optional<capture::CaptureDevice> microphone) override
    {
        // The coroutine works on its own share of the script and not through the object, so it can
        // still finish if the recorder is destroyed while it waits at the gate. stop() and
        // partsJoined() do the same.
        auto script = m_script;
        // The request is noted before the gate, so a test can inspect it while the start is still
        // held there.
        ++script->starts;
        script->lastCamera = camera;
        script->lastIncludeAudio = includeAudio;
        script->lastMicrophone = microphone;
        script->lastPath = outputPath;
        auto awaited = passGate(script->startGate);
        co_await std::move(awaited);
        if (script->startError)
            throw Error(*script->startError);
        script->running = true;
    }
    QCoro::Task<void> stop() override
    {
        auto script = m_script;
        ++script->stops;
        auto awaited = passGate(script->stopGate);
        co_await std::move(awaited);
        // Reading and clearing the flag in one step lets a single stop see true. A second stop, or
        // one after a failed start, finds false and leaves the file alone.
        const bool wasRunning = std::exchange(script->running, false);
        if (script->joinGate) {
            // Both fields are set before the wait, so a partsJoined() called while this stop is
            // held finds a gate to wait for.
            script->joining = true;
            script->joined = std::make_shared<Gate>();
            auto joining = passGate(script->joinGate);
            co_await std::move(joining);
        }
        // The file holds filler bytes of the scripted size and no video. It is closed at the end
        // of this block, so it is complete on return from the wait in partsJoined().
        if (wasRunning) {
            QFile file(script->lastPath);
            if (file.open(QIODevice::WriteOnly))
                file.write(QByteArray(int(script->fileBytes), 'w'));
        }
        // Clearing the flag before opening the gate makes later calls of partsJoined() return at
        // once.
        if (std::exchange(script->joining, false))
            script->joined->open();
    }
    // Returns at once when no stop is joining, which includes the case without a joinGate.
    // Otherwise it ends when that stop has dealt with its file.
    QCoro::Task<void> partsJoined() override
    {
        auto script = m_script;
        if (!script->joining)
            co_return;
        QFuture<void> joined = script->joined->future();
        co_await joined;
    }
    bool isRunning() const override { return m_script->running; }
    std::optional<QString> lastError() const override { return std::nullopt; }
    bool firstFrameProbeTimedOut() const override { return m_script->probeTimedOut; }

private:
    std::shared_ptr<WebcamScript> m_script;
};

// The microphone's start and stop are plain functions that return when they are done, so this
// script has no gates.
struct MicrophoneScript {
    std::optional<QString> startError;
    qint64 fileBytes = 4096;
    int starts = 0;
    int stops = 0;
    QString lastPath;
    std::optional<capture::CaptureDevice> lastMicrophone;
    bool recording = false;
};

class ScriptedMicrophone final : public capture::MicrophoneRecording {
public:
    explicit ScriptedMicrophone(std::shared_ptr<MicrophoneScript> script)
        : m_script(std::move(script))
    {
    }
    // The attempt and its arguments are recorded even when the scripted error is thrown. In that
    // case recording stays false.
    void start(QString outputPath, std::optional<capture::CaptureDevice> microphone) override
    {
        ++m_script->starts;
        m_script->lastPath = outputPath;
        m_script->lastMicrophone = microphone;
        if (m_script->startError)
            throw Error(*m_script->startError);
        m_script->recording = true;
    }
    // Each call is counted, but the file is written only if a start succeeded before it and no
    // other stop came in between.
    void stop() override
    {
        ++m_script->stops;
        if (m_script->recording) {
            QFile file(m_script->lastPath);
            if (file.open(QIODevice::WriteOnly))
                file.write(QByteArray(int(m_script->fileBytes), 'm'));
        }
        m_script->recording = false;
    }
    bool isRecording() const override { return m_script->recording; }
    std::optional<QString> lastError() const override { return std::nullopt; }

private:
    std::shared_ptr<MicrophoneScript> m_script;
};

class EngineFixture : public ::testing::Test {
protected:
    using State = capture::ScreenRecorder::State;
    using Kind = State::Kind;

    EngineFixture()
    {
        m_sound.sourceList
            = { { QStringLiteral("ombrix_system.monitor"), QStringLiteral("Monitor of System"), true, 2, 48000 } };
        m_sound.defaultMonitor = QStringLiteral("ombrix_system.monitor");
        library::RecordingLibrary::Options options;
        // The library is kept below the temporary home. m_home, m_clock and m_toasts are declared
        // before m_library, so they exist by now and outlive it.
        options.root = m_home.dataHome() + QStringLiteral("/Ombrix/Recordings");
        options.clock = &m_clock;
        options.toasts = &m_toasts;
        m_library = std::make_unique<library::RecordingLibrary>(options);
        // Every toast ever posted, also those that dismissed themselves since.
        QObject::connect(&m_toasts, &app::ToastCenter::toastsChanged, &m_toasts, [this] {
            // The signal brings no toast with it, so the whole list is gone through and the ids
            // tell which are new. If the list goes from A to A, B and then to B, the posted toasts
            // are A, B.
            for (const auto &toast : m_toasts.toasts()) {
                if (!m_seenToasts.contains(toast.id)) {
                    m_seenToasts.insert(toast.id);
                    m_postedToasts.append(toast);
                }
            }
        });
    }
    ~EngineFixture() override
    {
        if (m_recorder) {
            // Let a take that still runs end before the fakes go.
            if (m_recorder->state().kind == Kind::recording)
                ombrix::waitFor(m_recorder->stop());
            // The recorder must go here and not with the members: m_states is declared after it
            // and would be destroyed first, while the stateChanged connection still appends to it.
            m_recorder.reset();
        }
    }

    capture::ScreenRecorder::Environment environment()
    {
        capture::ScreenRecorder::Environment env;
        env.clock = &m_clock;
        env.toasts = &m_toasts;
        env.defaults = &UserDefaults::standard();
        env.screenCapture = &m_screens;
        env.audioCapture = &m_sound;
        env.windowActivation = &m_activation;
        // The amount is read anew on each probe, so a test can let the disk fill up during a take
        // by changing m_freeBytes.
        env.diskSpace = [this](const QString &folder) {
            m_probedFolders.append(folder);
            return m_freeBytes;
        };
        auto pointer = m_pointer;
        env.pointerSampler = [pointer] { return std::make_unique<platform::FakePointerSampler>(pointer); };
        // Offering just libx264, a software encoder, keeps the choice independent of the graphics
        // hardware of the machine.
        env.videoEncoders = [] { return QStringList { QStringLiteral("libx264") }; };
        env.videoDevices = &m_videoDevices;
        // With m_camerasFromVideoDevices set, both camera hooks stay empty and m_videoDevices is
        // what the engine has to go by.
        if (!m_camerasFromVideoDevices) {
            // The requested id is ignored: whichever camera is asked for, the answer is m_camera,
            // and an empty optional means there is none.
            env.camera = [this](const QString &) { return m_camera; };
            env.requestCameraAccess = [this] { return gatedAnswer(m_cameraAccessGate, m_cameraGranted); };
        }
        env.microphone = [this](const QString &) { return m_microphone; };
        env.requestMicrophoneAccess = [this] { return gatedAnswer(m_microphoneAccessGate, m_microphoneGranted); };
        // The pointer to the script is copied now. Changing fields of the script later reaches the
        // webcam, but putting another script into m_webcamScript does not; the microphone's script
        // below behaves the same.
        auto webcam = m_webcamScript;
        env.makeWebcam = [webcam]() -> std::unique_ptr<capture::WebcamRecording> {
            return std::make_unique<ScriptedWebcam>(webcam);
        };
        auto microphone = m_microphoneScript;
        env.makeMicrophone = [microphone]() -> std::unique_ptr<capture::MicrophoneRecording> {
            return std::make_unique<ScriptedMicrophone>(microphone);
        };
        env.faceCameraPanel.show = [this](capture::WebcamRecording *) {
            ++m_panelShows;
            m_panelVisible = true;
        };
        env.faceCameraPanel.hide = [this] {
            ++m_panelHides;
            m_panelVisible = false;
        };
        return env;
    }

    capture::ScreenRecorder &recorder()
    {
        // Built once and then reused, so a test must make its choices for environment() before the
        // first call, which startTake() and waitForFrames() also make.
        if (!m_recorder) {
            m_recorder = std::make_unique<capture::ScreenRecorder>(environment());
            // Connected after construction, so m_states begins with the first change and does not
            // hold the initial state.
            QObject::connect(m_recorder.get(), &capture::ScreenRecorder::stateChanged, m_recorder.get(),
                [this] { m_states.append(m_recorder->state()); });
        }
        return *m_recorder;
    }

public:
    // A 64 × 48 display with no top bar.
    static recording::RecordingSource display()
    {
        recording::DisplaySource d;
        d.id = 7;
        d.name = QStringLiteral("Main Display");
        d.width = 64;
        d.height = 48;
        // The platform display carries the same id and the same size as the source, so one point
        // of the source is one pixel of the screen.
        d.platformDisplay.id = 7;
        d.platformDisplay.monitorName = QStringLiteral("screen");
        d.platformDisplay.nativeGeometry = QRect(0, 0, 64, 48);
        d.platformDisplay.primary = true;
        return recording::RecordingSource(d);
    }

    // Records the whole source: no crop.
    static recording::RecordingOptions wholeSource()
    {
        recording::RecordingOptions options;
        options.includeWindowChrome = true;
        return options;
    }

protected:
    // Starts and returns once the start has returned.
    void startTake(recording::RecordingOptions options, std::optional<recording::RecordingSource> source = {})
    {
        ombrix::waitFor(recorder().start(*m_library, source ? *source : display(), std::move(options), 60));
    }
    // Starts without waiting for the start to return.
    QCoro::Task<void> beginTake(recording::RecordingOptions options)
    {
        // The task is handed back unawaited, so a test can act while the start is held at a gate
        // and wait for it afterwards.
        return recorder().start(*m_library, display(), std::move(options), 60);
    }

    bool waitForFrames(qint64 frames)
    {
        // Counts the frames that were written. Grabs dropped as idle do not add to it, so a screen
        // that stands still may never reach the number.
        return waitUntil([&] { return recorder().captureStatistics().intake.framesAppended >= frames; }, 10000);
    }

    // The folders of the library's Recordings folder.
    QStringList takeFolders() const { return QDir(m_library->rootPath()).entryList(QDir::Dirs | QDir::NoDotAndDotDot); }
    QString onlyTakeFolder() const
    {
        const QStringList folders = takeFolders();
        // Gives an empty string both when there is no take and when there is more than one.
        return folders.size() == 1 ? m_library->rootPath() + QLatin1Char('/') + folders.front() : QString();
    }

    QList<Kind> stateKinds() const
    {
        QList<Kind> kinds;
        for (const State &s : m_states)
            kinds.append(s.kind);
        return kinds;
    }

    // The last toast posted with `title`, and how many were.
    std::optional<app::ToastCenter::Toast> toastTitled(const QString &title) const
    {
        // Goes from the newest toast backwards, so the first match is the last one posted.
        for (auto it = m_postedToasts.crbegin(); it != m_postedToasts.crend(); ++it) {
            if (it->title == title)
                return *it;
        }
        return std::nullopt;
    }
    int toastCount(const QString &title) const
    {
        int n = 0;
        for (const auto &toast : m_postedToasts)
            n += toast.title == title ? 1 : 0;
        return n;
    }

    // First among the members and so destroyed last: the temporary home outlasts the library and
    // the recorder that use it.
    TempHome m_home;
    VirtualClock m_clock;
    app::ToastCenter m_toasts { m_clock };
    QSet<QUuid> m_seenToasts;
    QList<app::ToastCenter::Toast> m_postedToasts;
    app::RecordingAnalyticsSink m_analytics;
    // Declared after m_analytics, the sink it refers to, and so gone before it.
    app::AppAnalytics::ScopedSink m_scopedAnalytics { m_analytics };
    platform::FakeScreenCapture m_screens;
    platform::FakeAudioCapture m_sound;
    platform::FakeWindowActivation m_activation;
    std::shared_ptr<platform::FakePointerSampler::State> m_pointer
        = std::make_shared<platform::FakePointerSampler::State>();
    std::optional<qint64> m_freeBytes = 100'000'000'000;
    QStringList m_probedFolders;
    std::optional<capture::CaptureDevice> m_camera;
    std::optional<capture::CaptureDevice> m_microphone;
    // The camera and its access answer as the engine finds them itself, from the video
    // devices below, instead of m_camera and m_cameraGranted.
    bool m_camerasFromVideoDevices = false;
    platform::FakeVideoDevices m_videoDevices;
    bool m_cameraGranted = true;
    bool m_microphoneGranted = true;
    std::shared_ptr<Gate> m_cameraAccessGate;
    std::shared_ptr<Gate> m_microphoneAccessGate;
    std::shared_ptr<WebcamScript> m_webcamScript = std::make_shared<WebcamScript>();
    std::shared_ptr<MicrophoneScript> m_microphoneScript = std::make_shared<MicrophoneScript>();
    int m_panelShows = 0;
    int m_panelHides = 0;
    bool m_panelVisible = false;
    std::unique_ptr<library::RecordingLibrary> m_library;
    std::unique_ptr<capture::ScreenRecorder> m_recorder;
    QList<State> m_states;
};

} // namespace ombrix::test
