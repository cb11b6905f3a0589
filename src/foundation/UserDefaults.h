#pragma once

#include <QMutex>
#include <QObject>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>
#include <optional>

namespace ombrix {

// The user-defaults domain: typed preferences in an INI file
// (~/.config/Ombrix/Ombrix.conf by default). Lookups distinguish a missing key from a
// present one holding an empty value. Getters without a fallback follow the usual
// preference semantics: a missing or unconvertible bool reads false, a number 0.
// Every write emits changed(key), also when the value is the same. Thread-safe;
// the signal is emitted on the writing thread.
class UserDefaults : public QObject {
    Q_OBJECT
public:
    explicit UserDefaults(const QString &filePath, QObject *parent = nullptr);
    ~UserDefaults() override;

    // The application's domain, at $XDG_CONFIG_HOME/Ombrix/Ombrix.conf. Created on
    // first use; resetStandard() drops it so that the next call follows a changed
    // XDG_CONFIG_HOME (tests).
    static UserDefaults &standard();
    static void resetStandard();

    QString filePath() const { return m_path; }

    bool contains(const QString &key) const;
    std::optional<QVariant> object(const QString &key) const;

    // A value stored as text (numbers and bools are stored as text too); nullopt
    // when the key is missing or holds a list.
    std::optional<QString> string(const QString &key) const;
    std::optional<QStringList> stringList(const QString &key) const;
    // nullopt when missing or not convertible.
    std::optional<bool> optionalBool(const QString &key) const;
    std::optional<qint64> optionalInteger(const QString &key) const;
    std::optional<double> optionalDouble(const QString &key) const;

    bool boolValue(const QString &key, bool fallback = false) const;
    qint64 integer(const QString &key, qint64 fallback = 0) const;
    double doubleValue(const QString &key, double fallback = 0.0) const;

    void setValue(const QString &key, const QVariant &value);
    void setString(const QString &key, const QString &value) { setValue(key, value); }
    void setBool(const QString &key, bool value) { setValue(key, value); }
    void setInteger(const QString &key, qint64 value) { setValue(key, value); }
    void setDouble(const QString &key, double value) { setValue(key, value); }
    void setStringList(const QString &key, const QStringList &value);
    void remove(const QString &key);

    QStringList allKeys() const;
    void sync();

Q_SIGNALS:
    void changed(const QString &key);

private:
    QString m_path;
    mutable QMutex m_mutex;
    std::unique_ptr<QSettings> m_settings;
};

} // namespace ombrix
