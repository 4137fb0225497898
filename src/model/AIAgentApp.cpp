/*
 * Builds agent records with a placeholder icon, formats token counts for display, and compares
 * records by the fields a viewer sees.
 */
#include "model/AIAgentApp.h"

namespace {

constexpr int placeholderIconSide = 40;

} // namespace

AIAgentApp::AIAgentApp(QString id, QString name, QString displayName, QString bundleId, QString appPath,
                       qint64 sortOrder, std::optional<QImage> icon)
    : displayName(std::move(displayName)), appPath(std::move(appPath)), sortOrder(sortOrder),
      lastProbedTime(QDateTime::currentDateTime()), icon(icon ? std::move(*icon) : placeholderIcon()),
      m_id(std::move(id)), m_name(std::move(name)), m_bundleId(std::move(bundleId)) {}

QImage AIAgentApp::placeholderIcon() {
    QImage image(placeholderIconSide, placeholderIconSide, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

QString AIAgentApp::formatTokenNumber(qint64 n) {
    // Examples: 1,234,567 gives "1.23M" and 1,500 gives "1.5k". Values below 1,000, including
    // negative ones, are printed as plain integers.
    if (n >= 1'000'000)
        return QString::asprintf("%.2fM", static_cast<double>(n) / 1'000'000.0);
    if (n >= 1'000)
        return QString::asprintf("%.1fk", static_cast<double>(n) / 1'000.0);
    return QString::number(n);
}

bool AIAgentApp::operator==(const AIAgentApp& other) const {
    // countedTokens is not compared either, so a change to it alone leaves two records equal.
    return m_id == other.m_id && isRunning == other.isRunning && pid == other.pid &&
           displayName == other.displayName && activity == other.activity;
}
