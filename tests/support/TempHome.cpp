/*
 * Moves the process environment into a temporary directory: the constructor routes each change
 * through set(), which records the old value first, and the destructor replays those records.
 * Objects with overlapping lifetimes must end in reverse order of creation.
 */
#include "TempHome.h"

#include "foundation/UserDefaults.h"

#include <QDir>

namespace ombrix::test {

TempHome::TempHome()
{
    set("HOME", path());
    set("XDG_DATA_HOME", dataHome());
    set("XDG_CONFIG_HOME", configHome());
    set("XDG_CACHE_HOME", cacheHome());
    set("XDG_STATE_HOME", path() + QStringLiteral("/.local/state"));
    set("XDG_DESKTOP_DIR", path() + QStringLiteral("/Desktop"));
    set("XDG_PICTURES_DIR", path() + QStringLiteral("/Pictures"));
    QDir().mkpath(runtimeDir());
    QFile::setPermissions(runtimeDir(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    set("XDG_RUNTIME_DIR", runtimeDir());
    UserDefaults::resetStandard();
}

TempHome::~TempHome()
{
    for (const auto &[name, value] : m_saved) {
        if (value)
            qputenv(name.constData(), *value);
        else
            qunsetenv(name.constData());
    }
    UserDefaults::resetStandard();
}

void TempHome::set(const char *name, const QString &value)
{
    // Only the first call for a name saves, so a repeated one keeps the original value; nullopt
    // marks a variable that was unset.
    if (!m_saved.count(name))
        m_saved[name] = qEnvironmentVariableIsSet(name) ? std::optional<QByteArray>(qgetenv(name)) : std::nullopt;
    qputenv(name, value.toUtf8());
}

} // namespace ombrix::test
