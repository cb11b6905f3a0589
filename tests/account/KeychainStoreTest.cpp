/*
 * Checks under which service names the keychain helpers store an account's secret, and how reads,
 * saves and removals move across those names. The names come from the bundle's channel and
 * optional service setting, which each test overrides. Saves go to the current name, reads try the
 * names from newest to oldest and copy an older hit forward, and removal clears them all. Most
 * tests install an in-memory store; the last one uses the Secret Service of the session and then
 * runs itself again in a child process that has no session bus.
 */
#include "account/KeychainStore.h"
#include "api/ShareBackendConfig.h"
#include "foundation/Async.h"
#include "foundation/UserDefaults.h"
#include "platform/BundleInfo.h"
#include "platform/fake/InMemorySecretStore.h"
#include "TempHome.h"

#include <QProcess>
#include <QUuid>

#include <gtest/gtest.h>

using namespace ombrix;
using namespace ombrix::account;
using platform::BundleInfo;
using platform::InMemorySecretStore;

namespace {

const QString kAccount = QStringLiteral("hollowpineAccessToken");

// Installs an in-memory store for the helpers under a given bundle. The backend refers to the
// store, so it is declared after it and removed before the store is destroyed.
struct Keyring {
    explicit Keyring(QVariantMap plist)
        : bundle(std::move(plist))
    {
    }
    // Reads the store directly under one service name. Unlike keychainRead(), it tries no other
    // names and copies nothing, so checking an item doesn't change the item count.
    std::optional<QString> at(const QString &service, const QString &account = kAccount)
    {
        return ombrix::waitFor(store.read(service, account));
    }
    // Writes under any service name, which lets a test plant items where keychainSave() would not
    // put them.
    void put(const QString &service, const QString &value, const QString &account = kAccount)
    {
        ombrix::waitFor(store.write(service, account, value));
    }
    BundleInfo::ScopedOverride bundle;
    InMemorySecretStore store;
    ScopedKeychainBackend installed { store };
};

// An empty service leaves the key out altogether, so the base name is derived from the channel.
QVariantMap channel(const QString &name, const QString &service = {})
{
    QVariantMap plist { { QStringLiteral("OmbrixBuildChannel"), name } };
    if (!service.isEmpty())
        plist.insert(QStringLiteral("OmbrixKeychainService"), service);
    return plist;
}

} // namespace

// Production uses the bare base name, while another channel is appended with its spelling kept:
// "Staging" gives "app.ombrix.desktop.Staging". A configured service replaces the whole base,
// channel suffix included. The legacy name is read in the production case but in neither staging
// case.
TEST(KeychainStore, ServiceNamesFollowTheChannelAndTheBundle)
{
    struct Case {
        QVariantMap plist;
        QString base;
        QStringList read;
    };
    const QList<Case> cases {
        { channel(QStringLiteral("production")), QStringLiteral("app.ombrix.desktop"),
            { QStringLiteral("app.ombrix.desktop.file.v2"), QStringLiteral("app.ombrix.desktop"),
                QStringLiteral("app.ombrix.Kova") } },
        { channel(QStringLiteral("Staging")), QStringLiteral("app.ombrix.desktop.Staging"),
            { QStringLiteral("app.ombrix.desktop.Staging.file.v2"), QStringLiteral("app.ombrix.desktop.Staging") } },
        { channel(QStringLiteral("staging"), QStringLiteral("com.example.custom")),
            QStringLiteral("com.example.custom"),
            { QStringLiteral("com.example.custom.file.v2"), QStringLiteral("com.example.custom") } },
    };
    for (const Case &c : cases) {
        BundleInfo::ScopedOverride bundle(c.plist);
        EXPECT_EQ(keychainBaseService(), c.base);
        EXPECT_EQ(keychainCurrentService(), c.base + QStringLiteral(".file.v2"));
        EXPECT_EQ(keychainReadServices(), c.read);
    }
}

TEST(KeychainStore, SavesReplaceInTheCurrentServiceOnly)
{
    Keyring keyring(channel(QStringLiteral("production")));
    ombrix::waitFor(keychainSave(QStringLiteral("first"), kAccount));
    ombrix::waitFor(keychainSave(QStringLiteral("second"), kAccount));
    // Two saves leave one item: the second overwrites the first, and no copy goes to the base or
    // legacy name.
    EXPECT_EQ(keyring.store.itemCount(), 1);
    EXPECT_EQ(keyring.at(QStringLiteral("app.ombrix.desktop.file.v2")), QStringLiteral("second"));
    EXPECT_EQ(ombrix::waitFor(keychainRead(kAccount)), QStringLiteral("second"));

    // An empty value is a value, not an absent item.
    ombrix::waitFor(keychainSave(QString(), QStringLiteral("other")));
    const auto empty = ombrix::waitFor(keychainRead(QStringLiteral("other")));
    // Asserted first because the next line dereferences the optional.
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->isEmpty());
}

