/*
 * Checks how configuration values are chosen from the bundle's property list, the user's stored
 * overrides and the built-in defaults, and how API errors become user messages. A test puts a
 * property map in force with BundleInfo::ScopedOverride, optionally writes overrides to
 * UserDefaults, and then calls the free functions of the api namespace. The auth backend values
 * are kept for the whole process once read, so the fixture clears them around each test, and a
 * test that wants a fresh read clears them itself.
 */
#include "api/Configuration.h"
#include "api/RemoteAPIError.h"
#include "foundation/UserDefaults.h"
#include "platform/BundleInfo.h"

#include "TempHome.h"

#include <gtest/gtest.h>

using namespace ombrix;
using namespace ombrix::api;
using platform::BundleInfo;

namespace {
QString str(const char *text)
{
    return QString::fromUtf8(text);
}
} // namespace

class ConfigurationTest : public ::testing::Test {
protected:
    // Without the reset on both sides, an auth URL or key read by one test would still be returned
    // in the next, whatever bundle that test installs.
    void SetUp() override { detail::resetProcessWideValuesForTesting(); }
    void TearDown() override { detail::resetProcessWideValuesForTesting(); }
    test::TempHome home;
};

TEST_F(ConfigurationTest, InfoPlistStringLookupRule)
{
    const struct {
        const char *name;
        // nullopt leaves the key out of the map altogether, which differs from storing a value of
        // the wrong type.
        std::optional<QVariant> stored;
        QString expected;
    } cases[] = {
        { "missing key", std::nullopt, str("fallback") },
        { "blanks and line breaks", QVariant(str(" \n\t ")), str("fallback") },
        { "unexpanded build variable", QVariant(str("https://$(HOST)/api")), str("fallback") },
        { "number instead of string", QVariant(qint64(12)), str("fallback") },
        { "bool instead of string", QVariant(true), str("fallback") },
        { "surrounding blanks are trimmed", QVariant(str("  value \n")), str("value") },
        { "plain value", QVariant(str("value")), str("value") },
    };
    for (const auto &c : cases) {
        QVariantMap plist;
        if (c.stored)
            plist.insert(str("Key"), *c.stored);
        // Lives for one turn of the loop, so each row sees its own map and nothing of the row
        // before.
        BundleInfo::ScopedOverride bundle(plist);
        EXPECT_EQ(infoPlistString(str("Key"), str("fallback")), c.expected) << c.name;
    }
    // A stored value is trimmed but the default is handed back unchanged, so a caller has to pass
    // a default that is already in its final form.
    BundleInfo::ScopedOverride empty({});
    EXPECT_EQ(infoPlistString(str("Key"), str("  untrimmed ")), str("  untrimmed ")) << "the default is not trimmed";
}

TEST_F(ConfigurationTest, ChannelDependentDefaults)
{
    // Two different rules share this table. Schemes and tool path ask whether the channel is
    // staging; the token asks whether it is production or absent. That is why "beta" gets the
    // production schemes and path but the other token. Case and surrounding blanks do not matter,
    // as "Staging", " staging " and "PRODUCTION" show.
    const struct {
        std::optional<QString> channel;
        QSet<QString> schemes;
        QString cli;
        QString token;
    } cases[] = {
        { std::nullopt, { str("ombrix"), str("kova") }, str("/usr/local/bin/ombrix"), str("prod-token") },
        { str("Staging"), { str("ombrix-staging") }, str("/usr/local/bin/ombrix-staging"), str("other-token") },
        { str(" staging "), { str("ombrix-staging") }, str("/usr/local/bin/ombrix-staging"), str("other-token") },
        { str("beta"), { str("ombrix"), str("kova") }, str("/usr/local/bin/ombrix"), str("other-token") },
        { str("PRODUCTION"), { str("ombrix"), str("kova") }, str("/usr/local/bin/ombrix"), str("prod-token") },
    };
    for (const auto &c : cases) {
        QVariantMap plist;
        if (c.channel)
            plist.insert(str("OmbrixBuildChannel"), *c.channel);
        BundleInfo::ScopedOverride bundle(plist);
        const QString label = c.channel.value_or(str("<none>"));
        EXPECT_EQ(supportedURLSchemes(), c.schemes) << label.toStdString();
        EXPECT_EQ(cliInstallPath(), c.cli) << label.toStdString();
        // The built-in tokens are empty placeholders; the channel rule is visible
        // through which of the two built-ins is chosen when the bundle has none.
        const QString expectedToken = c.token == str("prod-token") ? str(defaults::kAnalyticsTokenProduction)
                                                                   : str(defaults::kAnalyticsTokenOther);
        EXPECT_EQ(analyticsProjectToken(), expectedToken) << label.toStdString();
    }
}

