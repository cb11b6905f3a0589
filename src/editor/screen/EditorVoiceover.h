#pragma once

#include <QObject>
#include <QUuid>

#include <cstdint>
#include <functional>
#include <memory>

class QWidget;

namespace ombrix::platform {
class AudioCapture;
}

namespace ombrix::voice {
class VoiceRecorder;
class VoiceoverState;
} // namespace ombrix::voice

namespace ombrix::editor {

class EditorScreenState;

// The editor's two ways a voice reaches the voice lane, for the open take: the AI
// Voiceover panel (its state and view) and the Record Voice take from the
// microphone. The panel's script is seeded from the take (its voiceover clips'
// scripts, else the captions) when the editor appears, when the panel opens and when
// the take's settings change, while the user has written none; Save Audio copies the
// audio into the take's folder and puts it on the voice lane in place of the earlier
// generated voiceover; a recorded take lands in the take's folder and on the lane at
// the time recording began. Another take starts both afresh. GUI thread.
class EditorVoiceover : public QObject {
    Q_OBJECT
public:
    // The voice takes record through `audio` (the desktop's sound server when none).
    explicit EditorVoiceover(
        EditorScreenState &screen, platform::AudioCapture *audio = nullptr, QObject *parent = nullptr);
    ~EditorVoiceover() override;

    voice::VoiceoverState &voiceover() const { return *m_voiceover; }
    voice::VoiceRecorder &recorder() const { return *m_recorder; }

    // The panel for the screen's voiceover slot.
    QWidget *makeView(QWidget *parent = nullptr);
    // Seeds the script from the take while the user's is blank.
    void loadVoiceoverScript();
    // The Record Voice chip: starts a voice take at the playhead and, once the
    // microphone records, sets the take playing, so that the user speaks over it; or
    // ends the running one, adds its clip (none for 0.1 s or less) and stops playback.
    // A press before the microphone answered ends the take with nothing recorded; a
    // press while a take is being ended is ignored.
    void toggleVoiceRecording();
    // A take is being ended (its file finished); the chip waits for it.
    bool isVoiceTakePending() const { return m_voiceTakePending; }
    // Ends a running take at once, as the second press would: its clip joins the take
    // the editor still shows (the editor saves before it lets go) and playback stops.
    void endVoiceTakeForLeaving();
    // Save Audio: the generated audio into the take's folder (named after
    // `audioPath`'s extension, "mp3" without one) and onto the voice lane as the one
    // "AI Voiceover" clip, the take's own sound ducked to 0.15 and the voice track at
    // full level at least; a failed write changes nothing and says so.
    void saveGeneratedVoiceover(const QString &audioPath);
    // The voiceover's script into the teleprompter, from the top, its panel shown in
    // front without taking the focus.
    void useScriptInTeleprompter();
    // "ai-voiceover-" and the first 8 upper-case digits of a new UUID (from `nextID`)
    // with `extension`, in `folder`, drawn again while such a file exists.
    static QString uniqueVoiceoverFilePath(
        const QString &folder, const QString &extension,
        const std::function<QUuid()> &nextID = [] { return QUuid::createUuid(); });

Q_SIGNALS:
    // A generated voiceover or a recorded take reached the voice lane.
    void voiceClipAdded();
    void voiceTakePendingChanged(bool pending);

private:
    void takeChanged();
    QString takeFolder() const;
    // The take's own title, the topic hosted script writing is given; none when blank.
    std::optional<QString> scriptTopic() const;
    void setVoiceTakePending(bool pending);

    EditorScreenState &m_screen;
    std::unique_ptr<voice::VoiceoverState> m_voiceover;
    std::unique_ptr<voice::VoiceRecorder> m_recorder;
    bool m_voiceTakePending = false;
    // Moves on when the editor lets go of its take: a start or stop under way then lands nowhere.
    std::uint64_t m_takeGeneration = 0;
    // Counts the takes the editor let go of: a voiceover save that outlives its take
    // lands nowhere.
    std::uint64_t m_takeLeft = 0;
};

} // namespace ombrix::editor
