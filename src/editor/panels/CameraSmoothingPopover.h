#pragma once

#include <QHash>
#include <QPointer>
#include <QUuid>
#include <QWidget>

#include <array>

class QAbstractButton;
class QComboBox;
class QLabel;
class QSlider;
class QVBoxLayout;

namespace ombrix::editor {

class EditorState;

// The editor's zoom panel: how smoothly the zoom camera follows the pointer, whether
// the face camera shrinks while zoomed and to what scale, the take's speed ramps (add
// 2× at the playhead, each ramp's rate, delete) and a reset of the camera settings.
// The camera settings and a ramp's rate are written without undo steps; adding and
// deleting a ramp take one each. It follows the state's signals of what it shows and
// keeps nothing of its own.
class CameraSmoothingPopover final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 340;

    struct RateChoice {
        const char *text;
        double speed;
    };
    // "0.5×", "1.5×", "2×", "4×".
    static const std::array<RateChoice, 4> kRateChoices;

    explicit CameraSmoothingPopover(EditorState &state, QWidget *parent = nullptr, qreal cornerRadius = 12);

    // "Snappy" below 0.2, "Light" below 0.45, "Smooth" below 0.7, "Glassy" below 0.9,
    // else (not a number included) "Cinematic".
    static QString smoothingPresetLabel(double smoothing);
    // Smoothing 0.6, the face camera shrinking, to 75 %; the ramps stay.
    void resetToDefaults();

    // The parts, for tests and screenshots.
    QSlider *smoothingSlider() const { return m_smoothing; }
    QLabel *presetLabel() const { return m_preset; }
    QAbstractButton *faceCamSwitch() const { return m_faceCam; }
    QWidget *shrinkRow() const { return m_shrinkRow; }
    QSlider *shrinkSlider() const { return m_shrink; }
    QLabel *shrinkText() const { return m_shrinkText; }
    QAbstractButton *addRampButton() const { return m_addRamp; }
    QLabel *rampNote() const { return m_rampNote; }
    QAbstractButton *resetButton() const { return m_reset; }
    // The ramp rows in the order shown, and the parts of one.
    QList<QWidget *> rampRows() const;
    static QLabel *rampTimeLabel(QWidget *row);
    static QComboBox *rampRateMenu(QWidget *row);
    static QAbstractButton *rampDeleteButton(QWidget *row);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void syncSmoothing();
    void syncFaceCam();
    void syncRamps();
    QWidget *makeRampRow(const QUuid &id);
    void writeRate(const QUuid &id, double speed);

    QPointer<EditorState> m_state;
    qreal m_cornerRadius;
    QSlider *m_smoothing = nullptr;
    QLabel *m_preset = nullptr;
    QAbstractButton *m_faceCam = nullptr;
    QWidget *m_shrinkRow = nullptr;
    QSlider *m_shrink = nullptr;
    QLabel *m_shrinkText = nullptr;
    QAbstractButton *m_addRamp = nullptr;
    QLabel *m_rampNote = nullptr;
    QVBoxLayout *m_rampList = nullptr;
    QHash<QUuid, QWidget *> m_rampRows;
    QList<QUuid> m_rampOrder;
    QAbstractButton *m_reset = nullptr;
};

} // namespace ombrix::editor