TEST_F(ConfigurationTest, SchemesAreLowerCasedAndTheTokenComesFromTheBundle)
{
    // No channel is set, so the non-staging rule applies: the bundle's scheme takes the place of
    // "ombrix", while "kova" stays beside it.
    BundleInfo::ScopedOverride bundle(
        { { str("OmbrixDefaultURLScheme"), str("OmBrIx-Dev") }, { str("PostHogProjectToken"), str("  phc_token  ") } });
    EXPECT_EQ(defaultURLScheme(), str("ombrix-dev"));
    EXPECT_EQ(supportedURLSchemes(), (QSet<QString> { str("ombrix-dev"), str("kova") }));
    EXPECT_EQ(analyticsProjectToken(), str("phc_token"));
}

TEST_F(ConfigurationTest, ApiBaseURLOverrideRules)
{
    BundleInfo::ScopedOverride bundle({ { str("OmbrixAPIBaseURL"), str("https://api.example.test") } });
    // The stored override wins over the bundle unless it is empty. The emptiness test does not
    // trim, so three blanks count as a value here, unlike in infoPlistString(), where blanks lead
    // to the fallback.
    UserDefaults &d = UserDefaults::standard();
    EXPECT_EQ(apiBaseURLString(), str("https://api.example.test"));
    d.setString(str("hollowpineAPIBaseURL"), QString());
    EXPECT_EQ(apiBaseURLString(), str("https://api.example.test")) << "an empty override is ignored";
    d.setString(str("hollowpineAPIBaseURL"), str("   "));
    EXPECT_EQ(apiBaseURLString(), str("   ")) << "blanks are returned as stored";
    d.setString(str("hollowpineAPIBaseURL"), str("http://127.0.0.1:8000/"));
    EXPECT_EQ(apiBaseURLString(), str("http://127.0.0.1:8000/"));
}

TEST_F(ConfigurationTest, AuthBackendValuesAreFixedAtFirstRead)
{
    BundleInfo::ScopedOverride bundle({ { str("OmbrixHollowpineSupabaseURL"), str("https://auth.example.test") },
        { str("OmbrixHollowpineSupabaseAnonKey"), str("bundle-key") } });
    UserDefaults &d = UserDefaults::standard();
    // The same empty override is written for both settings because they treat it differently: it
    // blanks the URL but leaves the key to the bundle.
    d.setString(str("hollowpineSupabaseURL"), QString());
    d.setString(str("hollowpineSupabaseAnonKey"), QString());
    EXPECT_EQ(authBackendURLString(), QString()) << "an empty URL override replaces the built-in URL";
    EXPECT_EQ(authBackendAnonKey(), str("bundle-key")) << "an empty key override is ignored";

    // Both values were read just above, so these writes reach the preferences but not the values
    // already held. They show up after the reset below.
    d.setString(str("hollowpineSupabaseURL"), str("https://changed.example.test"));
    d.setString(str("hollowpineSupabaseAnonKey"), str("changed"));
    EXPECT_EQ(authBackendURLString(), QString()) << "changes take effect at the next launch";
    EXPECT_EQ(authBackendAnonKey(), str("bundle-key"));

    detail::resetProcessWideValuesForTesting(); // a new launch
    EXPECT_EQ(authBackendURLString(), str("https://changed.example.test"));
    EXPECT_EQ(authBackendAnonKey(), str("changed"));
}

TEST_F(ConfigurationTest, InstalledAppFolder)
{
    {
        BundleInfo::ScopedOverride bundle({});
        // With no display name in the bundle the folder is named Ombrix. The trailing slash is
        // part of the result, so a caller can append a file name to it.
        EXPECT_EQ(installedAppURL().toLocalFile(), str("/opt/Ombrix/"));
    }
    BundleInfo::ScopedOverride bundle({ { str("CFBundleDisplayName"), str("Ombrix Beta") } });
    EXPECT_EQ(installedAppURL().toLocalFile(), str("/opt/Ombrix Beta/"));
}

