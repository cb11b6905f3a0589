#pragma once

// The running application's outside services in a test's home: the hosted API and the
// sign-in service are local peers, and a signed-in session is kept as the application
// keeps one.

#include "account/KeychainStore.h"
#include "foundation/Async.h"
#include "foundation/Json.h"
#include "foundation/UserDefaults.h"
#include "platform/BundleInfo.h"

#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>
#include <QUuid>
#include <QVariantMap>

#include <memory>

#include "AuthPeer.h"
#include "TempHome.h"

namespace ombrix::test {

// The application's configuration in the test's home: the hosted API and the sign-in
// service are the local peers, and the keyring items are the test's own (the session's
// keyring is shared by the tests that run beside this one). The tool and the
// application read it from OMBRIX_INFO_PLIST; this process holds the same values while
// the returned override lives (its bundle was read before).
inline std::unique_ptr<platform::BundleInfo::ScopedOverride> useLocalServices(
    const TempHome &home, const QUrl &api, const QString &auth)
{
    const QVariantMap values { { QStringLiteral("OmbrixAPIBaseURL"), api.toString() },
        { QStringLiteral("OmbrixHollowpineSupabaseURL"), auth },
        { QStringLiteral("OmbrixHollowpineSupabaseAnonKey"), QStringLiteral("anon-key") },
        { QStringLiteral("OmbrixKeychainService"),
            QStringLiteral("ombrix.test.") + QUuid::createUuid().toString(QUuid::WithoutBraces) } };
    QString xml = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>");
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        xml += QStringLiteral("<key>%1</key><string>%2</string>").arg(it.key(), it.value().toString().toHtmlEscaped());
    xml += QStringLiteral("</dict></plist>\n");
    const QString plist = home.path() + QStringLiteral("/Info.plist");
    QFile file(plist);
    if (file.open(QIODevice::WriteOnly))
        file.write(xml.toUtf8());
    file.close();
    qputenv("OMBRIX_INFO_PLIST", plist.toUtf8());
    return std::make_unique<platform::BundleInfo::ScopedOverride>(values);
}

// A signed-in session of `email` as the application keeps it: its tokens in the keyring,
// its end and its user in the user defaults.
inline void keepSession(AuthPeer &auth, const QString &email = QStringLiteral("ada@example.com"))
{
    auth.addUser(email, QStringLiteral("secret1"));
    const QJsonObject session = auth.issueSession(email);
    ombrix::waitFor(account::keychainSave(session.value(QStringLiteral("access_token")).toString(),
        QString::fromLatin1(account::keychainAccount::kAccessToken)));
    ombrix::waitFor(account::keychainSave(session.value(QStringLiteral("refresh_token")).toString(),
        QString::fromLatin1(account::keychainAccount::kRefreshToken)));
    UserDefaults::standard().setString(
        QStringLiteral("hollowpineExpiresAt"), json::isoDateString(QDateTime::currentDateTimeUtc().addSecs(3600)));
    UserDefaults::standard().setString(QStringLiteral("hollowpineUser"),
        QString::fromUtf8(QJsonDocument(auth.userJson(email)).toJson(QJsonDocument::Compact)));
    UserDefaults::standard().sync();
}

} // namespace ombrix::test
