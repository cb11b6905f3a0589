/*
 * Reads versions from text, prints them and orders them. The factory functions send the marketing
 * text through components() and the build text through buildNumber(), and since neither fails, bad
 * input shows up as zeros or an empty list.
 */
#include "app/AppVersion.h"

#include "platform/BundleInfo.h"

#include <QStringList>

namespace ombrix::app {

namespace {

QString textValue(const QVariantMap &info, const QString &key)
{
    const QVariant value = info.value(key);
    return value.typeId() == QMetaType::QString ? value.toString() : QString();
}

} // namespace

QList<qint64> AppVersion::components(const QString &text)
{
    QList<qint64> result;
    QString run;
    // Ends the current run, if there is one, so neighbouring separators add nothing: "v1.4-beta2"
    // gives 1, 4, 2.
    const auto flush = [&] {
        if (run.isEmpty())
            return;
        bool ok = false;
        // Only ASCII digits read as a number; other numeric characters count as 0.
        bool ascii = true;
        for (QChar c : run)
            ascii = ascii && c.unicode() >= '0' && c.unicode() <= '9';
        const qint64 value = ascii ? run.toLongLong(&ok, 10) : 0;
        // An unreadable run is still appended, as 0, so that the components after it keep their
        // positions.
        result.append(ok ? value : 0);
        run.clear();
    };
    for (QChar c : text) {
        if (c.isNumber())
            run.append(c);
        else
            flush();
    }
    flush();
    return result;
}

qint64 AppVersion::buildNumber(const QString &text)
{
    bool ok = false;
    // A sign is accepted, so "-3" gives -3, which displayString() leaves out; " 57" gives 0.
    const qint64 value = text.toLongLong(&ok, 10);
    // toLongLong accepts surrounding white space; the build must be the whole text.
    if (!ok || text.trimmed() != text)
        return 0;
    return value;
}

AppVersion AppVersion::fromInfoDictionary(const QVariantMap &info)
{
    return { components(textValue(info, QStringLiteral("CFBundleShortVersionString"))),
        buildNumber(textValue(info, QStringLiteral("CFBundleVersion"))) };
}

AppVersion AppVersion::fromRelease(const QString &version, const std::optional<QString> &build)
{
    return { components(version), buildNumber(build.value_or(QString())) };
}

AppVersion AppVersion::current()
{
    return fromInfoDictionary(platform::BundleInfo::main().values());
}

QString AppVersion::displayString() const
{
    QStringList parts;
    for (qint64 c : marketing)
        parts.append(QString::number(c));
    QString text = QStringLiteral("v") + (parts.isEmpty() ? QStringLiteral("0") : parts.join(QLatin1Char('.')));
    if (build > 0)
        text += QStringLiteral(" (%1)").arg(build);
    return text;
}

bool operator<(const AppVersion &a, const AppVersion &b)
{
    const qsizetype n = std::max(a.marketing.size(), b.marketing.size());
    // Compares numbers, not text, from the left; the first difference decides. 1.10 against 1.9 is
    // settled at index 1, where 10 exceeds 9, and the build is not looked at.
    for (qsizetype i = 0; i < n; ++i) {
        const qint64 x = i < a.marketing.size() ? a.marketing[i] : 0;
        const qint64 y = i < b.marketing.size() ? b.marketing[i] : 0;
        if (x != y)
            return x < y;
    }
    return a.build < b.build;
}

} // namespace ombrix::app
