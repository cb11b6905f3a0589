/*
 * Reads an XML property list into a dictionary of Qt values and answers lookups from it. parse()
 * checks the two outer elements, then readDict and readValue call each other down the tree, and a
 * failure at any depth discards the whole result. main() serves one process-wide object, loaded at
 * the first call that finds no override. ScopedOverride puts another dictionary in front of it
 * under the same mutex and restores the earlier state when it ends.
 */
#include "platform/BundleInfo.h"
#include "foundation/FileUtil.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QXmlStreamReader>

namespace ombrix::platform {

namespace {

struct MainState {
    QMutex mutex;
    bool loaded = false;
    BundleInfo info;
    std::optional<BundleInfo> override;
};

MainState &mainState()
{
    static MainState state;
    return state;
}

// Arrays and dictionaries nest at most this deep. The reader recurses once per
// level, so a file of endless "<array>" would otherwise run it out of stack.
constexpr int kMaxNesting = 128;

std::optional<QVariant> readValue(QXmlStreamReader &xml, int depth);

std::optional<QVariant> readDict(QXmlStreamReader &xml, int depth)
{
    // The outermost dictionary has depth 0 and its values depth 1, so a container at depth 128 is
    // still read and one at 129 fails the parse.
    if (depth > kMaxNesting)
        return std::nullopt;
    QVariantMap map;
    QString key;
    bool haveKey = false;
    while (xml.readNextStartElement()) {
        if (xml.name() == QLatin1String("key")) {
            key = xml.readElementText();
            haveKey = true;
            continue;
        }
        auto value = readValue(xml, depth + 1);
        // A value needs its own key before it. Of two keys in a row the later counts, and a
        // repeated key replaces the earlier value.
        if (!value || !haveKey)
            return std::nullopt;
        map.insert(key, *value);
        haveKey = false;
    }
    if (xml.hasError())
        return std::nullopt;
    return QVariant(map);
}

std::optional<QVariant> readValue(QXmlStreamReader &xml, int depth)
{
    const auto name = xml.name();
    if (name == QLatin1String("string"))
        return QVariant(xml.readElementText());
    if (name == QLatin1String("integer")) {
        bool ok = false;
        // Whitespace around the number is accepted; an empty element or a number beyond 64 bits
        // fails the parse.
        const qint64 v = xml.readElementText().trimmed().toLongLong(&ok);
        return ok ? std::optional<QVariant>(QVariant(v)) : std::nullopt;
    }
    if (name == QLatin1String("real")) {
        bool ok = false;
        const double v = xml.readElementText().trimmed().toDouble(&ok);
        return ok ? std::optional<QVariant>(QVariant(v)) : std::nullopt;
    }
    if (name == QLatin1String("true") || name == QLatin1String("false")) {
        const bool v = name == QLatin1String("true");
        // Moves past the end tag, so that the caller's loop goes on to the next sibling instead of
        // stopping here.
        xml.skipCurrentElement();
        return QVariant(v);
    }
    if (name == QLatin1String("array")) {
        if (depth > kMaxNesting)
            return std::nullopt;
        QVariantList list;
        // A syntax error ends this loop too; the enclosing readDict finds it through hasError().
        while (xml.readNextStartElement()) {
            auto value = readValue(xml, depth + 1);
            if (!value)
                return std::nullopt;
            list.append(*value);
        }
        return QVariant(list);
    }
    if (name == QLatin1String("dict"))
        return readDict(xml, depth);
    // Keeps the element's text as it stands: base64 is not decoded and dates are not interpreted.
    if (name == QLatin1String("data") || name == QLatin1String("date"))
        return QVariant(QByteArray(xml.readElementText().toUtf8()));
    return std::nullopt;
}

} // namespace

std::optional<BundleInfo> BundleInfo::parse(const QByteArray &data)
{
    QXmlStreamReader xml(data);
    if (!xml.readNextStartElement() || xml.name() != QLatin1String("plist"))
        return std::nullopt;
    if (!xml.readNextStartElement() || xml.name() != QLatin1String("dict"))
        return std::nullopt;
    auto dict = readDict(xml, 0);
    if (!dict)
        return std::nullopt;
    BundleInfo info;
    info.m_values = dict->toMap();
    return info;
}

std::optional<BundleInfo> BundleInfo::load(const QString &path)
{
    const auto data = files::readRegularFile(path);
    if (!data)
        return std::nullopt;
    return parse(*data);
}

QString BundleInfo::installFolder()
{
    // Without an application object the path comes from the process's own executable link:
    // "/opt/x/bin/app" loses its last section, and the ".." below then gives "/opt/x".
    QString binDir;
    if (QCoreApplication::instance())
        binDir = QCoreApplication::applicationDirPath();
    else
        binDir = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath().section(QLatin1Char('/'), 0, -2);
    return QDir::cleanPath(binDir + QStringLiteral("/.."));
}

QString BundleInfo::mainPath()
{
    const QString fromEnv = qEnvironmentVariable("OMBRIX_INFO_PLIST");
    if (!fromEnv.isEmpty())
        return fromEnv;
    return installFolder() + QStringLiteral("/share/ombrix/Info.plist");
}

const BundleInfo &BundleInfo::main()
{
    MainState &state = mainState();
    QMutexLocker lock(&state.mutex);
    if (state.override)
        return *state.override;
    if (!state.loaded) {
        // Set before the attempt, so a missing or malformed file is tried once and leaves an empty
        // dictionary from then on.
        state.loaded = true;
        if (auto info = load(mainPath()))
            state.info = std::move(*info);
    }
    return state.info;
}

std::optional<QVariant> BundleInfo::value(const QString &key) const
{
    auto it = m_values.constFind(key);
    if (it == m_values.constEnd())
        return std::nullopt;
    return *it;
}

BundleInfo::ScopedOverride::ScopedOverride(QVariantMap values)
{
    MainState &state = mainState();
    QMutexLocker lock(&state.mutex);
    // Remembered apart from the values, since an empty override differs from none. Nested
    // overrides must end in reverse order, as each restores what it found.
    m_hadPrevious = state.override.has_value();
    if (m_hadPrevious)
        m_previous = state.override->m_values;
    BundleInfo info;
    info.m_values = std::move(values);
    state.override = std::move(info);
}

BundleInfo::ScopedOverride::~ScopedOverride()
{
    MainState &state = mainState();
    QMutexLocker lock(&state.mutex);
    if (m_hadPrevious) {
        BundleInfo info;
        info.m_values = m_previous;
        state.override = std::move(info);
    } else {
        state.override.reset();
    }
}

} // namespace ombrix::platform
