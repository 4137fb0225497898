#pragma once

#include "model/AgentActivity.h"

#include <QDateTime>
#include <QImage>
#include <QList>
#include <QString>

#include <optional>

// One watched agent: who it is, whether and as which process it runs, what it is doing and
// its token figures. A plain value: every owner works on its own copy, and the manager
// publishes whole lists of them. The record knows nothing of the system: whoever builds it
// (installed-agent resolution) hands it its icon, and the wire side encodes that icon.
class AIAgentApp {
public:
    // Without an icon the record holds an empty 40 × 40 image.
    AIAgentApp(QString id, QString name, QString displayName, QString bundleId, QString appPath,
               qint64 sortOrder = 0, std::optional<QImage> icon = std::nullopt);

    // Identity: fixed for the life of the record.
    const QString& id() const { return m_id; }
    const QString& name() const { return m_name; }
    const QString& bundleId() const { return m_bundleId; }

    QString displayName;
    QString appPath;
    bool isRunning = false;
    std::optional<qint32> pid;
    double cpuPercent = 0;
    AgentActivity activity;
    // The tokens the agent's own usage records held at the last reading; none while its token
    // figures are not read from such records. Bookkeeping behind the figures, not shown: the
    // total keeps growing by what the records gain and does not shrink when an agent deletes
    // old records. Carried from cycle to cycle and stored with the counts, like them.
    std::optional<qint64> countedTokens;
    qint64 sortOrder = 0;
    std::optional<QDateTime> lastProbedTime;
    QImage icon;

    QString formattedInputTokens() const { return formatTokenNumber(activity.inputTokens); }
    QString formattedOutputTokens() const { return formatTokenNumber(activity.outputTokens); }
    QString formattedTodayTokens() const { return formatTokenNumber(activity.todayTokens); }
    QString formattedHistoryTokens() const { return formatTokenNumber(activity.historyTokens); }

    // "1.50M" from one million, "1.5k" from one thousand, else the plain number.
    static QString formatTokenNumber(qint64 n);

    // The icon of a record built without one: a new, empty 40 × 40 image.
    static QImage placeholderIcon();

    // Equal when everything a person or a peer sees is equal: the id, the process facts
    // (running, pid), the display name and the activity. Name, bundle identifier, path, CPU
    // figure, sort order, probe time and icon take no part.
    bool operator==(const AIAgentApp& other) const;

private:
    QString m_id;
    QString m_name;
    QString m_bundleId;
};

using AIAgentAppList = QList<AIAgentApp>;
