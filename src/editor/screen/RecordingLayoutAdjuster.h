#pragma once

#include <QPointer>
#include <QWidget>

class QLabel;
class QPushButton;
class QSlider;

namespace ombrix::editor {

class EditorScreenState;
class EditorState;

// The layout adjuster's rules, without a window. GUI thread for the state writes.

// Writes the adjuster's "Trim Top": the value held within 0...0.5; at most 0.0005
// removes the crop, anything larger crops that much off the top across the whole width
// (any other crop is replaced).
void setRecordingTopCrop(EditorState &state, double topCrop);

// The readouts beside the sliders, of the value held within the slider's range (a value
// no slider can reach, from an edited project or a remote edit, shows at the end of the
// range): "12 px" (the radius's integer part, 0...500), "3%" (inset x 100, 0...20),
// "49%" (top crop x 100, 0...50).
QString cornerRadiusReadout(double radius);
QString insetReadout(double inset);
QString topCropReadout(double topCrop);

// The content of the layout popover: "Border Radius", "Pane Inset" and "Trim Top", each a
// title line with its readout over a slider that writes the take on every step, and
// "Done" (also Return) that closes the popover. Closing it, however it happens, leaves
// one undo step (commitRecordingLayoutUndo); the sliders follow the take's values when
// they change elsewhere, without writing them back.
class RecordingLayoutAdjusterPanel final : public QWidget {
    Q_OBJECT
public:
    explicit RecordingLayoutAdjusterPanel(EditorScreenState &screen, QWidget *parent = nullptr);

    QSlider *radiusSlider() const { return m_radius; }
    QSlider *insetSlider() const { return m_inset; }
    QSlider *topCropSlider() const { return m_topCrop; }
    QPushButton *doneButton() const { return m_done; }

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void sync();

    QPointer<EditorScreenState> m_screen;
    QSlider *m_radius = nullptr;
    QSlider *m_inset = nullptr;
    QSlider *m_topCrop = nullptr;
    QLabel *m_radiusReadout = nullptr;
    QLabel *m_insetReadout = nullptr;
    QLabel *m_topCropReadout = nullptr;
    QPushButton *m_done = nullptr;
};

} // namespace ombrix::editor
