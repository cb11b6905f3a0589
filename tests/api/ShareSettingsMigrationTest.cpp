/*
 * Checks how stored share settings carry over to the newer keys, and which share host and library
 * page address the client then derives from them. Each test writes values into the user defaults
 * under a temporary home, with a fixed set of build values in force. The migration tests then run
 * the migration and read the same store back. Several run it repeatedly on one store, so the
 * result of one pass is the input of the next. The last test calls the address lookups directly,
 * with no migration before them.
 */
#include "api/LegacyShareSettings.h"

#include "api/Configuration.h"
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

// The build's hosted values, as a test bundle gives them.
QVariantMap bundle()
{
    return {
        { str("OmbrixShareSupabaseURL"), str("https://share.built-in.example") },
        { str("OmbrixShareSupabaseBucket"), str("hosted-bucket") },
        { str("OmbrixShareSupabaseMetadataTable"), str("hosted_table") },
        { str("OmbrixShareHost"), str("https://built-in.example/") },
        { str("OmbrixShareURLPattern"), str("/s/") },
        { str("OmbrixAPIBaseURL"), str("https://api.built-in.example") },
        { str("OmbrixRetiredShareHosts"), str("preview-one.example, preview-two.example") },
    };
}

class ShareSettingsMigrationTest : public ::testing::Test {
protected:
    // An absent key gives no value, which differs from a key that holds empty text; the hosted
    // backend test relies on that difference.
    std::optional<QString> stored(const char *key) const { return defaults().string(str(key)); }
    UserDefaults &defaults() const { return UserDefaults::standard(); }
    void set(const char *key, const char *value) { defaults().setString(str(key), str(value)); }

    // Members are built in this order and destroyed in reverse, so the temporary home outlives the
    // override of the build values.
    test::TempHome home;
    BundleInfo::ScopedOverride info { bundle() };
};

} // namespace

TEST_F(ShareSettingsMigrationTest, AnOwnSupabaseProjectBecomesTheCustomBackend)
{
    set("kovaSupabaseURL", "https://mine.example");
    set("kovaSupabaseBucket", ""); // present: copied as it is
    set("kovaShareHost", "");
    migrateLegacyShareSettings();
    EXPECT_EQ(stored("kovaShareBackendMode"), str("customSupabase"));
    EXPECT_EQ(stored("kovaCustomSupabaseURL"), str("https://mine.example"));
    EXPECT_EQ(stored("kovaCustomSupabaseBucket"), str(""));
    // The table name was never set, so the custom key takes the hosted one. The share host was set
    // but empty and also falls back, while the empty bucket above is kept.
    EXPECT_EQ(stored("kovaCustomSupabaseMetadataTable"), str("hosted_table"));
    EXPECT_EQ(stored("kovaCustomShareHost"), str("https://built-in.example/"));
    EXPECT_EQ(stored("kovaCustomShareURLPattern"), str("/s/"));
    // The earlier keys that were empty now hold the hosted values.
    EXPECT_EQ(stored("kovaSupabaseURL"), str("https://mine.example"));
    EXPECT_EQ(stored("kovaSupabaseBucket"), str("hosted-bucket"));
    EXPECT_EQ(stored("kovaShareHost"), str("https://built-in.example/"));

    // A second start leaves the mode and the custom keys alone.
    set("kovaCustomSupabaseBucket", "chosen-later");
    set("kovaSupabaseURL", "https://another.example");
    // The stored mode marks the copying as done: the changed project address is not copied again,
    // and the bucket chosen later survives.
    migrateLegacyShareSettings();
    EXPECT_EQ(stored("kovaShareBackendMode"), str("customSupabase"));
    EXPECT_EQ(stored("kovaCustomSupabaseURL"), str("https://mine.example"));
    EXPECT_EQ(stored("kovaCustomSupabaseBucket"), str("chosen-later"));
}

