#pragma once

#include <QPointer>
#include <QWidget>

namespace ombrix::editor {

class EditorVoiceover;
class LevelMeter;
class TakeChip;

// The toolbar's voice take control: the "Record Voice" chip ("Stop" while a take
// runs) and, only while recording, the input level meter beside it (12 bars, 48 × 14,
// 6 points after the chip), redrawn at each level the recorder publishes. The chip
// waits (disabled) while a take is being ended. No tooltip. GUI thread.
class VoiceTakeControl final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSpacing = 6;

    explicit VoiceTakeControl(EditorVoiceover &voiceover, QWidget *parent = nullptr);

    TakeChip &chip() const { return *m_chip; }
    LevelMeter &meter() const { return *m_meter; }

private:
    void update();

    QPointer<EditorVoiceover> m_voiceover;
    TakeChip *m_chip = nullptr;
    LevelMeter *m_meter = nullptr;
};

} // namespace ombrix::editor
