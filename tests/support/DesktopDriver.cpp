#include "DesktopDriver.h"

#include "TempHome.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>

#include <functional>

namespace ombrix::test {

QString runToEnd(
    const QString &program, const QStringList &arguments, int timeoutMs, int *exitCode, QString *errorOutput)
{
    QProcess process;
    process.start(program, arguments);
    int code = -1;
    if (process.waitForStarted(5000)) {
        if (waitUntil([&] { return process.state() == QProcess::NotRunning; }, timeoutMs)) {
            code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        } else {
            process.kill();
            process.waitForFinished(2000);
        }
    }
    if (exitCode)
        *exitCode = code;
    if (errorOutput)
        *errorOutput = QString::fromUtf8(process.readAllStandardError());
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

AccessibleNode AccessibleNode::fromJson(const QJsonObject &object)
{
    AccessibleNode node;
    node.role = object.value(QStringLiteral("role")).toString();
    node.name = object.value(QStringLiteral("name")).toString();
    node.description = object.value(QStringLiteral("description")).toString();
    node.text = object.value(QStringLiteral("text")).toString();
    node.rect = QRect(object.value(QStringLiteral("x")).toInt(-1), object.value(QStringLiteral("y")).toInt(-1),
        object.value(QStringLiteral("w")).toInt(-1), object.value(QStringLiteral("h")).toInt(-1));
    for (const QJsonValue &state : object.value(QStringLiteral("states")).toArray())
        node.states << state.toString();
    for (const QJsonValue &child : object.value(QStringLiteral("children")).toArray())
        node.children << fromJson(child.toObject());
    return node;
}

QList<AccessibleNode> AccessibleNode::findAll(const QString &wantedRole, const QString &wantedName) const
{
    const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(wantedName), QRegularExpression::DotMatchesEverythingOption);
    QList<AccessibleNode> out;
    const std::function<void(const AccessibleNode &)> visit = [&](const AccessibleNode &node) {
        if ((wantedRole == QLatin1String("*") || node.role == wantedRole) && pattern.match(node.name).hasMatch())
            out << node;
        for (const AccessibleNode &child : node.children)
            visit(child);
    };
    visit(*this);
    return out;
}

AccessibleProgram::AccessibleProgram(qint64 pid, QString tool)
    : m_pid(pid)
    , m_tool(std::move(tool))
{
}

std::optional<AccessibleNode> AccessibleProgram::tree() const
{
    const QString out
        = runToEnd(QStringLiteral("/usr/bin/python3"), { m_tool, QStringLiteral("--pid"), QString::number(m_pid) });
    const QJsonDocument document = QJsonDocument::fromJson(out.toUtf8());
    if (!document.isObject())
        return std::nullopt;
    return AccessibleNode::fromJson(document.object());
}

QList<AccessibleNode> AccessibleProgram::find(const QString &role, const QString &name) const
{
    const QString out = runToEnd(QStringLiteral("/usr/bin/python3"),
        { m_tool, QStringLiteral("--pid"), QString::number(m_pid), QStringLiteral("--find"), role, name });
    QList<AccessibleNode> nodes;
    for (const QJsonValue &value : QJsonDocument::fromJson(out.toUtf8()).array())
        nodes << AccessibleNode::fromJson(value.toObject());
    return nodes;
}

std::optional<AccessibleNode> AccessibleProgram::waitFor(const QString &role, const QString &name, int timeoutMs) const
{
    std::optional<AccessibleNode> found;
    waitUntil(
        [&] {
            for (const AccessibleNode &node : find(role, name)) {
                if (node.rect.width() > 0 && node.rect.height() > 0) {
                    found = node;
                    return true;
                }
            }
            return false;
        },
        timeoutMs);
    return found;
}

QStringList AccessibleProgram::texts(const AccessibleNode &node)
{
    QStringList out;
    if (!node.name.isEmpty())
        out << node.name;
    if (!node.text.isEmpty() && node.text != node.name)
        out << node.text;
    for (const AccessibleNode &child : node.children)
        out << texts(child);
    return out;
}

namespace {

void xdotool(const QStringList &arguments)
{
    runToEnd(QStringLiteral("xdotool"), arguments);
}

} // namespace

namespace pointer {

void moveTo(QPoint at)
{
    xdotool({ QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()) });
}

void click(QPoint at, int button)
{
    moveTo(at);
    waitUntil([] { return false; }, 60);
    xdotool({ QStringLiteral("click"), QString::number(button) });
    waitUntil([] { return false; }, 120);
}

void press(int button)
{
    xdotool({ QStringLiteral("mousedown"), QString::number(button) });
}

void release(int button)
{
    xdotool({ QStringLiteral("mouseup"), QString::number(button) });
}

void drag(QPoint from, QPoint to, int steps, int stepMs)
{
    moveTo(from);
    press();
    for (int step = 1; step <= steps; ++step) {
        moveTo(from + (to - from) * step / steps);
        waitUntil([] { return false; }, stepMs);
    }
    release();
}

} // namespace pointer

namespace keyboard {

void type(const QString &text)
{
    xdotool({ QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("25"), text });
    waitUntil([] { return false; }, 100);
}

void press(const QString &keys)
{
    xdotool({ QStringLiteral("key"), QStringLiteral("--clearmodifiers"), keys });
    waitUntil([] { return false; }, 120);
}

} // namespace keyboard

QString saveScreen(const QString &name)
{
    const QString dir = qEnvironmentVariable("OMBRIX_SCREENSHOT_DIR");
    if (dir.isEmpty())
        return {};
    QDir().mkpath(dir);
    const QString path = dir + QLatin1Char('/') + name + QStringLiteral(".png");
    runToEnd(QStringLiteral("ffmpeg"),
        { QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
            QStringLiteral("x11grab"), QStringLiteral("-i"), qEnvironmentVariable("DISPLAY"),
            QStringLiteral("-frames:v"), QStringLiteral("1"), path });
    return path;
}

AccessibleNode AccessibleProgram::need(const QString &role, const QString &name, int timeoutMs) const
{
    const std::optional<AccessibleNode> node = waitFor(role, name, timeoutMs);
    if (!node) {
        const std::optional<AccessibleNode> all = tree();
        ADD_FAILURE() << "no " << role.toStdString() << " '" << name.toStdString() << "'; the window reads: "
                      << (all ? texts(*all).join(QStringLiteral(" | ")).toStdString() : std::string("nothing"));
        return {};
    }
    return *node;
}

void AccessibleProgram::clickOn(const QString &role, const QString &name, int timeoutMs) const
{
    const AccessibleNode node = need(role, name, timeoutMs);
    if (node.rect.isEmpty()) {
        ADD_FAILURE() << "no extents to click on: " << name.toStdString();
        return;
    }
    pointer::click(node.centre());
}

} // namespace ombrix::test