TEST_F(ShareSettingsMigrationTest, TheBuiltInProjectOrNoneIsTheHostedBackend)
{
    for (const char *url : { "", "https://share.built-in.example" }) {
        SCOPED_TRACE(url);
        // The first pass stores a mode, and with it in place the second address would not be
        // judged afresh.
        defaults().remove(str("kovaShareBackendMode"));
        set("kovaSupabaseURL", url);
        migrateLegacyShareSettings();
        EXPECT_EQ(stored("kovaShareBackendMode"), str("hosted"));
        EXPECT_FALSE(stored("kovaCustomSupabaseURL").has_value());
        EXPECT_EQ(stored("kovaSupabaseURL"), str("https://share.built-in.example"));
        EXPECT_EQ(stored("kovaShareURLPattern"), str("/s/"));
    }
}

TEST_F(ShareSettingsMigrationTest, LocalDevelopmentAPIsAndRetiredShareHostsAreReplaced)
{
    // Scheme, host and port must all match, while trailing slashes are ignored: port 8001 and
    // https are kept. The last row keeps its slash, so an address that stays is not rewritten.
    const struct {
        const char *storedAPI;
        const char *expectedAPI;
    } apis[] = {
        { "http://localhost:8000/", "https://api.built-in.example" },
        { "http://127.0.0.1:8000", "https://api.built-in.example" },
        { "http://[::1]:8000//", "https://api.built-in.example" },
        { "http://localhost:8001", "http://localhost:8001" },
        { "https://localhost:8000", "https://localhost:8000" },
        { "https://api.mine.example/", "https://api.mine.example/" },
    };
    for (const auto &a : apis) {
        set("hollowpineAPIBaseURL", a.storedAPI);
        // The mode is stored by the first pass, yet later rows are still replaced, so this step
        // does not depend on it.
        migrateLegacyShareSettings();
        EXPECT_EQ(stored("hollowpineAPIBaseURL"), str(a.expectedAPI)) << a.storedAPI;
    }

    set("kovaShareHost", "https://preview-two.example");
    // The second entry of the comma-separated list matches, so the space before it does not count.
    migrateLegacyShareSettings();
    EXPECT_EQ(stored("kovaShareHost"), str("https://built-in.example/"));
    set("kovaShareHost", "https://mine.example");
    migrateLegacyShareSettings();
    EXPECT_EQ(stored("kovaShareHost"), str("https://mine.example"));

    // Without retired hosts in the build nothing matches.
    QVariantMap plain = bundle();
    plain.remove(str("OmbrixRetiredShareHosts"));
    BundleInfo::ScopedOverride none(plain);
    set("kovaShareHost", "https://preview-two.example");
    migrateLegacyShareSettings();
    EXPECT_EQ(stored("kovaShareHost"), str("https://preview-two.example"));
}

TEST_F(ShareSettingsMigrationTest, ShareHostOfLinksAndTeamLibraryPages)
{
    EXPECT_EQ(resolvedShareHost(), str("https://built-in.example"));
    set("kovaShareBackendMode", "customSupabase");
    set("kovaCustomShareHost", " https://pages.mine.example/ ");
    EXPECT_EQ(resolvedShareHost(), str("https://pages.mine.example"));
    set("kovaCustomShareHost", "/");
    set("kovaShareHost", "https://earlier.example/");
    // A lone slash leaves nothing once trimmed, so the lookup goes on to the earlier key.
    EXPECT_EQ(resolvedShareHost(), str("https://earlier.example"));
    set("kovaShareBackendMode", "byoHTTP");
    set("kovaBYOBackendURL", "https://own.example/api/");
    EXPECT_EQ(resolvedShareHost(), str("https://own.example/api"));

    // The page path is appended after the backend's own "/api", and the item id is trimmed first;
    // an id of white space alone gives no address.
    EXPECT_EQ(teamLibraryURL(str(" item-7 "))->toString(), str("https://own.example/api/team-library/item-7"));
    EXPECT_FALSE(teamLibraryURL(str(" \n ")).has_value());
}
