#pragma once

#include "model/AgentState.h"

#include <QDateTime>
#include <QImage>
#include <QList>
#include <QString>

#include <optional>

// One watched agent: who it is, whether and as which process it runs, what it is doing and
// its token figures. A plain value: every owner works on its own copy, and the manager
// publishes whole lists of them.
class AIAgentApp {
public:
    // Without an icon, the record takes the cached icon of `appPath`, else the workspace's
    // icon for that path when something exists there (and caches it), else an empty 40 × 40
    // image (not cached).
    AIAgentApp(QString id, QString name, QString displayName, QString bundleId, QString appPath,
               qint64 sortOrder = 0, bool isRunning = false, std::optional<qint32> pid = std::nullopt,
               double cpuPercent = 0, AgentState state = AgentState::stopped,
               std::optional<QString> currentTask = std::nullopt,
               std::optional<QString> modelName = std::nullopt, qint64 inputTokens = 0,
               qint64 outputTokens = 0, qint64 todayTokens = 0, qint64 historyTokens = 0,
               qint64 tokensPerSec = 0, std::optional<QImage> icon = std::nullopt);

    // Identity: fixed for the life of the record.
    const QString& id() const { return m_id; }
    const QString& name() const { return m_name; }
    const QString& bundleId() const { return m_bundleId; }

    QString displayName;
    QString appPath;
    bool isRunning = false;
    std::optional<qint32> pid;
    double cpuPercent = 0;
    AgentState state = AgentState::stopped;
    std::optional<QString> currentTask;
    std::optional<QString> modelName;
    qint64 inputTokens = 0;
    qint64 outputTokens = 0;
    qint64 todayTokens = 0;
    qint64 historyTokens = 0;
    qint64 tokensPerSec = 0;
    qint64 sortOrder = 0;
    std::optional<QDateTime> lastProbedTime;

    const QImage& icon() const { return m_icon; }
    // Stores the image and forgets this agent's cached Base64 icon, unless the image is the
    // very one already held (the text would be the same).
    void setIcon(const QImage& icon);

    QString formattedInputTokens() const { return formatTokenNumber(inputTokens); }
    QString formattedOutputTokens() const { return formatTokenNumber(outputTokens); }
    QString formattedTodayTokens() const { return formatTokenNumber(todayTokens); }
    QString formattedHistoryTokens() const { return formatTokenNumber(historyTokens); }

    // The icon drawn at 60 × 60 and encoded as JPEG (quality 80, PNG when JPEG fails), in
    // Base64 without line breaks. Cached per agent id until the icon is reassigned.
    std::optional<QString> iconBase64() const;

    // "1.50M" from one million, "1.5k" from one thousand, else the plain number.
    static QString formatTokenNumber(qint64 n);

    // Equal when everything a person or a peer sees is equal: name, bundle identifier, path,
    // CPU figure, sort order, probe time and icon take no part.
    bool operator==(const AIAgentApp& other) const;

private:
    QString m_id;
    QString m_name;
    QString m_bundleId;
    QImage m_icon;
};

using AIAgentAppList = QList<AIAgentApp>;