TEST_F(ConfigurationTest, ShippedInfoPlistParsesAndUnexpandedKeysFallBackToDefaults)
{
    // Reads the property list from the install folder, so the test needs that layout on disk. The
    // ASSERT comes before `info` is dereferenced.
    const auto info = BundleInfo::load(BundleInfo::installFolder() + str("/share/ombrix/Info.plist"));
    ASSERT_TRUE(info.has_value()) << BundleInfo::installFolder().toStdString();
    EXPECT_EQ(info->value(str("CFBundleDisplayName"))->toString(), str("Ombrix"));
    EXPECT_EQ(info->value(str("OmbrixBuildChannel"))->toString(), str("production"));
    BundleInfo::ScopedOverride bundle(info->values());
    // The build fills in its service's anonymous key; one left unexpanded falls back.
    EXPECT_EQ(authBackendAnonKey(), info->value(str("OmbrixHollowpineSupabaseAnonKey"))->toString().trimmed());
    // The comparison above would also hold if both sides were empty; this rules that out.
    EXPECT_FALSE(authBackendAnonKey().isEmpty());
    QVariantMap unexpanded = info->values();
    unexpanded.insert(str("OmbrixHollowpineSupabaseAnonKey"), str("$(OMBRIX_AUTH_ANON_KEY)"));
    {
        // Nested inside the override above, which is in force again after the closing brace. The
        // key was already read under the outer bundle, so without the reset the next line would
        // get that held value and not test the fallback.
        BundleInfo::ScopedOverride unexpandedBundle(unexpanded);
        detail::resetProcessWideValuesForTesting(); // a new launch
        EXPECT_EQ(authBackendAnonKey(), str(defaults::kAuthBackendAnonKey)) << "an unexpanded key falls back";
    }
    EXPECT_EQ(supportedURLSchemes(), (QSet<QString> { str("ombrix"), str("kova") }));
    EXPECT_EQ(cliInstallPath(), str("/usr/local/bin/ombrix"));

    // Flipping only the channel gives a staging build its own schemes and tool name.
    QVariantMap staging = info->values();
    // Works on a copy of the shipped values, so the changed results below come from the channel
    // alone.
    staging.insert(str("OmbrixBuildChannel"), str("staging"));
    BundleInfo::ScopedOverride stagingBundle(staging);
    EXPECT_EQ(supportedURLSchemes(), (QSet<QString> { str("ombrix-staging") }));
    EXPECT_EQ(cliInstallPath(), str("/usr/local/bin/ombrix-staging"));
}

TEST(RemoteAPIError, DescriptionsAndServiceMessages)
{
    // Both spellings of the service name in the detail are replaced with "backend", so case is
    // ignored and more than one occurrence is handled.
    EXPECT_EQ(RemoteAPIError::http(500, str("Supabase said SUPABASE is down")).userMessage(),
        str("API error (500): backend said backend is down"));
    EXPECT_EQ(RemoteAPIError::missingAuth().userMessage(), str("Not signed in."));
    // The same error reads differently by route: userMessage() says the user is not signed in,
    // while apiErrorMessage() names the service that was asked for. An invalid URL keeps its own
    // text, and another std::exception gives its what().
    EXPECT_EQ(apiErrorMessage(RemoteAPIError::missingAuth(), str("workspace")),
        str("Couldn't reach workspace right now. Try again."));
    EXPECT_EQ(apiErrorMessage(RemoteAPIError::invalidURL(), str("workspace")), str("Invalid API URL."));
    EXPECT_EQ(apiErrorMessage(std::runtime_error("timed out"), str("workspace")), str("timed out"));
    // The exception_ptr form unwraps the error and gives the same text as the direct call. An int
    // is no std::exception and has no message to show, so it ends in the general sentence.
    EXPECT_EQ(apiErrorMessage(std::make_exception_ptr(RemoteAPIError::missingAuth()), str("workspace")),
        str("Couldn't reach workspace right now. Try again."));
    EXPECT_EQ(apiErrorMessage(std::make_exception_ptr(42), str("workspace")), str("Something went wrong."));
    EXPECT_EQ(apiErrorMessage(std::exception_ptr(), str("workspace")), str("Something went wrong."))
        << "no error at all reads like an unknown one";
}
