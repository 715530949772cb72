#pragma once
#include <mutex>
#include <shared_mutex>

#include "devmcp/settings.h"

namespace orvane::devhost {

// The developer-mode settings in force, shared by the host and its roles. Any thread; its lock is a
// leaf.
class HostSettings {
public:
    explicit HostSettings(devmcp::Settings settings) : m_settings(settings) {}
    devmcp::Settings snapshot() const {
        const std::shared_lock lock(m_mutex);
        return m_settings;
    }
    void set(const devmcp::Settings& settings) {
        const std::unique_lock lock(m_mutex);
        m_settings = settings;
    }

private:
    mutable std::shared_mutex m_mutex;
    devmcp::Settings m_settings;
};

}  // namespace orvane::devhost
