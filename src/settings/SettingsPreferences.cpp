/*
 * Holds one table of preference keys with their types and defaults, and reads and writes the user
 * defaults through it. A read looks the key up in an index over the table, asks the store for the
 * row's type and falls back to the row's default. Writes go straight to the store, and the store's
 * own change signal, not the setters, is what leads to PreferenceBinding::changed.
 */
#include "settings/SettingsPreferences.h"

#include "api/ShareBackendConfig.h"
#include "capture/ScreenshotService.h"
#include "editor/state/EditorDefaultsKeys.h"
#include "foundation/UserDefaults.h"
#include "recording/RecordingCommands.h"
#include "services/AppAnalyticsClient.h"
#include "share/clients/ShareClient.h"
#include "share/clients/ShareRecord.h"

#include <QHash>

namespace ombrix::settings {

namespace {

QString settingsKey(const char *text)
{
    return QString::fromUtf8(text);
}

} // namespace

const QList<Preference> &preferenceTable()
{
    static const QList<Preference> table {
        { api::ShareSettingsKeys::kBackendMode, Preference::Type::string, settingsKey("hosted") },
        { api::ShareSettingsKeys::kCustomSupabaseURL, Preference::Type::string, QString() },
        { api::ShareSettingsKeys::kCustomSupabaseBucket, Preference::Type::string, settingsKey("kova-exports") },
        { api::ShareSettingsKeys::kCustomMetadataTable, Preference::Type::string, settingsKey("kova_exports") },
        { api::ShareSettingsKeys::kCustomShareHost, Preference::Type::string, QString() },
        { api::ShareSettingsKeys::kCustomShareURLPattern, Preference::Type::string, settingsKey("/s/") },
        { api::ShareSettingsKeys::kBYOBackendURL, Preference::Type::string, QString() },
        { api::ShareSettingsKeys::kBYOShareHost, Preference::Type::string, QString() },
        { editor::EditorDefaultsKeys::kCursorRing, Preference::Type::string, settingsKey("amber") },
        { editor::EditorDefaultsKeys::kShowCursorRing, Preference::Type::boolean, true },
        { editor::EditorDefaultsKeys::kChromeStyle, Preference::Type::string, settingsKey("auto") },
        { editor::EditorDefaultsKeys::kAutoZoomOnClicks, Preference::Type::boolean, true },
        { recording::RecordingMenuSettings::kIncludeSystemAudioKey, Preference::Type::boolean, true },
        { recording::RecordingMenuSettings::kIncludeWebcamKey, Preference::Type::boolean, false },
        { recording::RecordingMenuSettings::kIncludeMicrophoneKey, Preference::Type::boolean, true },
        { settingsKey(share::kDefaultSharePermissionKey), Preference::Type::string, settingsKey("comment") },
        { settingsKey(share::kShareMaxUploadMBKey), Preference::Type::real, 512.0 },
        { settingsKey(app::AppAnalyticsClient::kEnabledKey), Preference::Type::boolean, true },
        { recording::RecordingMenuSettings::kCameraIDKey, Preference::Type::string, QString() },
        { recording::RecordingMenuSettings::kMicrophoneIDKey, Preference::Type::string, QString() },
        { kHotkeyNewRecordingEnabledKey, Preference::Type::boolean, false },
        { kHotkeyScreenshotEnabledKey, Preference::Type::boolean, false },
        { capture::ScreenshotService::kDestinationKey, Preference::Type::string, settingsKey("project") },
    };
    return table;
}

const Preference *preferenceNamed(const QString &key)
{
    // The index stores pointers into the table, which is sound because that list is const and
    // never reallocates. Keys must be unique: with a duplicate, the later row would replace the
    // earlier one here. The table is finished before this index is, so it is also destroyed after
    // it.
    static const QHash<QString, const Preference *> byKey = [] {
        QHash<QString, const Preference *> map;
        for (const Preference &p : preferenceTable())
            map.insert(p.key, &p);
        return map;
    }();
    return byKey.value(key, nullptr);
}

PreferenceBinding::PreferenceBinding(UserDefaults &defaults, QObject *parent)
    : QObject(parent)
    , m_defaults(defaults)
{
    // The binding keeps a reference, so the defaults object must outlive it. Queued delivery needs
    // a running event loop in the binding's thread. Further writes may have landed by the time a
    // slot runs, so it should read the value again.
    connect(&m_defaults, &UserDefaults::changed, this, &PreferenceBinding::changed, Qt::QueuedConnection);
}

QVariant PreferenceBinding::value(const QString &key) const
{
    const Preference *p = preferenceNamed(key);
    // An unknown key returns whatever is stored, unconverted, or an invalid QVariant. Through the
    // typed readers that invalid value becomes an empty string, false or 0.
    if (!p)
        return m_defaults.object(key).value_or(QVariant());
    switch (p->type) {
    case Preference::Type::string:
        return m_defaults.string(key).value_or(p->defaultValue.toString());
    case Preference::Type::boolean:
        return m_defaults.optionalBool(key).value_or(p->defaultValue.toBool());
    // With no stored upload limit, for example, the reading is 512.0 and the store stays without
    // the key.
    case Preference::Type::real:
        return m_defaults.optionalDouble(key).value_or(p->defaultValue.toDouble());
    }
    return p->defaultValue;
}

// The setter decides the stored type without consulting the table, so the caller must pick the one
// that matches the key's row.
void PreferenceBinding::setString(const QString &key, const QString &value)
{
    m_defaults.setString(key, value);
}

void PreferenceBinding::setBoolean(const QString &key, bool value)
{
    m_defaults.setBool(key, value);
}

void PreferenceBinding::setReal(const QString &key, double value)
{
    m_defaults.setDouble(key, value);
}

} // namespace ombrix::settings
