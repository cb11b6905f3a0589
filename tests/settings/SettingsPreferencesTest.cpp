// The preferences table against the parts of the application that read each key:
// an absent key means the same to the window and to its reader.
#include "AnalyticsPeer.h"
#include "AnalyticsTestSupport.h"

#include "api/ShareBackendConfig.h"
#include "capture/ScreenshotService.h"
#include "editor/state/EditorDefaultsKeys.h"
#include "editor/state/EditorState.h"
#include "foundation/Async.h"
#include "foundation/UserDefaults.h"
#include "platform/BundleInfo.h"
#include "recording/RecordingCommands.h"
#include "services/AppAnalytics.h"
#include "services/AppAnalyticsClient.h"
#include "settings/SettingsPreferences.h"
#include "share/clients/ShareClient.h"
#include "share/clients/ShareRecord.h"
#include "TempHome.h"

#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace ombrix;
using namespace ombrix::settings;
using recording::RecordingMenuSettings;

namespace {

// Guards the agreement between the settings window and the code that acts on each preference. The
// first test leaves the defaults without keys, collects what the readers make of that and compares
// it with the default column of preferenceTable(), which PreferenceBinding must return as well.
// The second writes through the binding and from another thread, then checks the queued change
// signals and what the readers see. Both work on the shared UserDefaults::standard(), so a key
// written for a moment has to be removed again before absence is tested.
QString s(const char *text)
{
    return QString::fromUtf8(text);
}

// Stands in for the secret store and answers that nothing is saved, so the share configurations
// are built from the defaults alone.
QCoro::Task<std::optional<QString>> noSecret(QString)
{
    co_return std::nullopt;
}

// Two Supabase configurations are kept because one is read with no backend mode stored and
// supplies the mode, while the other is read in the custom mode and supplies the fields.
struct ShareReaders {
    api::SupabaseShareConfig absentMode;
    api::SupabaseShareConfig supabase;
    api::BYOBackendConfig byo;
};

// The order matters: the configurations that need an absent mode are read first, then the mode is
// stored for one more read and removed. Left in place, it would make the backend row differ from
// its default and break the final check that no key exists.
ShareReaders shareReadersWithout(UserDefaults &defaults)
{
    api::setShareSecretReader(noSecret);
    ShareReaders readers;
    readers.absentMode = ombrix::waitFor(api::SupabaseShareConfig::current());
    readers.byo = ombrix::waitFor(api::BYOBackendConfig::current());
    // The Supabase fields are read only in the custom mode.
    defaults.setString(api::ShareSettingsKeys::kBackendMode, s("customSupabase"));
    // Only the mode is stored at this point; the URL, bucket, table and pattern are still absent,
    // so their values are the reader's own fallbacks.
    readers.supabase = ombrix::waitFor(api::SupabaseShareConfig::current());
    defaults.remove(api::ShareSettingsKeys::kBackendMode);
    // The reader is set for the whole process, so it is cleared before returning.
    api::setShareSecretReader({});
    return readers;
}

} // namespace

