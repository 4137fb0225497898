#pragma once

#include "platform/ServiceManager.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

// Keeps jobs alive as systemd user units: writes "<label>.service" into the user's unit
// folder, then runs `systemctl --user daemon-reload` and
// `systemctl --user enable --now <label>.service`.
class SystemdServiceManager : public ServiceManager {
public:
    struct Options {
        QString unitDirectory;                           // $XDG_CONFIG_HOME/systemd/user
        QString systemctl = QStringLiteral("systemctl"); // looked up on PATH unless absolute
        // How long each systemctl run may take before it is ended.
        std::chrono::milliseconds commandTimeout{10000};

        static Options standard();
    };

    explicit SystemdServiceManager(Options options = Options::standard());

    ServiceInstallResult installAndStart(const ServiceJob& job) override;

private:
    // Why the command failed, or nothing when it exited with status 0.
    std::optional<QString> runSystemctl(const QStringList& arguments) const;

    Options m_options;
};
