/*
 * Keeps typed preferences in one QSettings INI file, where a key lives under its own name or, for
 * a list, under that name with a suffix. Writers drop the other form under the mutex, then emit
 * the change with the mutex released. The bool and number getters fetch the raw value through
 * object(), which takes the lock, and convert it afterwards, because a value read back from the
 * file comes as text whatever type was set. The shared instance is guarded by a mutex of its own.
 */
#include "foundation/UserDefaults.h"

#include "foundation/Paths.h"

#include <cmath>

namespace ombrix {

namespace {

// Lists are stored with a marker so that a one-element list and a plain string of
// the same text stay distinguishable, and an empty list is not read back as a
// missing key.
const QString kListKeySuffix = QStringLiteral("@list");

std::unique_ptr<UserDefaults> &standardInstance()
{
    static std::unique_ptr<UserDefaults> instance;
    return instance;
}

QMutex &standardMutex()
{
    static QMutex mutex;
    return mutex;
}

// Takes a real bool, the words true/yes and false/no in any letter case with blanks around them,
// or a number, where anything but 0 is true: "0.5" gives true, while "on" gives nullopt.
std::optional<bool> toBool(const QVariant &value)
{
    if (value.typeId() == QMetaType::Bool)
        return value.toBool();
    const QString text = value.toString().trimmed().toLower();
    if (text == QLatin1String("true") || text == QLatin1String("yes"))
        return true;
    if (text == QLatin1String("false") || text == QLatin1String("no"))
        return false;
    bool ok = false;
    const double number = text.toDouble(&ok);
    if (ok)
        return number != 0.0;
    return std::nullopt;
}

std::optional<double> toDouble(const QVariant &value)
{
    if (value.typeId() == QMetaType::Bool)
        return value.toBool() ? 1.0 : 0.0;
    bool ok = false;
    const double number = value.toString().trimmed().toDouble(&ok);
    if (ok && std::isfinite(number))
        return number;
    // Boolean words count as numbers too: "yes" gives 1 and "no" gives 0.
    const auto asBool = toBool(value);
    if (asBool)
        return *asBool ? 1.0 : 0.0;
    return std::nullopt;
}

} // namespace

UserDefaults::UserDefaults(const QString &filePath, QObject *parent)
    : QObject(parent)
    , m_path(filePath)
    , m_settings(std::make_unique<QSettings>(filePath, QSettings::IniFormat))
{
}

UserDefaults::~UserDefaults()
{
    QMutexLocker lock(&m_mutex);
    m_settings->sync();
}

UserDefaults &UserDefaults::standard()
{
    QMutexLocker lock(&standardMutex());
    auto &instance = standardInstance();
    if (!instance)
        instance = std::make_unique<UserDefaults>(Paths::userDefaultsFile());
    return *instance;
}

// Destroying the instance also syncs it to disk. References obtained earlier from standard() must
// not be used afterwards.
void UserDefaults::resetStandard()
{
    QMutexLocker lock(&standardMutex());
    standardInstance().reset();
}

bool UserDefaults::contains(const QString &key) const
{
    QMutexLocker lock(&m_mutex);
    return m_settings->contains(key) || m_settings->contains(key + kListKeySuffix);
}

std::optional<QVariant> UserDefaults::object(const QString &key) const
{
    QMutexLocker lock(&m_mutex);
    if (m_settings->contains(key + kListKeySuffix))
        return m_settings->value(key + kListKeySuffix);
    if (!m_settings->contains(key))
        return std::nullopt;
    return m_settings->value(key);
}

std::optional<QString> UserDefaults::string(const QString &key) const
{
    QMutexLocker lock(&m_mutex);
    if (!m_settings->contains(key))
        return std::nullopt;
    const QVariant value = m_settings->value(key);
    // QSettings splits an unquoted comma-separated INI value into a list, which is not given out
    // as a string.
    if (value.typeId() == QMetaType::QStringList || value.typeId() == QMetaType::QVariantList)
        return std::nullopt;
    return value.toString();
}

std::optional<QStringList> UserDefaults::stringList(const QString &key) const
{
    QMutexLocker lock(&m_mutex);
    if (!m_settings->contains(key + kListKeySuffix))
        return std::nullopt;
    const QVariant value = m_settings->value(key + kListKeySuffix);
    if (value.typeId() == QMetaType::QString) // QSettings writes a one-element list as text
        return QStringList { value.toString() };
    return value.toStringList();
}

std::optional<bool> UserDefaults::optionalBool(const QString &key) const
{
    const auto value = object(key);
    if (!value)
        return std::nullopt;
    return toBool(*value);
}

std::optional<qint64> UserDefaults::optionalInteger(const QString &key) const
{
    const auto value = object(key);
    if (!value)
        return std::nullopt;
    if (value->typeId() == QMetaType::Bool)
        return value->toBool() ? 1 : 0;
    // Whole numbers exactly, all 64 bits of them; anything else (fractions, exponents,
    // boolean words) through its reading as a double, truncated, when that fits.
    bool ok = false;
    const qint64 whole = value->toString().trimmed().toLongLong(&ok);
    if (ok)
        return whole;
    // Reached by text such as "2.9", which gives 2, "1e3", which gives 1000, and "yes", which
    // gives 1.
    const auto number = toDouble(*value);
    if (!number)
        return std::nullopt;
    const double truncated = std::trunc(*number);
    // 2^63 is one past the largest qint64, so the upper bound is excluded, while -2^63 is
    // representable and allowed.
    constexpr double kLimit = 9223372036854775808.0; // 2^63
    if (truncated < -kLimit || truncated >= kLimit)
        return std::nullopt;
    return static_cast<qint64>(truncated);
}

std::optional<double> UserDefaults::optionalDouble(const QString &key) const
{
    const auto value = object(key);
    if (!value)
        return std::nullopt;
    return toDouble(*value);
}

bool UserDefaults::boolValue(const QString &key, bool fallback) const
{
    return optionalBool(key).value_or(fallback);
}

qint64 UserDefaults::integer(const QString &key, qint64 fallback) const
{
    return optionalInteger(key).value_or(fallback);
}

double UserDefaults::doubleValue(const QString &key, double fallback) const
{
    return optionalDouble(key).value_or(fallback);
}

void UserDefaults::setValue(const QString &key, const QVariant &value)
{
    {
        QMutexLocker lock(&m_mutex);
        // Without this, object() would go on returning the old list, since it looks under the
        // suffixed name first.
        m_settings->remove(key + kListKeySuffix);
        // Seventeen significant digits read back to the same double: 0.1 is stored as
        // 0.10000000000000001.
        if (value.typeId() == QMetaType::Double) // keep full precision in the text form
            m_settings->setValue(key, QString::number(value.toDouble(), 'g', 17));
        else
            m_settings->setValue(key, value);
    }
    // Emitted with the lock released: QMutex is not recursive here, so a directly connected slot
    // that reads a value would otherwise deadlock.
    Q_EMIT changed(key);
}

void UserDefaults::setStringList(const QString &key, const QStringList &value)
{
    {
        QMutexLocker lock(&m_mutex);
        // Drops a plain value of the same key, so that string() no longer finds it and allKeys()
        // names the key once.
        m_settings->remove(key);
        m_settings->setValue(key + kListKeySuffix, value);
    }
    Q_EMIT changed(key);
}

void UserDefaults::remove(const QString &key)
{
    {
        QMutexLocker lock(&m_mutex);
        m_settings->remove(key);
        m_settings->remove(key + kListKeySuffix);
    }
    Q_EMIT changed(key);
}

QStringList UserDefaults::allKeys() const
{
    QMutexLocker lock(&m_mutex);
    QStringList keys;
    // Gives back the name the caller used: "recent@list" is listed as "recent".
    for (const QString &key : m_settings->allKeys())
        keys.append(key.endsWith(kListKeySuffix) ? key.chopped(kListKeySuffix.size()) : key);
    return keys;
}

// Writes pending changes out and takes in those that other processes made to the file.
void UserDefaults::sync()
{
    QMutexLocker lock(&m_mutex);
    m_settings->sync();
}

} // namespace ombrix
