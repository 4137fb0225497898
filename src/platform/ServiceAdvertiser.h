#pragma once

#include <QString>

#include <functional>
#include <memory>

// Announces one network service on the local network over DNS-SD, so that peers find it
// without being given an address.
//
// Calls may come from any thread and never wait for the network or a system daemon. When the
// system's DNS-SD service is unavailable, the implementation says so once through its logger
// and makes the advertisement as soon as the service becomes available.
class ServiceAdvertiser {
public:
    // Receives one human-readable line per noteworthy event, from any thread.
    using Logger = std::function<void(const QString& line)>;

    virtual ~ServiceAdvertiser() = default;

    // Advertises the service, replacing this advertiser's earlier advertisement. The same
    // values again change nothing. When the name is taken on the network, the service is
    // renamed by the platform's rule and the new name is logged.
    virtual void advertise(const QString& name, const QString& type, quint16 port) = 0;
    // Withdraws the advertisement, if there is one.
    virtual void withdraw() = 0;
};

// This platform's advertiser (defined by the platform directory CMake picks).
std::unique_ptr<ServiceAdvertiser> createPlatformServiceAdvertiser(ServiceAdvertiser::Logger log);
