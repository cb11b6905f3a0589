/*
 * Builds the chip and level meter of the voice take control and keeps them in step with the
 * recorder. A click asks the voiceover to toggle the recording; the chip changes when the
 * resulting signals bring update() round to read the state again. Level changes take a shorter
 * path straight to the meter, without a layout pass.
 */
#include "editor/screen/VoiceTakeControl.h"

#include "editor/screen/EditorVoiceover.h"
#include "editor/screen/LevelMeter.h"
#include "editor/screen/TakeChip.h"
#include "voice/VoiceRecorder.h"

#include <QCoreApplication>
#include <QHBoxLayout>

namespace ombrix::editor {

namespace {
// Looks up under the "EditingToolbar" context, so translations of these texts must be filed there.
QString voiceTakeText(const char *text)
{
    return QCoreApplication::translate("EditingToolbar", text);
}
} // namespace

VoiceTakeControl::VoiceTakeControl(EditorVoiceover &voiceover, QWidget *parent)
    : QWidget(parent)
    , m_voiceover(&voiceover)
{
    setObjectName(QStringLiteral("editor.voiceTake"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(kSpacing);
    m_chip = new TakeChip({ voiceTakeText("Record Voice"), voiceTakeText("Stop"), {}, {} }, this);
    m_chip->setObjectName(QStringLiteral("editor.recordVoice"));
    layout->addWidget(m_chip, 0, Qt::AlignVCenter);
    m_meter = new LevelMeter(this);
    m_meter->setBarCount(LevelMeter::kVoiceTakeBarCount);
    layout->addWidget(m_meter, 0, Qt::AlignVCenter);

    connect(m_chip, &QAbstractButton::clicked, this, [this] {
        if (m_voiceover)
            m_voiceover->toggleVoiceRecording();
    });
    voice::VoiceRecorder &recorder = voiceover.recorder();
    connect(&recorder, &voice::VoiceRecorder::isRecordingChanged, this, &VoiceTakeControl::update);
    // The recorder is the sender, so the connection ends with it and the captured reference cannot
    // outlive it.
    connect(&recorder, &voice::VoiceRecorder::levelChanged, m_meter,
        [this, &recorder] { m_meter->setLevel(recorder.level()); });
    connect(&voiceover, &EditorVoiceover::voiceTakePendingChanged, this, &VoiceTakeControl::update);
    // No signal has come yet, so this sets the first state.
    update();
}

void VoiceTakeControl::update()
{
    if (!m_voiceover)
        return;
    const voice::VoiceRecorder &recorder = m_voiceover->recorder();
    const bool recording = recorder.isRecording();
    m_chip->setRunning(recording);
    m_chip->setEnabled(!m_voiceover->isVoiceTakePending());
    m_meter->setLevel(recorder.level());
    m_meter->setVisible(recording);
    // Showing or hiding the meter changes the width this control asks for.
    updateGeometry();
}

} // namespace ombrix::editor
