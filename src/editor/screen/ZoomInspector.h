#pragma once

#include <QPointer>
#include <QUuid>
#include <QWidget>

class QAbstractButton;
class QLabel;
class QSlider;

namespace ombrix::editor {

class EditorState;

// The strip under the preview while a zoom is selected: whether the zoom follows
// the pointer ("Auto") or keeps its focus ("Manual"), how far it magnifies (1.0x to
// 3.0x), how fast it eases in and out, and Remove. It follows the zoom by id in the
// state and writes through the state's zoom update (automatic zooms suppressed
// first; nothing for a zoom that is gone). Each toggle click and each slider drag
// (or keyboard step) is one undo step; Remove records its own. A stored value
// outside a slider's range shows as stored and is never rewritten until the slider
// moves. GUI thread.
class ZoomInspector final : public QWidget {
    Q_OBJECT
public:
    ZoomInspector(EditorState &state, const QUuid &zoomID, QWidget *parent = nullptr);

    // "1.0x"; "Fast" below 0.33, "Slow" above 0.66, else "Med".
    static QString scaleText(double scale);
    static QString speedWord(double easeSpeed);

    QAbstractButton *focusToggle() const { return m_focus; }
    QSlider *scaleSlider() const { return m_scale; }
    QSlider *speedSlider() const { return m_speed; }
    QLabel *scaleReadout() const { return m_scaleText; }
    QLabel *speedReadout() const { return m_speedText; }
    QAbstractButton *removeButton() const { return m_remove; }

private:
    void sync();
    bool exists() const;

    QPointer<EditorState> m_state;
    QUuid m_id;
    QWidget *m_pill = nullptr;
    QAbstractButton *m_focus = nullptr;
    QSlider *m_scale = nullptr;
    QSlider *m_speed = nullptr;
    QLabel *m_scaleText = nullptr;
    QLabel *m_speedText = nullptr;
    QAbstractButton *m_remove = nullptr;
};

} // namespace ombrix::editor