TEST(SettingsPreferences, AnAbsentKeyReadsAsWhatItsReaderApplies)
{
    test::TempHome home;
    platform::BundleInfo::ScopedOverride bundle { QVariantMap { { s("OmbrixBuildChannel"), s("production") } } };
    UserDefaults &defaults = UserDefaults::standard();
    PreferenceBinding binding(defaults);
    // A new preference has to fail here first. The map below covers 21 keys, and the two treated
    // separately after the loop bring the total to 23.
    ASSERT_EQ(preferenceTable().size(), 23);

    const ShareReaders share = shareReadersWithout(defaults);
    const RecordingMenuSettings recording = RecordingMenuSettings::read(defaults);
    QTemporaryDir take;
    // The editor is given these defaults explicitly, and its recording path lies in a temporary
    // directory that outlives it.
    const editor::EditorState editor(QUuid::createUuid(), QUrl::fromLocalFile(take.filePath(s("screen.mp4"))),
        std::nullopt, std::nullopt, editor::EditorServices { nullptr, &defaults });
    namespace keys = api::ShareSettingsKeys;
    namespace editorKeys = editor::EditorDefaultsKeys;

    // Each value comes from the code that uses the key, converted to the form the table stores.
    // For the chrome style anything but automatic becomes "?", which cannot match. For auto zoom
    // an absent key is an empty optional, which differs from false and therefore counts as on.
    const QMap<QString, QVariant> readers {
        { keys::kBackendMode, api::shareBackendModeName(share.absentMode.mode) },
        { keys::kCustomSupabaseURL, share.supabase.baseURL },
        { keys::kCustomSupabaseBucket, share.supabase.bucket },
        { keys::kCustomMetadataTable, share.supabase.metadataTable },
        { keys::kCustomShareURLPattern, share.supabase.shareURLPattern },
        { keys::kBYOBackendURL, share.byo.baseURL },
        { keys::kBYOShareHost, share.byo.shareHost },
        { editorKeys::kCursorRing, model::CursorRingStyle::presetName(editor.cursorRingStyle()) },
        { editorKeys::kShowCursorRing, editor.showCursorRing() },
        { editorKeys::kChromeStyle,
            editor.chromeStyle() == model::MacWindowChromeStyle::automatic ? s("auto") : s("?") },
        { editorKeys::kAutoZoomOnClicks, defaults.optionalBool(editorKeys::kAutoZoomOnClicks) != false },
        { RecordingMenuSettings::kIncludeSystemAudioKey, recording.includeSystemAudio },
        { RecordingMenuSettings::kIncludeWebcamKey, recording.includeWebcam },
        { RecordingMenuSettings::kIncludeMicrophoneKey, recording.includeMicrophone },
        { s(share::kDefaultSharePermissionKey), share::resolvedSharePermission(std::nullopt, defaults) },
        { s(app::AppAnalyticsClient::kEnabledKey), app::AppAnalytics::isEnabled() },
        { RecordingMenuSettings::kCameraIDKey, recording.cameraID },
        { RecordingMenuSettings::kMicrophoneIDKey, recording.microphoneID },
        { kHotkeyNewRecordingEnabledKey, defaults.boolValue(kHotkeyNewRecordingEnabledKey) },
        { kHotkeyScreenshotEnabledKey, defaults.boolValue(kHotkeyScreenshotEnabledKey) },
        { capture::ScreenshotService::kDestinationKey,
            capture::ScreenshotService::rawValue(capture::ScreenshotService::currentDestination(defaults)) },
    };
    for (const Preference &p : preferenceTable()) {
        SCOPED_TRACE(p.key.toStdString());
        // The window's side is checked for every row, the reader's side only where the map has an
        // entry.
        EXPECT_EQ(binding.value(p.key), p.defaultValue);
        if (readers.contains(p.key)) {
            EXPECT_EQ(readers.value(p.key), p.defaultValue);
        }
    }
    // Two keys whose readers differ from the window while absent: the custom share
    // host falls back to the hosted share host, and the upload limit of the Supabase
    // and own backends is 48 MiB (the hosted one 512 MiB).
    EXPECT_FALSE(share.supabase.shareHost.isEmpty());
    EXPECT_EQ(share::maxShareUploadBytes(defaults), 48 * 1024 * 1024);
    EXPECT_EQ(binding.real(s(share::kShareMaxUploadMBKey)), 512.0);

    // Reading wrote nothing.
    EXPECT_TRUE(defaults.allKeys().isEmpty()) << defaults.allKeys().join(s(", ")).toStdString();
}

TEST(SettingsPreferences, WritesKeepTheirTypeAndEveryWriteIsAnnouncedOnTheBindingsThread)
{
    test::TempHome home;
    UserDefaults &defaults = UserDefaults::standard();
    PreferenceBinding binding(defaults);
    QSignalSpy changed(&binding, &PreferenceBinding::changed);
    // A fraction is used so that rounding to whole megabytes anywhere on the way would show.
    binding.setReal(s(share::kShareMaxUploadMBKey), 100.5);
    binding.setBoolean(kHotkeyScreenshotEnabledKey, true);
    binding.setString(capture::ScreenshotService::kDestinationKey, s("desktop"));
    // The signals wait in the event loop, so the three writes so far have announced nothing yet.
    EXPECT_EQ(changed.count(), 0) << "queued";
    // A write from another thread arrives here too.
    std::thread([&defaults] { defaults.setBool(RecordingMenuSettings::kIncludeWebcamKey, true); }).join();
    QCoreApplication::processEvents();
    // Three writes here and one from the thread make four. The check is fatal because the next
    // line indexes the fourth signal, which is the webcam key since the thread started after the
    // other writes.
    ASSERT_EQ(changed.count(), 4);
    EXPECT_EQ(changed.at(3).at(0).toString(), RecordingMenuSettings::kIncludeWebcamKey);
    EXPECT_EQ(defaults.optionalDouble(s(share::kShareMaxUploadMBKey)), 100.5);
    EXPECT_EQ(share::maxShareUploadBytes(defaults), 105381888); // 100.5 MiB, whole bytes
    EXPECT_EQ(binding.real(s(share::kShareMaxUploadMBKey)), 100.5);
    EXPECT_TRUE(binding.boolean(kHotkeyScreenshotEnabledKey));
    EXPECT_EQ(
        capture::ScreenshotService::currentDestination(defaults), capture::ScreenshotService::Destination::desktop);
    EXPECT_TRUE(RecordingMenuSettings::read(defaults).includeWebcam);
    // A value of the wrong type reads as the default.
    defaults.setString(kHotkeyNewRecordingEnabledKey, s("maybe"));
    // The text "maybe" is no boolean, so the result is the table's default, off.
    EXPECT_FALSE(binding.boolean(kHotkeyNewRecordingEnabledKey));
}
