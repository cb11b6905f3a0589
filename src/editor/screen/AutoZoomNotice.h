#pragma once

#include "editor/state/AutoZoomStatus.h"
#include "services/KovaTheme.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

class QLabel;
class QAbstractButton;

namespace ombrix::editor {

class EditorScreenState;

// What the automatic-zoom notice says for a status: a symbol, one line and its tint.
struct AutoZoomToastInfo {
    QString systemImage;
    QString message;
    app::KovaTheme::Color tint = app::KovaTheme::Color::blue;

    friend bool operator==(const AutoZoomToastInfo &, const AutoZoomToastInfo &) = default;
};

// The notice of a status: how many click clusters got a zoom, or why none could be
// made; nothing for no zooms yet, an unknown status or work still under way.
std::optional<AutoZoomToastInfo> autoZoomToastInfo(const AutoZoomStatus &status);

// The notice's row: the status symbol in its tint, the message and a close button
// that dismisses the notice of this status. It follows the take's status; the screen
// shows it in its capsule while the notice is armed and times it out.
class AutoZoomNoticeRow final : public QWidget {
    Q_OBJECT
public:
    explicit AutoZoomNoticeRow(EditorScreenState &screen, QWidget *parent = nullptr);

    QLabel *messageLabel() const { return m_message; }
    QAbstractButton *closeButton() const { return m_close; }
    const std::optional<AutoZoomToastInfo> &info() const { return m_info; }

Q_SIGNALS:
    // The row shows another status (its size may have changed).
    void contentChanged();

private:
    void sync();

    QPointer<EditorScreenState> m_screen;
    QWidget *m_symbol = nullptr;
    QLabel *m_message = nullptr;
    QAbstractButton *m_close = nullptr;
    std::optional<AutoZoomToastInfo> m_info;
};

} // namespace ombrix::editor
