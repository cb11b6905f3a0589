/*
 * Checks how property list XML is read into typed values, and how a fake secret store behaves.
 * parse() and load() give either a complete result or nothing, so input that is malformed, of the
 * wrong shape or nested too deeply yields an empty result, not a partial one. The store's calls
 * are asynchronous, and each is run to its end with waitFor before the next begins.
 */
#include "platform/BundleInfo.h"
#include "foundation/Async.h"
#include "platform/fake/InMemorySecretStore.h"

#include <gtest/gtest.h>

using namespace ombrix::platform;

TEST(BundleInfo, ParsesTypedValues)
{
    // The text starts directly after the opening parenthesis, because an XML declaration may only
    // stand at the very beginning of a document.
    const QByteArray xml = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><dict>
  <key>Name</key><string> Ombrix </string>
  <key>Count</key><integer>12</integer>
  <key>Ratio</key><real>0.5</real>
  <key>On</key><true/>
  <key>Off</key><false/>
  <key>List</key><array><string>a</string><integer>2</integer></array>
  <key>Nested</key><dict><key>K</key><string>v</string></dict>
  <key>Empty</key><string></string>
</dict></plist>)";
    const auto info = BundleInfo::parse(xml);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->value(QStringLiteral("Name"))->typeId(), QMetaType::QString);
    // Spaces around a string are part of its value and are kept.
    EXPECT_EQ(info->value(QStringLiteral("Name"))->toString(), QStringLiteral(" Ombrix "));
    // Integers are stored as 64-bit values, and booleans as real booleans, not as text.
    EXPECT_EQ(info->value(QStringLiteral("Count"))->typeId(), QMetaType::LongLong);
    EXPECT_EQ(info->value(QStringLiteral("Ratio"))->toDouble(), 0.5);
    EXPECT_EQ(info->value(QStringLiteral("On"))->typeId(), QMetaType::Bool);
    EXPECT_FALSE(info->value(QStringLiteral("Off"))->toBool());
    EXPECT_EQ(info->value(QStringLiteral("List"))->toList().size(), 2);
    EXPECT_EQ(
        info->value(QStringLiteral("Nested"))->toMap().value(QStringLiteral("K")).toString(), QStringLiteral("v"));
    // A key with an empty string is present and has a value, whereas an absent key below gives no
    // value at all.
    EXPECT_TRUE(info->value(QStringLiteral("Empty"))->toString().isEmpty());
    EXPECT_FALSE(info->value(QStringLiteral("Missing")));
}

TEST(BundleInfo, RejectsWhatIsNotAPropertyList)
{
    // In turn: no input, another root element, a list where the top level must be a dictionary, a
    // tag closed in the wrong order, and an integer that is not a number. That last one shows that
    // a single bad value refuses the whole document.
    for (const QByteArray &bad : { QByteArray(""), QByteArray("<html></html>"), QByteArray("<plist><array/></plist>"),
             QByteArray("<plist><dict><key>A</key><string>unclosed</dict></plist>"),
             QByteArray("<plist><dict><key>A</key><integer>x</integer></dict></plist>") })
        EXPECT_FALSE(BundleInfo::parse(bad)) << bad.constData();
    // A file that cannot be opened gives the same empty result.
    EXPECT_FALSE(BundleInfo::load(QStringLiteral("/nonexistent/Info.plist")));
}

// Nesting is bounded: a file of endless arrays or dictionaries is refused instead of
// running the reader out of stack; a plausible depth still reads.
TEST(BundleInfo, RefusesNestingPastItsBoundAndReadsPlausibleDepths)
{
    // Builds a well-formed document with depth containers under key A, so only the depth can be
    // the reason for a refusal. Each dictionary opens with a key that needs a value, so the
    // innermost one gets <true/>; an innermost array may stay empty.
    const auto nested = [](int depth, bool dicts) {
        const QByteArray open = dicts ? QByteArray("<dict><key>k</key>") : QByteArray("<array>");
        const QByteArray close = dicts ? QByteArray("</dict>") : QByteArray("</array>");
        return QByteArray("<plist><dict><key>A</key>") + open.repeated(depth) + (dicts ? "<true/>" : "")
            + close.repeated(depth) + "</dict></plist>";
    };
    for (const bool dicts : { false, true }) {
        EXPECT_TRUE(BundleInfo::parse(nested(20, dicts))) << dicts;
        EXPECT_FALSE(BundleInfo::parse(nested(200'000, dicts))) << dicts;
    }
}

TEST(InMemorySecretStore, BehavesLikeAKeyringAndFailsWhenUnavailable)
{
    InMemorySecretStore store;
    ombrix::waitFor(store.write(QStringLiteral("svc"), QStringLiteral("acct"), QStringLiteral("s3cret")));
    EXPECT_EQ(ombrix::waitFor(store.read(QStringLiteral("svc"), QStringLiteral("acct"))), QStringLiteral("s3cret"));
    // Same service but another account: a missing item is an empty result, not an error.
    EXPECT_EQ(ombrix::waitFor(store.read(QStringLiteral("svc"), QStringLiteral("other"))), std::nullopt);
    ombrix::waitFor(store.remove(QStringLiteral("svc"), QStringLiteral("acct")));
    ombrix::waitFor(store.remove(QStringLiteral("svc"), QStringLiteral("acct"))); // absent: still fine
    EXPECT_EQ(store.itemCount(), 0);
    store.setAvailable(false);
    // An unavailable store throws, which lets a caller tell it apart from a store that lacks the
    // item.
    EXPECT_THROW(ombrix::waitFor(store.read(QStringLiteral("svc"), QStringLiteral("acct"))), SecretStoreError);
}
