#pragma once

#include <QImage>

#include <cstddef>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

namespace ombrix::render {

// Pictures made once and drawn many times (blurred shadows, blurred mark layers),
// keyed by everything that decides their pixels, so that a cached picture is the
// one drawing it afresh gives. Bounded by the bytes of the pictures it holds: the
// least recently used go first, and a picture larger than the whole bound is not
// kept. Thread safe: every compositing worker of an export and the preview share one.
template <typename Key> class PictureCache {
public:
    explicit PictureCache(std::size_t budgetBytes)
        : m_budget(budgetBytes)
    {
    }

    // The picture of `key`, or nothing.
    std::shared_ptr<const QImage> find(const Key &key)
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_index.find(key);
        if (it == m_index.end())
            return {};
        m_order.splice(m_order.begin(), m_order, it->second);
        return it->second->second;
    }

    // Keeps `picture` as the one of `key` (unless another thread kept one first: that
    // one is returned, so that every caller draws the same picture).
    std::shared_ptr<const QImage> insert(const Key &key, std::shared_ptr<const QImage> picture)
    {
        std::lock_guard lock(m_mutex);
        if (const auto it = m_index.find(key); it != m_index.end())
            return it->second->second;
        const std::size_t size = bytesOf(*picture);
        if (size > m_budget)
            return picture;
        m_order.emplace_front(key, picture);
        m_index.emplace(key, m_order.begin());
        m_bytes += size;
        trim();
        return picture;
    }

    std::size_t bytes() const
    {
        std::lock_guard lock(m_mutex);
        return m_bytes;
    }
    std::size_t budget() const
    {
        std::lock_guard lock(m_mutex);
        return m_budget;
    }
    // A budget of 0 keeps nothing: every picture is made afresh.
    void setBudget(std::size_t budgetBytes)
    {
        std::lock_guard lock(m_mutex);
        m_budget = budgetBytes;
        trim();
    }
    void clear()
    {
        std::lock_guard lock(m_mutex);
        m_order.clear();
        m_index.clear();
        m_bytes = 0;
    }

private:
    static std::size_t bytesOf(const QImage &image) { return std::size_t(image.sizeInBytes()); }

    void trim()
    {
        while (m_bytes > m_budget && !m_order.empty()) {
            m_bytes -= bytesOf(*m_order.back().second);
            m_index.erase(m_order.back().first);
            m_order.pop_back();
        }
    }

    mutable std::mutex m_mutex;
    std::size_t m_budget = 0;
    std::size_t m_bytes = 0;
    // Most recently used first.
    std::list<std::pair<Key, std::shared_ptr<const QImage>>> m_order;
    std::map<Key, typename std::list<std::pair<Key, std::shared_ptr<const QImage>>>::iterator> m_index;
};

} // namespace ombrix::render
