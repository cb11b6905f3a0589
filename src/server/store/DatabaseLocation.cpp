/*
 * Builds the DatabaseLocation the rest of the store connects with. For SQLite it only keeps the
 * path; for PostgreSQL it takes a URL or a key=value string apart. Both PostgreSQL forms hand
 * their settings to setPart(), which fills the named fields or appends to the options string, and
 * postgres() then checks the one thing both need, a database name. Refusals are thrown as
 * StoreErrors, so a caller never gets a half-filled location.
 */
#include "server/store/DatabaseLocation.h"

#include "server/store/StoreError.h"

#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>

namespace ombrix::server::store {

namespace {

// `why` is the rest of a sentence that starts with "the PostgreSQL connection string", so callers
// pass a predicate such as "names no database".
StoreError badSpec(const QString &why)
{
    return StoreError(StoreErrorKind::Fault, QStringLiteral("the PostgreSQL connection string %1").arg(why));
}

// A key given twice overwrites a named field, while an option given twice is appended twice.
void setPart(DatabaseLocation &location, const QString &key, const QString &value)
{
    if (key == QLatin1String("host"))
        location.host = value;
    else if (key == QLatin1String("port")) {
        bool ok = false;
        location.port = value.toInt(&ok);
        // toInt() gives 0 for text that is no number; `ok` and the range test both lead to the
        // same refusal, so 0 and 65536 are refused like "abc".
        if (!ok || location.port <= 0 || location.port > 65535)
            throw badSpec(QStringLiteral("has a port that is not a number from 1 to 65535"));
    } else if (key == QLatin1String("dbname"))
        location.databaseName = value;
    else if (key == QLatin1String("user"))
        location.userName = value;
    else if (key == QLatin1String("password"))
        location.password = value;
    else {
        // Options are joined into one string with semicolons, so a value holding a semicolon,
        // space or quote could read as a further setting; the patterns refuse it. An empty value
        // passes, an empty key does not. The error names the key only, never the value.
        static const QRegularExpression safeKey(QStringLiteral("^[a-z_]+$"));
        static const QRegularExpression safeValue(QStringLiteral("^[A-Za-z0-9_./:@-]*$"));
        if (!safeKey.match(key).hasMatch() || !safeValue.match(value).hasMatch())
            throw badSpec(QStringLiteral("has a setting that is not a plain word (%1)").arg(key));
        if (!location.options.isEmpty())
            location.options += QLatin1Char(';');
        location.options += key + QLatin1Char('=') + value;
    }
}

DatabaseLocation parseUrl(const QString &spec)
{
    const QUrl url(spec, QUrl::StrictMode);
    if (!url.isValid())
        throw badSpec(QStringLiteral("is not a valid URL"));
    DatabaseLocation location;
    location.engine = Engine::PostgreSQL;
    // Parts missing from the URL stay empty, and the port becomes -1, which description() leaves
    // out.
    location.host = url.host();
    location.port = url.port(-1);
    // The path keeps its leading slash: "/ombrix" becomes "ombrix", and a URL without a path gives
    // an empty name that postgres() refuses.
    location.databaseName = url.path().mid(1);
    location.userName = url.userName(QUrl::FullyDecoded);
    location.password = url.password(QUrl::FullyDecoded);
    // Runs after the URL's own parts are stored, so "?host=/run/pg" replaces the host in the
    // authority.
    for (const auto &[key, value] : QUrlQuery(url).queryItems(QUrl::FullyDecoded))
        setPart(location, key, value);
    return location;
}

// libpq's "key=value key='quoted value'" form.
DatabaseLocation parseKeyValues(const QString &spec)
{
    DatabaseLocation location;
    location.engine = Engine::PostgreSQL;
    qsizetype i = 0;
    const qsizetype n = spec.size();
    while (i < n) {
        while (i < n && spec[i].isSpace())
            ++i;
        if (i >= n)
            break;
        const qsizetype keyStart = i;
        while (i < n && spec[i] != QLatin1Char('=') && !spec[i].isSpace())
            ++i;
        // Empty for a string such as "=x"; setPart() then refuses it.
        const QString key = spec.mid(keyStart, i - keyStart);
        while (i < n && spec[i].isSpace())
            ++i;
        if (i >= n || spec[i] != QLatin1Char('='))
            throw badSpec(QStringLiteral("has a word without \"=\""));
        ++i;
        // Spaces may surround the "=". An empty value before another setting therefore has to be
        // written as '', since "host= user=svc" would make "user=svc" the host.
        while (i < n && spec[i].isSpace())
            ++i;
        QString value;
        if (i < n && spec[i] == QLatin1Char('\'')) {
            ++i;
            bool closed = false;
            while (i < n) {
                // A backslash takes the next character as it is, so 'a\'b' yields a'b. A backslash
                // at the very end has nothing to escape and leaves the quote unclosed.
                if (spec[i] == QLatin1Char('\\') && i + 1 < n) {
                    value += spec[i + 1];
                    i += 2;
                } else if (spec[i] == QLatin1Char('\'')) {
                    ++i;
                    closed = true;
                    break;
                } else {
                    value += spec[i++];
                }
            }
            if (!closed)
                throw badSpec(QStringLiteral("has an unclosed quote"));
        } else {
            while (i < n && !spec[i].isSpace())
                value += spec[i++];
        }
        setPart(location, key, value);
    }
    return location;
}

} // namespace

DatabaseLocation DatabaseLocation::sqlite(const QString &path)
{
    DatabaseLocation location;
    location.sqlitePath = path;
    return location;
}

DatabaseLocation DatabaseLocation::postgres(const QString &spec)
{
    const QString trimmed = spec.trimmed();
    DatabaseLocation location = trimmed.contains(QLatin1String("://")) ? parseUrl(trimmed) : parseKeyValues(trimmed);
    // Also catches an empty spec, which parses to a location with nothing set.
    if (location.databaseName.isEmpty())
        throw badSpec(QStringLiteral("names no database"));
    return location;
}

QString DatabaseLocation::description() const
{
    if (engine == Engine::SQLite)
        return QStringLiteral("SQLite %1").arg(sqlitePath);
    QString where = host.isEmpty() ? QStringLiteral("the default socket") : host;
    if (port > 0)
        where += QStringLiteral(":%1").arg(port);
    // Both arguments are filled in one pass, so a "%2" inside the database name is not replaced.
    return QStringLiteral("PostgreSQL database %1 on %2").arg(databaseName, where);
}

} // namespace ombrix::server::store
