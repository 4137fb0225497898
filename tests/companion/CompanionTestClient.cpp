/*
 * Connects to a loopback port at construction, gathers the server's bytes into complete lines, and
 * lets a test wait for the connection or for a number of lines, read lines back as JSON, and write
 * raw bytes. Received data is only processed while the event loop runs, which the wait methods do
 * through QTest::qWaitFor.
 */
#include "CompanionTestClient.h"

#include <QTest>

#include <nlohmann/json.hpp>

CompanionTestClient::CompanionTestClient(quint16 port, QObject* parent) : QObject(parent) {
    connect(&m_socket, &QTcpSocket::readyRead, this, &CompanionTestClient::readLines);
    connect(&m_socket, &QAbstractSocket::errorOccurred, this, [this] { m_failed = true; });
    m_socket.connectToHost(QHostAddress::LocalHost, port);
}

bool CompanionTestClient::waitForConnected() {
    // A refused connection is an answer too: no need to wait out the timeout for it.
    [[maybe_unused]] const bool answered =
        QTest::qWaitFor([this] { return isConnected() || m_failed; }, 10000);
    // Returns the socket state rather than qWaitFor's result, so a timeout and an error both give
    // false.
    return isConnected();
}

bool CompanionTestClient::waitForLines(qsizetype count) {
    return QTest::qWaitFor([this, count] { return m_lines.size() >= count; }, 10000);
}

nlohmann::json CompanionTestClient::message(qsizetype index) const {
    if (index < 0 || index >= m_lines.size())
        return nlohmann::json(nlohmann::json::value_t::discarded);
    // Parsing with exceptions off turns invalid text into a discarded value instead of throwing.
    return nlohmann::json::parse(m_lines[index].toStdString(), nullptr, false);
}

void CompanionTestClient::send(const QByteArray& bytes) {
    m_socket.write(bytes);
    m_socket.flush();
}

void CompanionTestClient::readLines() {
    m_pending += m_socket.readAll();
    qsizetype feed;
    // A partial line stays in m_pending until its line feed arrives; the feed itself is left out
    // of each stored line.
    while ((feed = m_pending.indexOf('\n')) >= 0) {
        m_lines.append(m_pending.left(feed));
        m_pending.remove(0, feed + 1);
    }
}

QByteArray commandLine(const char* action, const char* targetId) {
    nlohmann::ordered_json command = {{"type", "command"}, {"timestamp", 1765500000.25}, {"action", action}};
    if (targetId)
        command["targetId"] = targetId;
    // ordered_json keeps insertion order, so the line reads type, timestamp, action, then targetId
    // when one was given.
    return QByteArray::fromStdString(command.dump()) + '\n';
}
