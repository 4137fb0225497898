#include "platform/ServiceManager.h"

namespace {

// No service manager to hand jobs to: every installation fails, saying why.
class DummyServiceManager final : public ServiceManager {
public:
    ServiceInstallResult installAndStart(const ServiceJob&) override {
        return {false, QStringLiteral("this platform has no service manager")};
    }
};

} // namespace

std::unique_ptr<ServiceManager> createPlatformServiceManager() {
    return std::make_unique<DummyServiceManager>();
}
