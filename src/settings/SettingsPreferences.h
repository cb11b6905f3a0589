#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QVariant>

namespace ombrix {
class UserDefaults;
}

namespace ombrix::settings {

// The application-wide preferences the settings window stores in the user-defaults
// domain, each read by the part of the application it governs under the same key.
struct Preference {
    enum class Type { string, boolean, real };
    QString key;
    Type type;
    QVariant defaultValue; // what the key reads as while absent
};

// The 23 preferences, in the window's order: the share backend and its addresses,
// the editor defaults, the recording defaults, the share permission and upload
// limit, analytics, the preferred devices, the two shortcuts and the screenshot
// destination.
const QList<Preference> &preferenceTable();
// The row of `key`; null for a key that is not in the table.
const Preference *preferenceNamed(const QString &key);

// The stored flags of the two global shortcuts (false when absent); the main window
// registers a shortcut while its flag is true.
inline const QString kHotkeyNewRecordingEnabledKey = QStringLiteral("kovaHotkeyNewRecordingEnabled");
inline const QString kHotkeyScreenshotEnabledKey = QStringLiteral("kovaHotkeyScreenshotEnabled");

// The preferences as the controls see them: an absent key reads as its default and
// reading never writes; a write stores the value at once under the key's type.
// changed(key) follows every write to the domain (this window's, the tray menu's,
// another thread's), queued to the binding's thread, so a control can refresh from it.
class PreferenceBinding final : public QObject {
    Q_OBJECT
public:
    explicit PreferenceBinding(UserDefaults &defaults, QObject *parent = nullptr);

    UserDefaults &defaults() const { return m_defaults; }

    // The stored value converted to the key's type, or the default when absent or
    // unconvertible. A key outside the table reads as absent with no default.
    QVariant value(const QString &key) const;
    QString string(const QString &key) const { return value(key).toString(); }
    bool boolean(const QString &key) const { return value(key).toBool(); }
    double real(const QString &key) const { return value(key).toDouble(); }

    void setString(const QString &key, const QString &value);
    void setBoolean(const QString &key, bool value);
    void setReal(const QString &key, double value);

Q_SIGNALS:
    void changed(const QString &key);

private:
    UserDefaults &m_defaults;
};

} // namespace ombrix::settings
