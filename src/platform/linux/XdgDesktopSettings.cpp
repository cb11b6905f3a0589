/*
 * Finds a program that can show a desktop settings pane and starts it. The choice is made by a
 * free function that takes the desktop name and the executable lookup as arguments, so it depends
 * on no global state; the class supplies the real environment and PATH. Both has() and open()
 * repeat the lookup, so a program installed or removed in between is noticed.
 */
#include "platform/DesktopSettings.h"

#include <QProcess>
#include <QStandardPaths>

namespace ombrix::platform {

QStringList desktopSettingsCommand(DesktopSettings::Pane pane, const QString &currentDesktop,
    const std::function<QString(const QString &program)> &findExecutable)
{
    QList<QStringList> candidates;
    switch (pane) {
    case DesktopSettings::Pane::sound: {
        // The variable can hold several names separated by colons: ubuntu:GNOME becomes ubuntu and
        // gnome, which selects the GNOME command.
        const QStringList desktops = currentDesktop.toLower().split(QLatin1Char(':'), Qt::SkipEmptyParts);
        const bool gnome = desktops.contains(QLatin1String("gnome")) || desktops.contains(QLatin1String("unity"));
        const bool kde = desktops.contains(QLatin1String("kde"));
        if (gnome)
            candidates.append({ QStringLiteral("gnome-control-center"), QStringLiteral("sound") });
        if (kde)
            candidates.append({ QStringLiteral("systemsettings"), QStringLiteral("kcm_pulseaudio") });
        // The fallback on any desktop, placed last so that the desktop's own settings win when
        // installed.
        candidates.append({ QStringLiteral("pavucontrol") });
        break;
    }
    }
    // Each command is a copy, so its program name can be replaced by the path found. The first
    // installed candidate wins; an empty list means that none is.
    for (QStringList command : candidates) {
        const QString path = findExecutable(command.first());
        if (path.isEmpty())
            continue;
        command.first() = path;
        return command;
    }
    return {};
}

namespace {

class XdgDesktopSettings final : public DesktopSettings {
public:
    bool has(Pane pane) override { return !command(pane).isEmpty(); }
    bool open(Pane pane) override
    {
        QStringList argv = command(pane);
        if (argv.isEmpty())
            return false;
        const QString program = argv.takeFirst();
        return QProcess::startDetached(program, argv);
    }

private:
    static QStringList command(Pane pane)
    {
        return desktopSettingsCommand(pane, qEnvironmentVariable("XDG_CURRENT_DESKTOP"),
            [](const QString &program) { return QStandardPaths::findExecutable(program); });
    }
};

} // namespace

DesktopSettings &DesktopSettings::system()
{
    static XdgDesktopSettings settings;
    return settings;
}

} // namespace ombrix::platform
