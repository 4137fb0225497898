#pragma once

#include "platform/ServiceJob.h"

#include <QByteArray>

#include <optional>

// The launchd property list (UTF-8 XML) that keeps a job alive as a per-user launch agent.
// Plain text so that it is built and checked on every platform; the macOS service manager
// writes it to ~/Library/LaunchAgents/<label>.plist.
//
// Keys in this order: Label, ProgramArguments, WorkingDirectory, RunAtLoad, KeepAlive,
// StandardOutPath, StandardErrorPath, then EnvironmentVariables when the job sets any.
// Every value is XML-escaped. Nothing when a value holds a control character, which XML
// cannot carry.
std::optional<QByteArray> launchdPropertyList(const ServiceJob& job);
