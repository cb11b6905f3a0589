// The Sharing and Connections pages of the settings window over the real account
// stack, the keyring fake and the standard preferences in a temporary home.
#include "AccountTestSupport.h"
#include "SettingsWindowLookup.h"
#include "SharingTestSupport.h"

#include "account/ConnectionsStore.h"
#include "account/ui/ConnectionsView.h"
#include "api/Configuration.h"
#include "api/ShareBackendConfig.h"
#include "services/KovaTheme.h"
#include "settings/ConnectionsSummary.h"
#include "settings/ShareBackendProbe.h"
#include "settings/ShareBackendSetup.h"
#include "settings/ui/SettingsWidgets.h"
#include "settings/ui/window/SettingsWindow.h"
#include "share/clients/ShareRecord.h"

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace ombrix;
using namespace ombrix::settings;
using namespace ombrix::settings::ui;
using test::PeerReply;

namespace {

namespace keys = api::ShareSettingsKeys;

// The limit is stored under this key as a double in megabytes, so 53.0 stands for 53 * 1048576
// bytes when an upload is checked.
const QString kMaxUploadKey = QStringLiteral("kovaShareMaxUploadMB");

// Fixture for each test here: the base classes supply the account stack, the keyring, the hosted
// peer and the window lookup, and the helpers below drive the page by object name. A test opens
// the page, expands the backend group, types or clicks, then reads the status line, the
// preferences and the keyring, so one action is checked in all three places.
struct Sharing : test::Stack, test::SettingsWindowLookup {
    test::ShareSecretsFromKeychain secrets;
    // open() copies this into the services, so a different value has to be set before the window
    // is opened. A minute is far beyond the 400 ms reply used below, so a connection test ends by
    // its verdict and not by running out of time.
    std::chrono::milliseconds probeTimeout { std::chrono::seconds(60) };

    // Waits for the window to be exposed before switching the page, because the visibility checks
    // and screenshots need a window that is really on screen. Cameras and microphones are answered
    // with empty lists, so the result does not depend on the devices of the machine. The services
    // hold plain pointers into this fixture, which therefore has to outlive the window.
    SettingsWindow *open(SettingsPage page = SettingsPage::sharing)
    {
        SettingsServices s;
        s.backend = backend.get();
        s.cameras = [] { return QList<capture::CaptureDevice> {}; };
        s.microphones = s.cameras;
        s.network = &network;
        s.probeTimeout = probeTimeout;
        s.deepLink = &router;
        window = SettingsWindow::present(nullptr, s);
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.data()));
        window->showPage(page);
        return window;
    }
    // Takes the part after "settings.sharing.", which may itself hold dots: "mode.hosted" looks up
    // "settings.sharing.mode.hosted".
    QPushButton *button(const char *name) const
    {
        return child<QPushButton>(QStringLiteral("settings.sharing.") + QString::fromUtf8(name));
    }
    // Takes the whole object name, unlike button(). The fields for plain settings are named after
    // their preference key, so keys::kCustomShareHost finds the field and the stored value alike.
    QLineEdit *field(const QString &name) const { return child<QLineEdit>(name); }
    StatusLine *status() const { return child<StatusLine>(QStringLiteral("settings.sharing.status")); }
    // A hidden status line reads as empty whatever text it still holds, so comparing with
    // QString() asks whether the user sees a message.
    QString line() const { return status()->isVisible() ? status()->text() : QString(); }
    void expand() { child<Disclosure>(QStringLiteral("settings.sharing.ownBackends"))->setExpanded(true); }
    // Replaces the content of a field: everything is selected and deleted first, so an empty text
    // clears the field. The signal then carries the field's own text and not the argument, so
    // listeners get what the line edit really holds.
    void type(QLineEdit *into, const QString &text)
    {
        into->setFocus();
        into->selectAll();
        QTest::keyClick(into, Qt::Key_Delete);
        // Typed as the user does, so textEdited carries it.
        into->insert(text);
        Q_EMIT into->textEdited(into->text());
    }
    // The placeholder keeps a mode that was never written apart from one stored as an empty
    // string.
    QString storedMode() const
    {
        return UserDefaults::standard().string(keys::kBackendMode).value_or(QStringLiteral("(absent)"));
    }
    // Blocks until the keyring has answered; std::nullopt means that no such item is stored.
    std::optional<QString> secret(const char *name) { return ombrix::waitFor(account::keychainRead(name)); }
    // reject() alone leaves the window waiting for its deferred deletion, which an ordinary
    // processEvents() call at this level would not carry out. Sending that event explicitly
    // destroys the window here, and the guarded pointer turns null. Calling it with no window open
    // does no harm.
    void closeWindow()
    {
        if (window)
            window->reject();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // The window goes first, while the backend, network and router it points to still exist; the
    // base classes are destroyed after this body. The reload counter is static and a reload can
    // outlast its window, so the wait keeps one test's work from running into the next.
    ~Sharing()
    {
        if (window)
            delete window.data();
        EXPECT_TRUE(test::waitUntil([] { return SettingsWindow::teamReloadsRunning() == 0; }));
    }
};

