#pragma once

#include <QString>
#include <QVariantMap>

#include <optional>

namespace ombrix::platform {

// The application's bundle settings: an XML property list ("Info.plist") shipped in
// <install folder>/share/ombrix/, or the file named by OMBRIX_INFO_PLIST. Read once
// per process; strings stay QString, <integer> qint64, <real> double, <true/> and
// <false/> bool, arrays QVariantList and dictionaries QVariantMap, so callers can
// tell a string from any other value.
class BundleInfo {
public:
    static const BundleInfo &main();

    // Parses a property list; nullopt when the file is missing or malformed.
    static std::optional<BundleInfo> load(const QString &path);
    static std::optional<BundleInfo> parse(const QByteArray &xml);

    // The folder holding bin/ and share/ombrix/ of the running program.
    static QString installFolder();
    // Where main() reads from.
    static QString mainPath();

    std::optional<QVariant> value(const QString &key) const;
    const QVariantMap &values() const { return m_values; }

    // Tests replace the main bundle's dictionary while this object lives.
    class ScopedOverride {
    public:
        explicit ScopedOverride(QVariantMap values);
        ~ScopedOverride();
        ScopedOverride(const ScopedOverride &) = delete;
        ScopedOverride &operator=(const ScopedOverride &) = delete;

    private:
        QVariantMap m_previous;
        bool m_hadPrevious;
    };

private:
    QVariantMap m_values;
};

} // namespace ombrix::platform
