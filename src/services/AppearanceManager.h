#pragma once

#include "services/KovaTheme.h"

#include <QObject>
#include <QString>

#include <optional>

namespace ombrix {
class UserDefaults;
}

namespace ombrix::app {

// Raw values "system", "light", "dark".
enum class AppearancePreference { system, light, dark };

QString rawValue(AppearancePreference preference);
std::optional<AppearancePreference> appearancePreferenceFromRawValue(const QString &raw);
// The theme override a preference asks for: none follows the desktop's palette.
std::optional<Appearance> appearanceOverride(AppearancePreference preference);

// The user's light or dark choice for the main window. GUI-thread store, one per
// process. Saved under "kova.appearance" on every change; read back at creation,
// where only "dark" restores dark and everything else (a saved "system" included)
// starts light. Every change of the preference sets the theme's override, so the
// windows repaint at once.
class AppearanceManager final : public QObject {
    Q_OBJECT
public:
    static inline const QString kKey = QStringLiteral("kova.appearance");

    // `defaults` null: the standard domain.
    explicit AppearanceManager(UserDefaults *defaults = nullptr, QObject *parent = nullptr);

    AppearancePreference preference() const { return m_preference; }
    // Publishes the new value, applies it and saves it.
    void setPreference(AppearancePreference preference);
    void savePreference();

Q_SIGNALS:
    void preferenceChanged();

private:
    UserDefaults &defaults() const;

    UserDefaults *m_defaults;
    AppearancePreference m_preference = AppearancePreference::light;
};

} // namespace ombrix::app