// An unreadable file gives an empty array, so a caller that checks for absent text has to assert
// that something was read.
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Several rounds, because handling one event can post another that a single pass might leave in
// the queue.
void settle()
{
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

// The clipboard may have no data object at all, which counts as empty text here.
QString clipboardText()
{
    const QMimeData *data = QGuiApplication::clipboard()->mimeData();
    return data ? data->text() : QString();
}

} // namespace

// Follows a secret through blank input, a stopped keyring, a successful save, a clear and a
// reopened window. The rule throughout is that the keyring has to succeed before the field is
// emptied or the mode is changed.
TEST(UiSharingSettings, SavedKeysGoTrimmedToTheKeyringOnlyAndAFailureKeepsEverything)
{
    Sharing h;
    h.open();
    h.expand();
    QLineEdit *key = h.field(QStringLiteral("settings.sharing.supabaseAnonKey"));
    QLineEdit *token = h.field(QStringLiteral("settings.sharing.byoBearerToken"));
    EXPECT_EQ(key->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(key->actions().isEmpty()) << "no reveal action";
    EXPECT_FALSE(h.button("saveKey")->isEnabled());

    // Blanks enable the button and save nothing.
    h.type(key, QStringLiteral("  \n"));
    // The button goes by the raw text, so two blanks and a line break enable it. Trimming happens
    // in the save itself, which finds nothing left and returns without touching the keyring, the
    // mode, the field or the status line.
    ASSERT_TRUE(h.button("saveKey")->isEnabled());
    h.button("saveKey")->click();
    QCoreApplication::processEvents();
    EXPECT_EQ(h.storedMode(), QStringLiteral("(absent)"));
    EXPECT_EQ(key->text(), QStringLiteral("  \n"));
    EXPECT_EQ(h.line(), QString());
    EXPECT_EQ(h.keyring.itemCount(), 0);

    // With the keyring stopped: red, and the field and the mode stay.
    h.keyring.setAvailable(false);
    h.type(key, QStringLiteral("  k1\n"));
    h.button("saveKey")->click();
    ASSERT_TRUE(test::waitUntil([&] { return !h.line().isEmpty(); }));
    // Just the prefix is compared, since the rest of the sentence depends on the error the keyring
    // reports.
    EXPECT_TRUE(h.line().startsWith(QStringLiteral("Failed · "))) << h.line().toStdString();
    EXPECT_EQ(h.status()->shownRole(), Role::danger);
    // The text stays exactly as typed, blanks included, so the next click can retry without typing
    // it again.
    EXPECT_EQ(key->text(), QStringLiteral("  k1\n"));
    EXPECT_EQ(h.storedMode(), QStringLiteral("(absent)"));
    EXPECT_TRUE(h.button("saveKey")->isEnabled()) << "enabled again after the answer";

    h.keyring.setAvailable(true);
    h.button("saveKey")->click();
    // Checked before any event is processed: the click itself has to disable the button, or a
    // second click could start another save while the first is waiting.
    EXPECT_FALSE(h.button("saveKey")->isEnabled()) << "disabled while the keyring works";
    ASSERT_TRUE(test::waitUntil([&] { return h.line() == QStringLiteral("Custom key saved."); }));
    EXPECT_EQ(h.status()->shownRole(), Role::success);
    EXPECT_EQ(key->text(), QString());
    // Saving a secret also selects the backend it belongs to: the key selects customSupabase here,
    // and the token selects byoHTTP further down.
    EXPECT_EQ(h.storedMode(), QStringLiteral("customSupabase"));
    EXPECT_EQ(h.secret(account::keychainAccount::kCustomSupabaseAnonKey), QStringLiteral("k1"));

    h.type(token, QStringLiteral("\ttok-secret-9 "));
    h.button("saveToken")->click();
    ASSERT_TRUE(test::waitUntil([&] { return h.line() == QStringLiteral("BYO token saved."); }));
    EXPECT_EQ(h.storedMode(), QStringLiteral("byoHTTP"));
    EXPECT_EQ(h.secret(account::keychainAccount::kBYOBackendBearerToken), QStringLiteral("tok-secret-9"));

    // Clearing the token keeps the mode; a typed secret is gone on the next opening.
    h.button("useCustom")->click();
    // The token save left byoHTTP behind. Moving to customSupabase first makes the later check
    // meaningful, since a clear that selected its own backend would now be noticed.
    EXPECT_EQ(h.line(), QStringLiteral("Custom backend selected."));
    // Text that is typed but not saved has to be dropped by the clear and must not reach the
    // keyring or the preferences.
    h.type(token, QStringLiteral("never-saved"));
    h.button("clearToken")->click();
    ASSERT_TRUE(test::waitUntil([&] { return h.line() == QStringLiteral("BYO token cleared."); }));
    EXPECT_EQ(h.storedMode(), QStringLiteral("customSupabase"));
    EXPECT_EQ(h.secret(account::keychainAccount::kBYOBackendBearerToken), std::nullopt);
    h.type(key, QStringLiteral("typed-only"));
    h.closeWindow();
    h.open();
    h.expand();
    EXPECT_EQ(h.field(QStringLiteral("settings.sharing.supabaseAnonKey"))->text(), QString());
    EXPECT_EQ(h.line(), QString());

    // Flushes values still held in memory, so that the file read next shows everything this test
    // has stored.
    UserDefaults::standard().sync();
    const QByteArray config = fileBytes(UserDefaults::standard().filePath());
    // An empty read would let every check for an absent secret pass without having looked at
    // anything.
    ASSERT_FALSE(config.isEmpty());
    for (const char *secret : { "k1", "tok-secret-9", "typed-only", "never-saved" }) {
        SCOPED_TRACE(secret);
        // The value is searched with its quotes, as a whole string. Something as short as "k1"
        // could otherwise match inside an unrelated key or value.
        EXPECT_FALSE(config.contains(QByteArray("\"") + secret + "\""));
        for (const QString &logged : h.log.lines()) {
            // Log lines are compared word by word for the same reason: "saved: k1" splits into
            // "saved" and "k1" and would be caught, while a longer word that merely contains k1 is
            // not.
            for (const QString &word : logged.split(QRegularExpression(QStringLiteral("[\\s:,\"]+"))))
                EXPECT_NE(word, QString::fromUtf8(secret)) << logged.toStdString();
        }
    }
}

// A keyring change must not depend on the window that started it. The held store stops the change
// halfway, the window is destroyed, and the change is then let through and checked in the keyring
// and the preferences.
TEST(UiSharingSettings, AKeyringChangeFinishesWhenTheWindowClosesWhileItWaits)
{
    Sharing h;
    test::HeldSecretStore held(h.keyring);
    // Declared after the held store and so undone before it, which keeps the installed backend
    // from pointing at an object that is already gone.
    account::ScopedKeychainBackend installed(held);
    const QString bearer = QString::fromUtf8(account::keychainAccount::kBYOBackendBearerToken);

    // "Save key", then the window closes before the keyring has answered: the key is
    // stored and the mode switched with it.
    h.open();
    h.expand();
    held.hold();
    h.type(h.field(QStringLiteral("settings.sharing.supabaseAnonKey")), QStringLiteral("k1"));
    h.button("saveKey")->click();
    // Closing has to wait for this: one waiting change proves that the save has reached the
    // keyring and is still unanswered.
    ASSERT_TRUE(test::waitUntil([&] { return held.waitingChanges() == 1; }));
    h.closeWindow();
    // The null pointer shows that the window is destroyed and not just hidden, so nothing it owned
    // can finish the work.
    ASSERT_FALSE(h.window);
    held.release();
    // With the window gone there is no status line to watch, so the stored mode serves as the sign
    // that the save has finished.
    ASSERT_TRUE(test::waitUntil([&] { return h.storedMode() == QStringLiteral("customSupabase"); }));
    EXPECT_EQ(h.secret(account::keychainAccount::kCustomSupabaseAnonKey), QStringLiteral("k1"));

    // "Reset custom fields" closed in the middle removes both secrets.
    ombrix::waitFor(account::keychainSave(QStringLiteral("tok"), bearer));
    // Two secrets are in the keyring now, "k1" from the first half and "tok" saved above, so a
    // reset that stopped after one removal would leave an item behind.
    h.open();
    h.expand();
    held.hold();
    h.button("reset")->click();
    ASSERT_TRUE(test::waitUntil([&] { return held.waitingChanges() == 1; }));
    h.closeWindow();
    held.release();
    // The wait is for the token alone. The key is then read without waiting again, so its removal
    // has to be complete by the time the token is gone.
    ASSERT_TRUE(test::waitUntil([&] { return !h.secret(account::keychainAccount::kBYOBackendBearerToken); }));
    EXPECT_EQ(h.secret(account::keychainAccount::kCustomSupabaseAnonKey), std::nullopt);
    EXPECT_EQ(h.keyring.itemCount(), 0);
}

// Covers the two buttons that work on the custom fields as a group: copying the setup script,
// which puts the table and bucket names into SQL, and the reset, which touches both the
// preferences and the keyring.
TEST(UiSharingSettings, ResetRestoresTheBundleDefaultsAndSetupScriptRefusesUnsafeNames)
{
    Sharing h;
    UserDefaults &defaults = UserDefaults::standard();
    h.open();
    h.expand();
    // The trailing blank is deliberate. Plain settings are stored on each edit without trimming,
    // unlike the secrets, which are trimmed when saved.
    h.type(h.field(keys::kCustomSupabaseURL), QStringLiteral("https://abc.supabase.co "));
    EXPECT_EQ(defaults.string(keys::kCustomSupabaseURL), QStringLiteral("https://abc.supabase.co ")) << "as typed";
    h.type(h.field(keys::kCustomShareHost), QStringLiteral("https://s.example.com"));
    h.type(h.field(keys::kBYOBackendURL), QStringLiteral("https://byo.example.com"));
    h.type(h.field(keys::kCustomMetadataTable), QString());
    h.type(h.field(keys::kCustomSupabaseBucket), QString());

    // Empty names: the built-in ones in every place.
    h.button("copySQL")->click();
    EXPECT_EQ(h.line(), kSetupSQLCopied);
    EXPECT_EQ(h.status()->shownRole(), Role::success);
    // The built-in table name has an underscore and the built-in bucket name a hyphen. The whole
    // script is compared, so any change to its wording, policies or line breaks has to be made
    // here too.
    const QString golden = QStringLiteral(
        "-- Ombrix custom Supabase setup\n"
        "create table if not exists public.kova_exports (\n"
        "  id uuid primary key,\n  title text,\n  video_url text not null,\n  video_path text not null,\n"
        "  sidecar_url text,\n  duration double precision,\n  width integer,\n  height integer,\n"
        "  export_kind text,\n  visibility text default 'public',\n  permission text default 'comment',\n"
        "  created_at timestamptz not null default now()\n);\n\n"
        "alter table public.kova_exports enable row level security;\n\n"
        "create policy \"Ombrix public read shares\"\non public.kova_exports\nfor select\nto anon\n"
        "using (visibility = 'public');\n\n"
        "create policy \"Ombrix anon create shares\"\non public.kova_exports\nfor insert\nto anon\n"
        "with check (true);\n\n"
        "create policy \"Ombrix anon delete shares\"\non public.kova_exports\nfor delete\nto anon\n"
        "using (true);\n\n"
        "-- Create a public Storage bucket named \"kova-exports\" in the Supabase dashboard.\n"
        "-- Add Storage policies that allow anon INSERT/SELECT/DELETE on objects in that bucket.");
    EXPECT_EQ(clipboardText(), golden);
    // Plain text is the sole format offered, so an editor has no rich version to paste instead.
    EXPECT_EQ(QGuiApplication::clipboard()->mimeData()->formats(), QStringList { QStringLiteral("text/plain") });

    h.type(h.field(keys::kCustomMetadataTable), QStringLiteral("Shares_2"));
    h.type(h.field(keys::kCustomSupabaseBucket), QStringLiteral("clips.v-2"));
    h.button("copySQL")->click();
    // The expected script is derived from the first one. The two replacements cannot disturb each
    // other because kova_exports and kova-exports differ in one character.
    QString custom = golden;
    custom.replace(QStringLiteral("kova_exports"), QStringLiteral("Shares_2"));
    custom.replace(QStringLiteral("kova-exports"), QStringLiteral("clips.v-2"));
    EXPECT_EQ(clipboardText(), custom);
    // Five places name the table: create table, alter table and the three policies. A missed one
    // would leave the script working on two different tables.
    EXPECT_EQ(clipboardText().count(QStringLiteral("public.Shares_2")), 5);

    // Names that would change what the script does copy nothing.
    const struct {
        const char *table;
        const char *bucket;
    } unsafe[] = { { "x; drop table y", "b" }, { "t", "b\"\ndrop table y; --" }, { "1table", "b" }, { "t", "b c" } };
    // Each pair has one name that is refused and one that is accepted, so both are shown to be
    // checked on their own: a table with a statement separator, a bucket with a quote and line
    // break, a table starting with a digit, and a bucket with a blank.
    for (const auto &u : unsafe) {
        SCOPED_TRACE(u.table);
        h.type(h.field(keys::kCustomMetadataTable), QString::fromUtf8(u.table));
        h.type(h.field(keys::kCustomSupabaseBucket), QString::fromUtf8(u.bucket));
        h.button("copySQL")->click();
        EXPECT_EQ(h.line(), kSetupSQLRefused);
        EXPECT_EQ(h.status()->shownRole(), Role::danger);
        // A refusal leaves the clipboard alone, so it still holds the script from the last
        // accepted names.
        EXPECT_EQ(clipboardText(), custom);
    }

    // Reset: the bundle's values, both secrets gone, the mode kept.
    ombrix::waitFor(account::keychainSave(QStringLiteral("k"), QStringLiteral("customSupabaseAnonKey")));
    ombrix::waitFor(account::keychainSave(QStringLiteral("t"), QStringLiteral("byoBackendBearerToken")));
    // Picks a mode other than the hosted one, so that a reset which also put the mode back would
    // be noticed.
    h.button("useBYO")->click();
    h.button("reset")->click();
    ASSERT_TRUE(test::waitUntil([&] { return h.line() == QStringLiteral("Custom backend cleared."); }));
    EXPECT_EQ(h.storedMode(), QStringLiteral("byoHTTP"));
    settle();
    // The stored value is optional, and comparing it with an empty string fails when nothing is
    // stored. The reset therefore has to write the empty text and not just remove the key.
    EXPECT_EQ(defaults.string(keys::kCustomSupabaseURL), QString());
    EXPECT_EQ(defaults.string(keys::kCustomSupabaseBucket), QStringLiteral("kova-exports"));
    EXPECT_EQ(defaults.string(keys::kCustomMetadataTable), QStringLiteral("kova_exports"));
    // Worked out through the same lookup with the same fallback, so the check holds whether or not
    // the bundle names a share host.
    EXPECT_EQ(defaults.string(keys::kCustomShareHost),
        api::infoPlistString(QStringLiteral("OmbrixShareHost"), QString::fromUtf8(api::defaults::kShareHost)));
    EXPECT_EQ(defaults.string(keys::kCustomShareURLPattern), QStringLiteral("/s/"));
    EXPECT_EQ(defaults.string(keys::kBYOBackendURL), QString());
    EXPECT_EQ(h.field(keys::kBYOBackendURL)->text(), QString());
    EXPECT_EQ(h.secret(account::keychainAccount::kCustomSupabaseAnonKey), std::nullopt);
    EXPECT_EQ(h.secret(account::keychainAccount::kBYOBackendBearerToken), std::nullopt);

    // A keyring that refuses the removal says so.
    h.keyring.setAvailable(false);
    // Both secrets are already gone, yet the reset still asks the keyring, so a stopped keyring is
    // reported even when there is nothing to remove.
    h.button("reset")->click();
    ASSERT_TRUE(test::waitUntil([&] { return h.line().startsWith(QStringLiteral("Failed · ")); }));
    EXPECT_EQ(h.status()->shownRole(), Role::danger);
}

// Showing a value must not write it. The test stores odd values, looks at what the page makes of
// them, checks that they are unchanged, and then lets a click replace them.
TEST(UiSharingSettings, ModePickerPermissionAndUploadLimitStoreOnlyWhatTheUserChanges)
{
    Sharing h;
    UserDefaults &defaults = UserDefaults::standard();
    // Set before the window opens, so the page meets an unknown mode on its first fill. It shows
    // the hosted badge for it but leaves the stored text alone.
    defaults.setString(keys::kBackendMode, QStringLiteral("mystery"));
    h.open();
    h.expand();
    // Collects every checked mode button and not just the first, so two buttons checked together
    // would show up as a longer list.
    const auto checked = [&] {
        QStringList on;
        for (const char *mode : { "hosted", "customSupabase", "byoHTTP" }) {
            if (h.button((QByteArray("mode.") + mode).constData())->isChecked())
                on << QString::fromUtf8(mode);
        }
        return on;
    };
    EXPECT_EQ(checked(), QStringList {}) << "an unknown mode checks none";
    EXPECT_FALSE(h.child(QStringLiteral("settings.sharing.hostedBadge"))->isHidden());
    EXPECT_EQ(h.storedMode(), QStringLiteral("mystery"));
    h.button("mode.customSupabase")->click();
    EXPECT_EQ(checked(), QStringList { QStringLiteral("customSupabase") });
    EXPECT_EQ(h.storedMode(), QStringLiteral("customSupabase"));
    settle();
    EXPECT_TRUE(h.child(QStringLiteral("settings.sharing.hostedBadge"))->isHidden());
    EXPECT_EQ(h.child<QLabel>(QStringLiteral("settings.sharing.caption"))->text(),
        QStringLiteral("Uploads share links to your Supabase project and storage bucket."));
    h.button("mode.customSupabase")->click();
    EXPECT_EQ(checked(), QStringList { QStringLiteral("customSupabase") }) << "a second click keeps it";
    EXPECT_EQ(h.line(), QString()) << "the picker writes no status";

    auto *permission = h.child<QComboBox>(QStringLiteral("kovaDefaultSharePermission"));
    EXPECT_EQ(permission->width(), 180);
    EXPECT_EQ(permission->currentData().toString(), QStringLiteral("comment"));

    // The stepper shows the limit the chosen backend applies: with no value stored,
    // 48 MB for a Supabase project or an own backend and 512 MB for the hosted one.
    auto *label = h.child<QLabel>(QStringLiteral("settings.sharing.uploadLimitLabel"));
    auto *down = h.child<QToolButton>(QStringLiteral("settings.sharing.uploadLimitDown"));
    auto *up = h.child<QToolButton>(QStringLiteral("settings.sharing.uploadLimitUp"));
    EXPECT_EQ(label->text(), QStringLiteral("Share upload fallback limit: 48 MB"));
    h.button("mode.byoHTTP")->click();
    settle();
    EXPECT_EQ(label->text(), QStringLiteral("Share upload fallback limit: 48 MB"));
    // A step goes from the limit shown, and what is stored is what the backend applies.
    up->click();
    // 48 is shown with nothing stored, so one step of 5 up stores 53.
    EXPECT_EQ(defaults.optionalDouble(kMaxUploadKey), 53.0);
    // Reads the limit back through the code that applies it to uploads, which ties the stored
    // megabytes to the bytes really allowed.
    EXPECT_EQ(share::maxShareUploadBytes(defaults), qint64(53) * 1048576);
    // Without this the stored 53 would also be shown for the hosted service, and its own default
    // could not be seen.
    defaults.remove(kMaxUploadKey);
    h.button("mode.hosted")->click();
    settle();
    // Then 512 for the hosted service, then 507 ... 12, 10, and never below.
    EXPECT_EQ(label->text(), QStringLiteral("Share upload fallback limit: 512 MB"));
    EXPECT_FALSE(defaults.contains(kMaxUploadKey)) << "nothing written by showing it";
    QList<double> seen;
    // Step n from 512 gives 512 - 5n. Step 100 reaches 12, step 101 would give 7 and is held at
    // 10, and step 102 stays at 10, so 102 clicks cover the walk down and the stop at the bottom.
    for (int i = 0; i < 102; ++i) {
        down->click();
        // A click that stored nothing is recorded as -1, which matches none of the expected
        // values.
        seen << defaults.optionalDouble(kMaxUploadKey).value_or(-1);
    }
    EXPECT_EQ(seen.at(0), 507.0);
    EXPECT_EQ(seen.at(1), 502.0);
    EXPECT_EQ(seen.at(99), 12.0);
    EXPECT_EQ(seen.at(100), 10.0);
    EXPECT_EQ(seen.at(101), 10.0);
    settle();
    EXPECT_EQ(label->text(), QStringLiteral("Share upload fallback limit: 10 MB"));

    // A stored value outside the range is shown as the backend applies it (the hosted
    // service caps it at 512) and rewritten only by a step.
    defaults.setDouble(kMaxUploadKey, 1000.7);
    settle();
    EXPECT_EQ(label->text(), QStringLiteral("Share upload fallback limit: 512 MB"));
    h.button("mode.customSupabase")->click();
    settle();
    // The fraction is cut and not rounded: 1000.7 reads as 1000. The same stored value reads as
    // 512 for the hosted service, so the label depends on the mode as well as the number.
    EXPECT_EQ(label->text(), QStringLiteral("Share upload fallback limit: 1000 MB"));
    EXPECT_EQ(defaults.optionalDouble(kMaxUploadKey), 1000.7);
    // The step would lead to about 1005, above the range a step may store, so 512 is written even
    // though this backend accepted the larger value.
    up->click();
    EXPECT_EQ(defaults.optionalDouble(kMaxUploadKey), 512.0);
    // A value that is not a number counts as the default of 512, so one step down gives 507.
    EXPECT_EQ(steppedUploadLimit(std::numeric_limits<double>::quiet_NaN(), -1), 507.0);
    // An infinite value has no number to print, so the label shows a dash in its place.
    EXPECT_EQ(
        uploadLimitLabel(std::numeric_limits<double>::infinity()), QStringLiteral("Share upload fallback limit: — MB"));
}

// One connection test runs at a time and keeps the mode it started with. The slow reply leaves
// time to look at the button in its busy state and to change the mode underneath it.
TEST(UiSharingSettings, TheTestButtonWaitsForItsVerdictAndAModeChangeMeanwhileChangesNothing)
{
    Sharing h;
    // Points the hosted service at the local peer before the window opens, so the probe's request
    // can be counted and delayed.
    UserDefaults::standard().setString(QStringLiteral("hollowpineAPIBaseURL"), h.hosted.baseURL().toString());
    // Without the delay the verdict could arrive before the mode is changed below, and the test
    // would prove nothing.
    h.hosted.route("GET", QStringLiteral("/health"), PeerReply::empty(200).after(std::chrono::milliseconds(400)));
    h.open();
    QPushButton *test = h.button("test");
    EXPECT_EQ(test->text(), QStringLiteral("Test connection"));
    test->click();
    EXPECT_EQ(test->text(), ShareBackendProbe::kTesting);
    EXPECT_FALSE(test->isEnabled());
    EXPECT_EQ(h.line(), ShareBackendProbe::kTesting);
    EXPECT_EQ(h.status()->shownRole(), Role::mutedText);
    // Taken while the button shows its busy text, so the later comparison shows that the change of
    // text does not alter its height.
    const QSize before = test->size();
    // The test read the mode when it started.
    h.button("mode.customSupabase")->click();
    // No session was stored, so the hosted verdict is the signed-out one and still counts as a
    // success. A probe that had followed the click to customSupabase would have reported missing
    // settings instead.
    ASSERT_TRUE(test::waitUntil([&] { return test->isEnabled(); }));
    EXPECT_EQ(h.line(), ShareBackendProbe::kHostedSignedOut);
    EXPECT_EQ(h.status()->shownRole(), Role::success);
    EXPECT_EQ(test->text(), QStringLiteral("Test connection"));
    EXPECT_EQ(test->size().height(), before.height());
    EXPECT_LT(test->width(), h.window->width() / 2) << "the button keeps its own width";

    // The Supabase test now, with nothing saved: red, and nothing sent.
    const int sent = h.hosted.requestCount();
    test->click();
    ASSERT_TRUE(test::waitUntil([&] { return test->isEnabled(); }));
    EXPECT_EQ(h.line(), ShareBackendProbe::kSupabaseMissing);
    EXPECT_EQ(h.status()->shownRole(), Role::danger);
    EXPECT_EQ(h.hosted.requestCount(), sent);

    // Closing the window during a test ends it quietly.
    h.button("mode.hosted")->click();
    // The health reply still takes 400 ms, so the window is closed while this test is waiting for
    // it.
    h.button("test")->click();
    h.closeWindow();
    EXPECT_FALSE(h.window);
}

// The first half checks the summary as a plain function, the second half checks that the page
// follows the connection store while it is open and that the manage button opens a sheet on top of
// the window.
TEST(UiSharingSettings, ConnectionsShowTheXLinkAndOpenTheSheetOverSettings)
{
    using api::KovaConnection;
    // The name is optional so that a missing user name and an empty one can be told apart.
    const auto link = [](const char *provider, std::optional<QString> name) {
        KovaConnection c;
        c.provider = QString::fromUtf8(provider);
        c.providerUsername = std::move(name);
        return c;
    };
    // The provider has to be exactly "twitter" in lower case. The first matching link decides even
    // when a later one has a name, and the name is passed on unchanged, whether missing, empty or
    // in mixed case.
    const struct {
        const char *name;
        QList<KovaConnection> list;
        ConnectionsSummary summary;
    } cases[] = {
        { "none", {}, {} },
        { "capital T", { link("Twitter", QStringLiteral("ada")) }, {} },
        { "no user name", { link("twitter", std::nullopt) }, { true, std::nullopt } },
        { "empty user name", { link("twitter", QString()) }, { true, QString() } },
        { "only the second named", { link("twitter", std::nullopt), link("twitter", QStringLiteral("b")) },
            { true, std::nullopt } },
        { "as stored", { link("slack", QStringLiteral("x")), link("twitter", QStringLiteral("Ada_L0vel4ce")) },
            { true, QStringLiteral("Ada_L0vel4ce") } },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(summarizeConnections(c.list), c.summary);
    }

    Sharing h;
    h.storeSession(QStringLiteral("ada@example.com"), 600);
    // The session has to be stored before this and the connections loaded after it, since loading
    // them needs the signed-in state.
    ombrix::waitFor(h.backend->bootstrap());
    ombrix::waitFor(h.backend->connections().load());
    h.open(SettingsPage::connections);
    auto *badge = h.child(QStringLiteral("settings.connections.badge"));
    auto *handle = h.child<QLabel>(QStringLiteral("settings.connections.handle"));
    // The expected handle comes from what the store loaded and not from a literal, so the check
    // does not depend on the user name in the peer's sample.
    const ConnectionsSummary shown = summarizeConnections(h.backend->connections().connections());
    ASSERT_TRUE(shown.twitterLinked);
    EXPECT_FALSE(badge->isHidden());
    EXPECT_EQ(handle->text(), QStringLiteral("@") + shown.twitterHandle.value_or(QString()));
    // Empties the store behind the open page, which has to hide both the badge and the handle
    // without being reopened.
    h.backend->connections().reset();
    QCoreApplication::processEvents();
    EXPECT_TRUE(badge->isHidden());
    EXPECT_TRUE(handle->isHidden());

    h.child<QPushButton>(QStringLiteral("settings.connections.manage"))->click();
    // A guarded pointer, so that the check after closing can tell a destroyed sheet from one that
    // is merely hidden.
    QPointer<account::ui::ConnectionsView> sheet = h.window->findChild<account::ui::ConnectionsView *>();
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(QTest::qWaitForWindowExposed(sheet.data()));
    EXPECT_EQ(sheet->parentWidget(), h.window.data());
    EXPECT_TRUE(sheet->isModal() || sheet->windowModality() == Qt::WindowModal);
    test::saveScreenshot(sheet, QStringLiteral("settings-connections-sheet"));
    sheet->reject();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(sheet);
    EXPECT_TRUE(h.window->isVisible());
}

// Saves pictures for looking at and compares no pixels: two appearances with three modes, each
// collapsed and expanded, give twelve images of the sharing page, plus one of the connections page
// for each appearance.
TEST(UiSharingSettings, PagesPerModeCollapsedAndExpandedInEitherAppearance)
{
    for (app::Appearance appearance : { app::Appearance::Light, app::Appearance::Dark }) {
        app::KovaTheme::setAppearanceOverride(appearance);
        const QString look = appearance == app::Appearance::Dark ? QStringLiteral("-dark") : QStringLiteral("-light");
        for (const char *mode : { "hosted", "customSupabase", "byoHTTP" }) {
            Sharing h;
            UserDefaults::standard().setString(keys::kBackendMode, QString::fromUtf8(mode));
            h.open();
            h.window->resize(760, 900);
            for (bool expanded : { false, true }) {
                h.child<Disclosure>(QStringLiteral("settings.sharing.ownBackends"))->setExpanded(expanded);
                // The message is put into the status line directly, so the expanded picture shows
                // a result without a connection test being run.
                if (expanded)
                    h.child<StatusLine>(QStringLiteral("settings.sharing.status"))
                        ->setMessage(QStringLiteral("OK · BYO backend reachable · 50 MB max."));
                QCoreApplication::processEvents();
                test::saveScreenshot(h.window,
                    QStringLiteral("settings-sharing-") + QString::fromUtf8(mode)
                        + (expanded ? QStringLiteral("-expanded") : QStringLiteral("-collapsed")) + look);
            }
        }
        Sharing h;
        h.storeSession(QStringLiteral("ada@example.com"), 600);
        ombrix::waitFor(h.backend->bootstrap());
        ombrix::waitFor(h.backend->connections().load());
        h.open(SettingsPage::connections);
        QCoreApplication::processEvents();
        test::saveScreenshot(h.window, QStringLiteral("settings-connections") + look);
    }
    // The override is shared by the whole process, so leaving it set would carry the dark
    // appearance into the tests that follow.
    app::KovaTheme::setAppearanceOverride(std::nullopt);
}
