#pragma once

#include "export/ExportTask.h"
#include "services/KovaTheme.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QAbstractButton;
class QScrollArea;

namespace ombrix::library {
struct RecordingMeta;
}

namespace ombrix::editor {

class EditorScreenState;
class EditorState;
class EditorSlot;

// The tasks still to finish (queued or running).
int activeTaskCount(const QList<exporting::ExportTask> &tasks);
// The tray button's text: "<active> running" while any is active, else "<total> done".
QString taskTrayLabelText(int active, int total);
// "Recent exports" with nothing active, else "1 export running", "2 exports running".
QString taskTrayToolTip(int active);
// The tray button's face: while any task is active the rotating arrows in the success
// colour, pulsing; else "tray.full" in the secondary text colour, still.
struct TaskTrayFace {
    QString symbol;
    app::KovaTheme::Color color = app::KovaTheme::Color::textSecondary;
    bool pulses = false;
    friend bool operator==(const TaskTrayFace &, const TaskTrayFace &) = default;
};
TaskTrayFace taskTrayFace(int active);

// The permission the share menu shows: the take's stored one, trimmed and lower-cased;
// without one, the export controller's last hosted-share permission as it is.
std::optional<QString> shareMenuPermission(
    const std::optional<QString> &storedPermission, const std::optional<QString> &lastHostedPermission);
QString shareMenuToolTip(bool hasShare);

// The editor's bar of controls, left to right: play/pause, jump to start, the editing
// toolbar in a strip that scrolls sideways when the window is narrow (its trailing
// edge fades into the panel), then the export group at its natural size: the recent
// tasks button (only while the export controller lists tasks), the More menu, the
// export aspect menu and the share menu, which is disabled while an export runs.
//
// The play button has no key of its own: Space belongs to the editor's keyboard
// catcher, so one press toggles once.
class TransportBar final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kToolbarFadeWidth = 18;

    explicit TransportBar(EditorScreenState &screen, QWidget *parent = nullptr);
    ~TransportBar() override;

    // The sections' own views (the bar takes ownership; null empties a place).
    void setToolbar(QWidget *toolbar);
    void setMoreMenu(QWidget *menu);
    void setAspectMenu(QWidget *menu);
    // The share menu and the question whether the take has a share (its link or a
    // hosted share); the bar keeps its tooltip and disables it while exporting.
    void setShareMenu(QWidget *menu, std::function<bool()> hasShare = {});
    // What the share menu is given, read afresh.
    std::optional<QString> currentSharePermission() const;
    bool hasShare() const;
    // Recomputes the share menu's tooltip and enabled state (the host calls it when
    // what hasShare() reads changed).
    void refreshShareMenu();

    QAbstractButton *playButton() const;
    QAbstractButton *jumpButton() const;
    QAbstractButton *taskTrayButton() const;
    // The tray button's symbol pulses now (only while shown with a task active).
    bool isTaskTrayPulsing() const;
    QWidget *shareMenuPlace() const;
    QWidget *moreMenuPlace() const;
    QWidget *aspectMenuPlace() const;
    QScrollArea *toolbarStrip() const { return m_strip; }

    // The tasks tray's content, placed in the popover of the tasks button (another
    // part of the editor makes it; none: the popover is not shown).
    using TrayFactory = std::function<QWidget *(QWidget *parent)>;
    void setTaskTrayFactory(TrayFactory factory);
    QWidget *taskTrayPopover() const;

private:
    class PlayButton;
    class JumpButton;
    class TrayButton;
    class EdgeFade;

    void updatePlayButton();
    void updateTasks();
    void updateTrayPopover();
    void bindExporter();

    EditorScreenState &m_screen;
    PlayButton *m_play = nullptr;
    JumpButton *m_jump = nullptr;
    QScrollArea *m_strip = nullptr;
    EditorSlot *m_toolbar = nullptr;
    EdgeFade *m_fade = nullptr;
    TrayButton *m_tray = nullptr;
    EditorSlot *m_more = nullptr;
    EditorSlot *m_aspect = nullptr;
    EditorSlot *m_share = nullptr;
    std::function<bool()> m_hasShare;
    TrayFactory m_trayFactory;
    QPointer<QWidget> m_trayPopover;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};

} // namespace ombrix::editor
