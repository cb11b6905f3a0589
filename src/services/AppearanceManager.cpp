/*
 * Holds the user's choice of light, dark or system appearance, applies it to the theme as an
 * override and saves it as text in user defaults. The constructor applies the saved choice;
 * setPreference applies, announces and saves a new one.
 */
#include "services/AppearanceManager.h"

#include "foundation/UserDefaults.h"

namespace ombrix::app {

QString rawValue(AppearancePreference preference)
{
    switch (preference) {
    case AppearancePreference::system:
        return QStringLiteral("system");
    case AppearancePreference::light:
        return QStringLiteral("light");
    case AppearancePreference::dark:
        break;
    }
    return QStringLiteral("dark");
}

std::optional<AppearancePreference> appearancePreferenceFromRawValue(const QString &raw)
{
    for (auto p : { AppearancePreference::system, AppearancePreference::light, AppearancePreference::dark }) {
        // Reuses rawValue, so the two directions cannot drift apart. The match is exact: "Dark"
        // gives nullopt.
        if (rawValue(p) == raw)
            return p;
    }
    return std::nullopt;
}

// No value means no override, which is how "system" is expressed to the theme.
std::optional<Appearance> appearanceOverride(AppearancePreference preference)
{
    switch (preference) {
    case AppearancePreference::system:
        return std::nullopt;
    case AppearancePreference::light:
        return Appearance::Light;
    case AppearancePreference::dark:
        break;
    }
    return Appearance::Dark;
}

AppearanceManager::AppearanceManager(UserDefaults *defaults, QObject *parent)
    : QObject(parent)
    , m_defaults(defaults)
{
    // A saved "system" comes back light: only "dark" is restored as itself.
    const QString saved = this->defaults().string(kKey).value_or(QStringLiteral("light"));
    m_preference = saved == QLatin1String("dark") ? AppearancePreference::dark : AppearancePreference::light;
    KovaTheme::setAppearanceOverride(appearanceOverride(m_preference));
}

UserDefaults &AppearanceManager::defaults() const
{
    return m_defaults ? *m_defaults : UserDefaults::standard();
}

void AppearanceManager::setPreference(AppearancePreference preference)
{
    m_preference = preference;
    // The theme changes before the signal, so directly connected slots already see the new
    // appearance. Saving comes last, so user defaults still hold the earlier choice while they
    // run.
    KovaTheme::setAppearanceOverride(appearanceOverride(preference));
    Q_EMIT preferenceChanged();
    savePreference();
}

void AppearanceManager::savePreference()
{
    defaults().setString(kKey, rawValue(m_preference));
}

} // namespace ombrix::app
