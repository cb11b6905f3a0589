#pragma once

#include <algorithm>
#include <vector>

namespace ombrix::editor {

// Spans of time (clips, mutes, zooms) sorted by start, for finding the few that meet a
// visible stretch of a long take without walking the whole list. Rebuilt when the list
// changes, read on every paint and hit test.
class TimelineSpanIndex {
public:
    void clear()
    {
        m_entries.clear();
        m_maxLength = 0;
    }
    // Adds the span of item `index`; finish() sorts.
    void add(double start, double end, int index)
    {
        m_entries.push_back({ start, std::max(end, start), index });
        m_maxLength = std::max(m_maxLength, std::max(end, start) - start);
    }
    void finish()
    {
        std::stable_sort(
            m_entries.begin(), m_entries.end(), [](const Entry &a, const Entry &b) { return a.start < b.start; });
    }
    bool isEmpty() const { return m_entries.empty(); }
    int size() const { return int(m_entries.size()); }

    // Calls f(index) for every span that meets [from, to], in order of start.
    template <typename F> void forEachMeeting(double from, double to, F &&f) const
    {
        const double earliest = from - m_maxLength;
        auto it = std::lower_bound(
            m_entries.begin(), m_entries.end(), earliest, [](const Entry &e, double value) { return e.start < value; });
        for (; it != m_entries.end() && it->start <= to; ++it) {
            if (it->end >= from)
                f(it->index);
        }
    }

private:
    struct Entry {
        double start;
        double end;
        int index;
    };
    std::vector<Entry> m_entries;
    double m_maxLength = 0;
};

} // namespace ombrix::editor