// Each case plants items, reads once and then counts them. In "base before legacy" two items are
// planted, the read returns "old" from the base name and writes it under the current name, which
// makes three. A hit under the current name, or no hit at all, writes nothing.
TEST(KeychainStore, ReadsNewestFirstAndCopiesOlderHitsForward)
{
    struct Case {
        const char *name;
        QVariantMap plist;
        QList<std::pair<QString, QString>> items; // service, value
        std::optional<QString> read;
        bool copiedForward;
    };
    const QString current = QStringLiteral("app.ombrix.desktop.file.v2");
    const QString base = QStringLiteral("app.ombrix.desktop");
    const QString legacy = QStringLiteral("app.ombrix.Kova");
    const QList<Case> cases {
        { "current wins over older names", channel(QStringLiteral("production")),
            { { current, QStringLiteral("new") }, { base, QStringLiteral("old") },
                { legacy, QStringLiteral("older") } },
            QStringLiteral("new"), false },
        { "base before legacy", channel(QStringLiteral("production")),
            { { base, QStringLiteral("old") }, { legacy, QStringLiteral("older") } }, QStringLiteral("old"), true },
        { "legacy on production", channel(QStringLiteral("production")), { { legacy, QStringLiteral("older") } },
            QStringLiteral("older"), true },
        { "no legacy on staging", channel(QStringLiteral("staging")), { { legacy, QStringLiteral("older") } },
            std::nullopt, false },
        { "bare custom name", channel(QStringLiteral("production"), QStringLiteral("com.example.custom")),
            { { QStringLiteral("com.example.custom"), QStringLiteral("mine") } }, QStringLiteral("mine"), true },
        { "nothing anywhere", channel(QStringLiteral("production")), {}, std::nullopt, false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Keyring keyring(c.plist);
        for (const auto &[service, value] : c.items)
            keyring.put(service, value);
        EXPECT_EQ(ombrix::waitFor(keychainRead(kAccount)), c.read);
        // Depends on the bundle override held by the Keyring above, so it names the service for
        // this case's channel.
        const QString written = keychainCurrentService();
        if (c.copiedForward) {
            EXPECT_EQ(keyring.at(written), c.read);
            // The older item stays where it was.
            EXPECT_EQ(keyring.store.itemCount(), int(c.items.size()) + 1);
        } else {
            // For "no legacy on staging" this is one: the planted item is neither returned nor
            // removed.
            EXPECT_EQ(keyring.store.itemCount(), int(c.items.size()));
        }
    }
}

// Removal goes further than reading: on staging the legacy item is deleted too, although reads
// there pass it over.
TEST(KeychainStore, RemoveDeletesEveryNameOnEveryChannel)
{
    for (const QString &name : { QStringLiteral("production"), QStringLiteral("staging") }) {
        SCOPED_TRACE(name.toStdString());
        Keyring keyring(channel(name));
        for (const QString &service : { keychainCurrentService(), keychainBaseService(), keychainLegacyService() })
            keyring.put(service, QStringLiteral("secret"));
        // A second account under the same service, to show that removal goes by account and
        // doesn't clear the whole service.
        keyring.put(keychainCurrentService(), QStringLiteral("kept"), QStringLiteral("hollowpineRefreshToken"));
        ombrix::waitFor(keychainRemove(kAccount));
        // Four items were planted and the three of the removed account are gone.
        EXPECT_EQ(keyring.store.itemCount(), 1);
        EXPECT_EQ(ombrix::waitFor(keychainRead(QStringLiteral("hollowpineRefreshToken"))), QStringLiteral("kept"));
    }
}

TEST(KeychainStore, WithoutAKeyringReadsAreAbsentAndSavesFailWithTheStoresSentence)
{
    Keyring keyring(channel(QStringLiteral("production")));
    keyring.put(keychainCurrentService(), QStringLiteral("secret"));
    // Switched off only after the item was planted, so the read below finds nothing because the
    // store is unavailable, not because it is empty.
    keyring.store.setAvailable(false);
    // The reader gets the same result as for an absent item. Only a save reports the missing
    // keyring.
    EXPECT_EQ(ombrix::waitFor(keychainRead(kAccount)), std::nullopt);
    EXPECT_NO_THROW(ombrix::waitFor(keychainRemove(kAccount)));
    // Caught by hand because both the kind and the sentence are checked. The failure line is
    // reached only if the save returns normally.
    try {
        ombrix::waitFor(keychainSave(QStringLiteral("secret"), kAccount));
        ADD_FAILURE() << "a save without a keyring succeeded";
    } catch (const platform::SecretStoreError &error) {
        EXPECT_EQ(error.kind(), platform::SecretStoreError::Kind::Unavailable);
        EXPECT_EQ(error.userMessage(),
            QStringLiteral(
                "No keyring is available. Start a Secret Service provider (such as GNOME Keyring or KWallet) "
                "and try again."));
    }
}

// Covers both ways a key can be found: the anonymous key is saved normally under the current name,
// while the bearer token is planted under the older base name.
TEST(KeychainStore, TheShareSettingsReadTheirKeysThroughTheStoreOnEveryChannel)
{
    for (const QString &name : { QStringLiteral("production"), QStringLiteral("staging") }) {
        SCOPED_TRACE(name.toStdString());
        test::TempHome home;
        Keyring keyring(channel(name));
        UserDefaults::standard().setString(QStringLiteral("kovaShareBackendMode"), QStringLiteral("customSupabase"));
        ombrix::waitFor(
            keychainSave(QStringLiteral("anon-key"), QString::fromUtf8(keychainAccount::kCustomSupabaseAnonKey)));
        // An earlier build's item under the base service is found, as every read finds it.
        keyring.put(keychainBaseService(), QStringLiteral("bearer"),
            QString::fromUtf8(keychainAccount::kBYOBackendBearerToken));
        EXPECT_EQ(ombrix::waitFor(api::SupabaseShareConfig::current()).anonKey, QStringLiteral("anon-key"));
        // The bearer token is read although the mode set above is "customSupabase", so this lookup
        // doesn't depend on the mode.
        EXPECT_EQ(ombrix::waitFor(api::BYOBackendConfig::current()).bearerToken, QStringLiteral("bearer"));
        // Loading the configuration also copied the token forward, as a direct keychainRead()
        // would.
        EXPECT_EQ(keyring.at(keychainCurrentService(), QString::fromUtf8(keychainAccount::kBYOBackendBearerToken)),
            QStringLiteral("bearer"));
    }
}

// The harness's unlocked keyring, then a run of this binary with no session bus at all.
TEST(IntegrationKeychainStore, RoundTripsThroughTheSecretService)
{
    // The child's half of the test. It returns before the code that starts a process, so the child
    // never launches another one.
    if (qEnvironmentVariableIsSet("OMBRIX_TEST_NO_KEYRING")) {
        EXPECT_EQ(ombrix::waitFor(keychainRead(kAccount)), std::nullopt);
        EXPECT_NO_THROW(ombrix::waitFor(keychainRemove(kAccount)));
        try {
            ombrix::waitFor(keychainSave(QStringLiteral("secret"), kAccount));
            ADD_FAILURE() << "a save without a Secret Service succeeded";
        } catch (const platform::SecretStoreError &error) {
            EXPECT_TRUE(error.userMessage().startsWith(QStringLiteral("No keyring is available.")));
        }
        return;
    }
    // A fresh UUID in the service name keeps this run's items apart from those of other runs and
    // of the installed application.
    BundleInfo::ScopedOverride bundle(channel(QStringLiteral("staging"),
        QStringLiteral("app.ombrix.test.") + QUuid::createUuid().toString(QUuid::WithoutBraces)));
    const QString account = QStringLiteral("hollowpineRefreshToken");
    ombrix::waitFor(keychainSave(QStringLiteral("first"), account));
    // The non-ASCII letter checks that the text encoding survives the round trip, and the second
    // save that an item is replaced.
    ombrix::waitFor(keychainSave(QStringLiteral("sëcond"), account));
    EXPECT_EQ(ombrix::waitFor(keychainRead(account)), QStringLiteral("sëcond"));
    ombrix::waitFor(keychainRemove(account));
    EXPECT_EQ(ombrix::waitFor(keychainRead(account)), std::nullopt);

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The first variable selects the branch at the top of this test; the second points D-Bus at a
    // socket path that doesn't exist.
    env.insert(QStringLiteral("OMBRIX_TEST_NO_KEYRING"), QStringLiteral("1"));
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/ombrix-no-bus"));
    child.setProcessEnvironment(env);
    // The filter has to spell this test's own name, so renaming the test means changing it here as
    // well.
    child.start(QStringLiteral(OMBRIX_ACCOUNT_TEST_BINARY),
        { QStringLiteral("--gtest_filter=IntegrationKeychainStore.RoundTripsThroughTheSecretService") });
    // Waits up to 60 seconds. Asserted, since the exit code means something only once the process
    // has finished.
    ASSERT_TRUE(child.waitForFinished(60000));
    EXPECT_EQ(child.exitCode(), 0) << child.readAllStandardOutput().toStdString();
}
