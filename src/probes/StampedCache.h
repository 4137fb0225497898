#pragma once

#include <QString>

#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

// Results computed from agents' files, kept per path together with the stamp of the files
// they came from. A result is handed back only for an equal stamp, so it is exactly what a
// fresh read would give. Holds at most `capacity` entries (the oldest go first); safe to use
// from several threads.
template <class Stamp, class Value> class StampedCache {
public:
    explicit StampedCache(std::size_t capacity) : m_capacity(capacity) {}

    std::optional<Value> find(const QString& path, const Stamp& stamp) const {
        std::lock_guard lock(m_mutex);
        for (const Entry& entry : m_entries) {
            if (entry.path == path)
                return entry.stamp == stamp ? std::optional<Value>(entry.value) : std::nullopt;
        }
        return std::nullopt;
    }

    void store(const QString& path, const Stamp& stamp, const Value& value) {
        std::lock_guard lock(m_mutex);
        std::erase_if(m_entries, [&path](const Entry& entry) { return entry.path == path; });
        m_entries.push_front(Entry{path, stamp, value});
        while (m_entries.size() > m_capacity)
            m_entries.pop_back();
    }

private:
    struct Entry {
        QString path;
        Stamp stamp;
        Value value;
    };

    mutable std::mutex m_mutex;
    std::deque<Entry> m_entries;
    std::size_t m_capacity;
};
