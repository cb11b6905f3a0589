#pragma once

#include "export/ExportTask.h"

#include <QList>
#include <QPointer>
#include <QRect>
#include <QStringList>
#include <QUrl>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QListView;
class QVariantAnimation;

namespace ombrix::exporting {
class ExportController;
}
namespace ombrix::platform {
class DesktopOpener;
}

namespace ombrix::editor {

class TrayTaskModel;

// The tray of the export queue's jobs, 380 wide: a header with the number of active
// jobs, then one painted row per job (stage symbol, title, one detail line, progress
// while active, the result's buttons, Cancel or Dismiss). Rows are painted only while
// visible and updated in place by task id; the running symbol pulses only while the
// tray shows. Cancel, Dismiss, "Copy link" and "Reveal" are the host's; "Open" hands
// an http(s) share link or an existing local file to the desktop, nothing else. From
// the keyboard, the arrows choose a row, Delete cancels or dismisses it and Return
// opens its result (reveals it or copies its link when it cannot be opened).
class BackgroundTasksTray final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 380;
    static constexpr int kMaxListHeight = 360;

    struct Actions {
        std::function<void(const QUuid &)> onCancel;
        std::function<void(const QUuid &)> onDismiss;
        std::function<void(const QUrl &)> onCopy;
        std::function<void(const QUrl &)> onReveal;
    };
    enum class Button { reveal, copyLink, open, trailing };

    // `opener`: where "Open" goes (none: the desktop's).
    explicit BackgroundTasksTray(Actions actions, QWidget *parent = nullptr, platform::DesktopOpener *opener = nullptr);
    ~BackgroundTasksTray() override;

    // Shows the controller's tasks and follows them.
    void follow(exporting::ExportController &controller);
    // Shows `tasks` in their order; rows of tasks already shown change in place.
    void setTasks(const QList<exporting::ExportTask> &tasks);

    // The link or file "Open" may hand on: an http(s) share link, or a local file that
    // exists; none for every other outcome.
    static std::optional<QUrl> openableURL(const exporting::ExportTask &task);
    // The row's detail: the subtitle (one line), else a status text other than "Done"
    // (two lines at most), else none.
    static std::optional<QString> detailLine(const exporting::ExportTask &task);

    // The parts, for tests and screenshots.
    QLabel *countLabel() const { return m_count; }
    QLabel *emptyLabel() const { return m_empty; }
    QListView *listView() const { return m_list; }
    // What a row shows besides its title: the lines of its detail and whether it has a
    // progress bar.
    struct RowShape {
        QStringList detail;
        bool progressBar = false;
    };
    RowShape rowShape(int row) const;
    // The buttons a row shows, in order, and where one is in the list's viewport.
    QList<Button> buttons(int row) const;
    QRect buttonRect(int row, Button button) const;
    bool isPulsing() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void press(int row, Button button);
    void syncHeader();
    void syncPulse();

    Actions m_actions;
    platform::DesktopOpener *m_opener = nullptr;
    QPointer<exporting::ExportController> m_controller;
    TrayTaskModel *m_model = nullptr;
    QLabel *m_count = nullptr;
    QLabel *m_empty = nullptr;
    QListView *m_list = nullptr;
    QVariantAnimation *m_pulse = nullptr;
};

} // namespace ombrix::editor
