#pragma once

#include <QJsonObject>
#include <QList>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QStringList>

#include <optional>

namespace ombrix::test {

// Runs a program to its end while the caller's event loop keeps running (local peers
// on this thread go on answering), and returns what it printed on its standard output.
// `exitCode` receives its exit status (-1 when it did not start or was stopped after
// `timeoutMs`).
QString runToEnd(const QString &program, const QStringList &arguments, int timeoutMs = 20000, int *exitCode = nullptr,
    QString *errorOutput = nullptr);

// One node of what a program shows to assistive technologies: its role ("push button",
// "label", "text", ...), accessible name, text (of editable and text nodes), screen
// extents and states ("showing", "enabled", "focused", "checked", ...).
struct AccessibleNode {
    QString role;
    QString name;
    QString description;
    QString text;
    QRect rect;
    QStringList states;
    QList<AccessibleNode> children;

    QPoint centre() const { return rect.center(); }
    bool has(const QString &state) const { return states.contains(state); }
    // The nodes under this one (itself included) whose role is `role` ("*": any) and
    // whose whole name matches the regular expression `name`, depth first.
    QList<AccessibleNode> findAll(const QString &role, const QString &name) const;
    static AccessibleNode fromJson(const QJsonObject &object);
};

// The accessible tree of a running program, read through the desktop's accessibility
// bus by a small tool (`tool`, a script run by the system's Python with pyatspi). The
// program must have its accessibility bridge on (QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
// for a Qt program) and the bus must be running (at-spi-bus-launcher).
class AccessibleProgram {
public:
    AccessibleProgram(qint64 pid, QString tool);

    // The whole tree (nothing when the program is not on the bus).
    std::optional<AccessibleNode> tree() const;
    // Showing nodes whose role is `role` ("*": any) and whose whole name matches the
    // regular expression `name`, in tree order.
    QList<AccessibleNode> find(const QString &role, const QString &name) const;
    // The first such node with extents, once one shows; nothing after `timeoutMs`.
    std::optional<AccessibleNode> waitFor(const QString &role, const QString &name, int timeoutMs = 10000) const;
    // The same node, or an empty one after a test failure that says what the program reads.
    AccessibleNode need(const QString &role, const QString &name, int timeoutMs = 15000) const;
    // Clicks the centre of that node with the pointer (a test failure when it has no extents).
    void clickOn(const QString &role, const QString &name, int timeoutMs = 15000) const;
    // Every name and text under `node`, depth first (for failure messages and checks
    // of what a pane reads).
    static QStringList texts(const AccessibleNode &node);

private:
    qint64 m_pid;
    QString m_tool;
};

// The pointer and keyboard of the test desktop, through xdotool.
namespace pointer {
void moveTo(QPoint at);
void click(QPoint at, int button = 1);
void press(int button = 1);
void release(int button = 1);
// A held press at `from` dragged to `to` in `steps` moves, `stepMs` apart.
void drag(QPoint from, QPoint to, int steps = 10, int stepMs = 30);
} // namespace pointer
namespace keyboard {
void type(const QString &text);
// Key names as xdotool takes them ("Return", "ctrl+z").
void press(const QString &keys);
} // namespace keyboard

// Saves the whole screen as <dir>/<name>.png with ffmpeg, where dir is
// $OMBRIX_SCREENSHOT_DIR (nothing is saved without it). Returns the file's path.
QString saveScreen(const QString &name);

} // namespace ombrix::test
