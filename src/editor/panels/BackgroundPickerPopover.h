#pragma once

#include "model/BackgroundStyle.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <array>
#include <optional>

class QAbstractButton;
class QLabel;
class QLineEdit;
class QSlider;

namespace ombrix::app {
class ToastCenter;
}
namespace ombrix::platform {
class FileChooser;
}

namespace ombrix::editor {

class EditorState;

// The editor's background panel: a grid of the wallpaper styles, the take's own image
// (choose, replace, remove) and the window controls (title bar, title, padding,
// corners), dimmed and off while the background is "None". Every control writes the
// take's state at once; a style tile, the custom tile and adding or removing the image
// are one undo step each, the sliders, the switch and the title none. It follows the
// state's signals of what it shows and keeps nothing of its own but the running import.
class BackgroundPickerPopover final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 350;
    static constexpr int kThumbSize = 72;
    static constexpr qreal kTileCornerRadius = 10;

    // `chooser`: the file panel (none: the desktop's); `toasts` gets the outcome of an
    // import.
    BackgroundPickerPopover(EditorState &state, app::ToastCenter &toasts, platform::FileChooser *chooser = nullptr,
        QWidget *parent = nullptr);
    ~BackgroundPickerPopover() override;

    // Asks for an image and makes it the background; nothing while an import runs.
    void chooseCustomImage();
    // The custom tile: the image when there is one, else the file panel.
    void useCustomImage();
    bool isImporting() const { return m_importing; }

    // The parts, for tests and screenshots.
    QList<QAbstractButton *> styleTiles() const { return m_tiles; }
    QAbstractButton *customTile() const { return m_customTile; }
    QAbstractButton *chooseButton() const { return m_choose; }
    QAbstractButton *removeButton() const { return m_remove; }
    QLabel *customNameLabel() const { return m_customName; }
    QWidget *windowControls() const { return m_windowControls; }
    QAbstractButton *titleBarSwitch() const { return m_titleBar; }
    QSlider *paddingSlider() const { return m_padding; }
    QLabel *paddingText() const { return m_paddingText; }
    QWidget *cornersRow() const { return m_cornersRow; }
    QSlider *cornersSlider() const { return m_corners; }
    QLabel *cornersText() const { return m_cornersText; }
    QWidget *titleRow() const { return m_titleRow; }
    QLineEdit *titleField() const { return m_title; }

Q_SIGNALS:
    // An import ended (added, failed or dropped).
    void importFinished();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QCoro::Task<void> runImport();
    void syncSelection();
    void syncCustom();
    void syncWindowControls();
    void syncInset();
    void syncCorners();
    void syncTitle();
    void setImporting(bool importing);

    QPointer<EditorState> m_state;
    QPointer<app::ToastCenter> m_toasts;
    platform::FileChooser *m_chooser = nullptr;
    bool m_importing = false;
    QList<QAbstractButton *> m_tiles;
    QAbstractButton *m_customTile = nullptr;
    QLabel *m_customName = nullptr;
    QAbstractButton *m_choose = nullptr;
    QAbstractButton *m_remove = nullptr;
    QWidget *m_windowControls = nullptr;
    QAbstractButton *m_titleBar = nullptr;
    QSlider *m_padding = nullptr;
    QLabel *m_paddingText = nullptr;
    QWidget *m_cornersRow = nullptr;
    QSlider *m_corners = nullptr;
    QLabel *m_cornersText = nullptr;
    QWidget *m_titleRow = nullptr;
    QLineEdit *m_title = nullptr;
};

} // namespace ombrix::editor
