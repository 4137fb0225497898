/*
 * Stands in for DNS-SD where the platform has none. The first advertise call logs one line, every
 * later call and every withdraw do nothing, and the factory hands out this advertiser.
 */
#include "platform/ServiceAdvertiser.h"

#include <atomic>

namespace {

// No DNS-SD service to talk to: says so once, then stays quiet.
class DummyServiceAdvertiser final : public ServiceAdvertiser {
public:
    explicit DummyServiceAdvertiser(Logger log) : m_log(std::move(log)) {}

    void advertise(const QString&, const QString&, quint16) override {
        // exchange returns the earlier value, so only the first caller on any thread logs. Without
        // a logger the flag is never set.
        if (m_log && !m_told.exchange(true))
            m_log(QStringLiteral("Bonjour service not advertised: this platform has no DNS-SD service"));
    }
    void withdraw() override {}

private:
    Logger m_log;
    std::atomic<bool> m_told = false;
};

} // namespace

std::unique_ptr<ServiceAdvertiser> createPlatformServiceAdvertiser(ServiceAdvertiser::Logger log) {
    return std::make_unique<DummyServiceAdvertiser>(std::move(log));
}
