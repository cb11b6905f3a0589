#pragma once

#include "foundation/Json.h"
#include "model/Clip.h"
#include "render/ExportPresets.h"

#include <QByteArray>
#include <QJsonValue>
#include <QList>

namespace ombrix::exporting {

// Writes a JSON object member by member straight into a cache key's record bytes, as
// json::encode writes the object: the caller names the members in its sorted
// (code-unit) order, which the records' tests check against the object form.
class ObjectBytes {
public:
    explicit ObjectBytes(QByteArray &out)
        : m_out(out)
    {
        m_out.append('{');
    }
    ~ObjectBytes() { m_out.append('}'); }
    ObjectBytes(const ObjectBytes &) = delete;
    ObjectBytes &operator=(const ObjectBytes &) = delete;

    // Writes the member's key; its value follows in the buffer returned.
    QByteArray &key(const char *name)
    {
        if (!m_first)
            m_out.append(',');
        m_first = false;
        m_out.append('"').append(name).append("\":");
        return m_out;
    }
    void add(const char *name, const QJsonValue &value) { json::appendValue(key(name), value); }

private:
    QByteArray &m_out;
    bool m_first = true;
};

// Writes a JSON array element by element.
class ArrayBytes {
public:
    explicit ArrayBytes(QByteArray &out)
        : m_out(out)
    {
        m_out.append('[');
    }
    ~ArrayBytes() { m_out.append(']'); }
    ArrayBytes(const ArrayBytes &) = delete;
    ArrayBytes &operator=(const ArrayBytes &) = delete;

    QByteArray &next()
    {
        if (!m_first)
            m_out.append(',');
        m_first = false;
        return m_out;
    }
    void add(const QJsonValue &value) { json::appendValue(next(), value); }

private:
    QByteArray &m_out;
    bool m_first = true;
};

// An export's profile as both cache keys' records hold it.
inline void appendProfile(QByteArray &out, const ExportProfile &profile)
{
    ObjectBytes p(out);
    p.add("bitrate", qint64(profile.bitrate));
    p.add("fps", profile.fps);
    p.add("height", qint64(profile.size.height()));
    p.add("quality", rawValue(profile.quality));
    p.add("width", qint64(profile.size.width()));
}

// A take's clips as both cache keys' records hold them.
inline void appendClips(QByteArray &out, const QList<model::Clip> &clips)
{
    ArrayBytes list(out);
    for (const model::Clip &clip : clips) {
        ObjectBytes item(list.next());
        item.add("headOffset", clip.headOffset);
        item.add("sourceEnd", clip.sourceEnd);
        item.add("sourceFile", clip.sourceFile);
        item.add("sourceStart", clip.sourceStart);
    }
}

} // namespace ombrix::exporting
