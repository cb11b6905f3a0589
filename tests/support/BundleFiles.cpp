/*
 * Makes altered copies of the build's Info.plist by replacing text in the XML, without parsing it.
 * Reading, replacing and writing are separate steps, and the last function joins them to point the
 * process at a placeholder copy through an environment variable.
 */
#include "BundleFiles.h"

#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

namespace ombrix::test {

QString builtBundlePath()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/../share/ombrix/Info.plist");
}

// An unreadable file gives empty text, in which no key is found, so writeBundle() reports it as a
// missing key.
QString builtBundleText()
{
    QFile file(builtBundlePath());
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

std::optional<QString> withBundleStrings(QString text, const BundleStrings &values)
{
    for (const auto &[key, value] : values) {
        // The value part stops at the next "<", which keeps a match inside its own string element.
        const QRegularExpression entry(
            QStringLiteral("(<key>%1</key>\\s*<string>)[^<]*(</string>)").arg(QRegularExpression::escape(key)));
        if (!text.contains(entry))
            return std::nullopt;
        // Escaping keeps the XML well formed: "a&b" is stored as "a&amp;b".
        text.replace(entry, QStringLiteral("\\1") + value.toHtmlEscaped() + QStringLiteral("\\2"));
    }
    return text;
}

bool writeBundle(const QString &path, const BundleStrings &values, QString *error)
{
    const std::optional<QString> text = withBundleStrings(builtBundleText(), values);
    if (!text) {
        if (error)
            *error = QStringLiteral("the build's Info.plist at %1 lacks one of the keys").arg(builtBundlePath());
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text->toUtf8()) != text->toUtf8().size()) {
        if (error)
            *error = QStringLiteral("%1 cannot be written").arg(path);
        return false;
    }
    return true;
}

// The application object must exist first, because the bundle's path is derived from the
// executable's folder.
void keepTestsOffTheLocalService()
{
    if (qEnvironmentVariableIsSet("OMBRIX_INFO_PLIST"))
        return;
    // Static, so that the folder outlives this call; the variable names a file inside it until the
    // process ends.
    static QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("Info.plist"));
    const BundleStrings placeholders {
        { QStringLiteral("OmbrixAPIBaseURL"), QStringLiteral("https://api.ombrix.invalid") },
        { QStringLiteral("OmbrixHollowpineSupabaseURL"), QStringLiteral("https://auth.ombrix.invalid") },
        { QStringLiteral("OmbrixHollowpineSupabaseAnonKey"), QStringLiteral("$(OMBRIX_AUTH_ANON_KEY)") },
        { QStringLiteral("OmbrixShareHost"), QStringLiteral("https://ombrix.invalid") },
        { QStringLiteral("OmbrixAuthEmailConfirmationURL"), QStringLiteral("https://ombrix.invalid/auth/confirmed") },
    };
    if (folder.isValid() && writeBundle(path, placeholders))
        qputenv("OMBRIX_INFO_PLIST", QFile::encodeName(path));
}

} // namespace ombrix::test
