#pragma once

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>

// The token usage that command-line agents record themselves (Claude Code, Codex, OpenCode,
// Gemini CLI), per local day, read by the same readers the probes use: for `velomar --usage`.
struct UsageDay {
    QDate day;
    qint64 inputTokens = 0;  // prompt tokens, cache writes and reads included
    qint64 outputTokens = 0; // generated tokens, reasoning included

    bool operator==(const UsageDay& other) const = default;
};

struct AgentUsageReport {
    QString name;        // the catalog name, e.g. "ClaudeCode"
    QString displayName; // e.g. "Claude Code"
    bool hasRecords = false;
    QList<UsageDay> days; // oldest first, days with tokens only
};

// Every such agent, in catalog order, with its records read to their end (a first reading of
// large records takes as long as it takes).
QList<AgentUsageReport> readRecordedUsage(const QDateTime& now);

// A table for people: one line per agent and day, a total per agent.
QByteArray formatUsageTable(const QList<AgentUsageReport>& reports);
// The same as one JSON document for scripts.
QByteArray formatUsageJson(const QList<AgentUsageReport>& reports);
