// A command flood against `velomar --headless`, measured from outside: several LAN clients send
// commands as fast as the server takes them while one more client only listens. Reports the
// program's resident memory over the flood, the gaps between the updates the listening client
// receives, how long the program takes to exit after SIGTERM in the middle of the flood, and
// what it logged about the flood. Runs in a throwaway home with a copy of `sleep` named claude
// running (the command-line agent) and ends only the processes it started.
//
//   lan_flood [--velomar PATH] [--seconds 30] [--clients 8] [--mix safe|full|timer]
//
// The "safe" mix sends "refresh", "terminate" of an agent that does not exist and of an
// installed application that does not run (its desktop entry runs a program that exists
// nowhere, so no process anywhere is it), an unknown action and lines that are no commands;
// "full" adds "activate" of the running claude and "launch" of that application. Use "safe"
// against a build that does not bound the commands, so that the flood starts no programs.
// The "timer" mix holds only commands that start no refresh, so the listening client's updates
// come from the 3-second timer alone. Nothing in any mix signals a process: another process named claude of
// the same user may run on the machine.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>

namespace {

QByteArray command(const char* action, const QByteArray& target = {}) {
    QByteArray line = R"({"type":"command","timestamp":1765500000.25,"action":")" + QByteArray(action) + '"';
    if (!target.isEmpty())
        line += R"(,"targetId":")" + target + '"';
    return line + "}\n";
}

// One batch of commands, written again and again.
QByteArray floodBatch(const QString& mix) {
    const bool full = mix == QLatin1String("full");
    QByteArray batch;
    for (int i = 0; i < 50; ++i) {
        if (mix == QLatin1String("timer")) {
            batch += command("activate", "Nobody_x");
            batch += command("reboot");
            batch += "{\"type\":\"hello\",\"timestamp\":1}\n";
            continue;
        }
        batch += command("refresh");
        batch += command("terminate", "Nobody_x");
        // An installed agent that does not run: each "terminate" looks at the running
        // processes, the dearest command for the main thread, and finds nothing to signal.
        batch += command("terminate", "TraeCode_com.trae.app");
        batch += command("reboot");
        batch += "{\"type\":\"hello\",\"timestamp\":1}\n";
        if (full) {
            batch += command("activate", "ClaudeCode_com.anthropic.claude-code");
            batch += command("launch", "TraeCode_com.trae.app");
        }
    }
    return batch;
}

qint64 residentKiB(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

// The flooding clients, on a thread of their own so that the listening client's clock is not
// held up by them. Each keeps a quarter megabyte queued, reads and drops whatever it receives
// (so it is never closed for not reading) and reconnects when it is closed.
class Flooders : public QObject {
public:
    Flooders(quint16 port, int count, QByteArray batch)
        : m_port(port), m_count(count), m_batch(std::move(batch)) {}

    void start() {
        for (int i = 0; i < m_count; ++i)
            connectOne();
    }
    std::atomic<qint64> bytesSent{0};
    std::atomic<int> reconnects{0};

private:
    void connectOne() {
        auto* socket = new QTcpSocket(this);
        connect(socket, &QTcpSocket::connected, socket, [this, socket] { fill(socket); });
        connect(socket, &QTcpSocket::bytesWritten, socket, [this, socket](qint64 written) {
            bytesSent += written;
            fill(socket);
        });
        connect(socket, &QTcpSocket::readyRead, socket, [socket] { socket->readAll(); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            socket->deleteLater();
            ++reconnects;
            QTimer::singleShot(10, this, [this] { connectOne(); });
        });
        socket->connectToHost(QHostAddress::LocalHost, m_port);
    }
    void fill(QTcpSocket* socket) {
        while (socket->state() == QAbstractSocket::ConnectedState && socket->bytesToWrite() < 256 * 1024)
            socket->write(m_batch);
    }

    quint16 m_port;
    int m_count;
    QByteArray m_batch;
};

double percentile(QList<double> values, double p) {
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    const auto index = static_cast<qsizetype>(p * static_cast<double>(values.size() - 1));
    return values[index];
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption velomarOption(QStringLiteral("velomar"), QStringLiteral("The program to flood."),
                                           QStringLiteral("path"),
                                           QCoreApplication::applicationDirPath() + "/../src/app/velomar");
    const QCommandLineOption secondsOption(QStringLiteral("seconds"), QStringLiteral("Length of the flood."),
                                           QStringLiteral("n"), QStringLiteral("30"));
    const QCommandLineOption clientsOption(QStringLiteral("clients"), QStringLiteral("Flooding clients."),
                                           QStringLiteral("n"), QStringLiteral("8"));
    const QCommandLineOption mixOption(QStringLiteral("mix"),
                                       QStringLiteral("safe, full or timer (see the source)."),
                                       QStringLiteral("mix"), QStringLiteral("safe"));
    parser.addOptions({velomarOption, secondsOption, clientsOption, mixOption});
    parser.process(app);
    const int seconds = parser.value(secondsOption).toInt();
    const int clients = parser.value(clientsOption).toInt();
    const QString mix = parser.value(mixOption);

    // The throwaway home: a running claude, an installed application that is not running.
    QTemporaryDir home;
    const QString root = home.path();
    for (const char* folder : {"/bin", "/.config", "/.local/share/applications", "/.cache", "/share", "/run"})
        QDir().mkpath(root + QLatin1String(folder));
    QFile entry(root + "/.local/share/applications/trae.desktop");
    if (!entry.open(QIODevice::WriteOnly) ||
        entry.write("[Desktop Entry]\nType=Application\nName=Trae\nExec=velomar-flood-no-such-program\n") <=
            0)
        return 1;
    entry.close();
    QFile::copy(QStandardPaths::findExecutable(QStringLiteral("sleep")), root + "/bin/claude");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), root);
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), root + "/.config");
    environment.insert(QStringLiteral("XDG_DATA_HOME"), root + "/.local/share");
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), root + "/.cache");
    environment.insert(QStringLiteral("XDG_DATA_DIRS"), root + "/share");
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), root + "/run");
    environment.insert(QStringLiteral("PATH"), root + "/bin:" + environment.value(QStringLiteral("PATH")));
    environment.insert(QStringLiteral("TERMINAL"), QStringLiteral("/bin/true"));
    environment.insert(QStringLiteral("VELOMAR_RELAY_SUPERVISOR"), QStringLiteral("off"));
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));

    QProcess claude;
    claude.setProcessEnvironment(environment);
    claude.start(root + "/bin/claude", {QStringLiteral("3600")});
    claude.waitForStarted();

    QProcess velomar;
    velomar.setProcessEnvironment(environment);
    velomar.setProcessChannelMode(QProcess::MergedChannels);
    QByteArray log;
    QObject::connect(&velomar, &QProcess::readyRead, [&] { log += velomar.readAll(); });
    velomar.start(parser.value(velomarOption), {QStringLiteral("--headless")});
    if (!velomar.waitForStarted()) {
        std::fprintf(stderr, "lan_flood: cannot start %s\n", qPrintable(parser.value(velomarOption)));
        return 1;
    }
    const qint64 pid = velomar.processId();
    const QRegularExpression ready(QStringLiteral("stateUpdateHandler: ready \\(port (\\d+)\\)"));
    QElapsedTimer waited;
    waited.start();
    while (!ready.match(QString::fromUtf8(log)).hasMatch() && waited.elapsed() < 20000)
        velomar.waitForReadyRead(100);
    const auto match = ready.match(QString::fromUtf8(log));
    if (!match.hasMatch()) {
        std::fprintf(stderr, "lan_flood: the program did not listen:\n%s\n", log.constData());
        return 1;
    }
    const auto port = static_cast<quint16>(match.captured(1).toUInt());
    QThread::sleep(4); // the first cycles, before the flood
    const qint64 idleKiB = residentKiB(pid);

    // The listening client: the time of every update it receives.
    QTcpSocket listener;
    QElapsedTimer clock;
    clock.start();
    QList<qint64> updates;
    QByteArray pending;
    QObject::connect(&listener, &QTcpSocket::readyRead, [&] {
        pending += listener.readAll();
        qsizetype feed;
        while ((feed = pending.indexOf('\n')) >= 0) {
            if (pending.left(feed).contains("\"type\":\"update\""))
                updates.append(clock.elapsed());
            pending.remove(0, feed + 1);
        }
    });
    listener.connectToHost(QHostAddress::LocalHost, port);
    listener.waitForConnected(5000);

    QThread floodThread;
    auto* flooders = new Flooders(port, clients, floodBatch(mix));
    flooders->moveToThread(&floodThread);
    QObject::connect(&floodThread, &QThread::finished, flooders, &QObject::deleteLater);
    floodThread.start();
    QMetaObject::invokeMethod(flooders, [flooders] { flooders->start(); });
    const qint64 floodStart = clock.elapsed();

    qint64 peakKiB = idleKiB;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] { peakKiB = std::max(peakKiB, residentKiB(pid)); });
    sampler.start(100);

    QElapsedTimer run;
    run.start();
    while (run.elapsed() < seconds * 1000LL && velomar.state() == QProcess::Running)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    const qint64 endKiB = residentKiB(pid);

    // SIGTERM in the middle of the flood: how long until the program is gone.
    QElapsedTimer exiting;
    exiting.start();
    ::kill(static_cast<pid_t>(pid), SIGTERM);
    while (velomar.state() == QProcess::Running && exiting.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    const qint64 exitMs = exiting.elapsed();
    const bool exited = velomar.state() == QProcess::NotRunning;
    if (!exited) {
        velomar.kill();
        velomar.waitForFinished();
    }
    log += velomar.readAll();
    sampler.stop();
    floodThread.quit();
    floodThread.wait();
    claude.kill();
    claude.waitForFinished();

    QList<double> gaps;
    qint64 previous = floodStart;
    for (const qint64 at : updates) {
        if (at >= floodStart && at <= floodStart + seconds * 1000LL) {
            gaps.append(static_cast<double>(at - previous) / 1000.0);
            previous = at;
        }
    }
    gaps.append(static_cast<double>(floodStart + seconds * 1000LL - previous) / 1000.0);
    const auto dropLines = log.count("[Velomar Host] Dropped ");
    const qsizetype lastDrop = log.lastIndexOf("[Velomar Host] Dropped ");

    std::printf("flood: %d clients, %d s, mix %s, %.1f MB of commands sent, %d reconnects\n", clients,
                seconds, qPrintable(mix), static_cast<double>(flooders->bytesSent) / 1e6,
                flooders->reconnects.load());
    std::printf("resident memory: %lld KiB before, peak %lld KiB, %lld KiB at the end\n",
                static_cast<long long>(idleKiB), static_cast<long long>(peakKiB),
                static_cast<long long>(endKiB));
    std::printf("updates to the listening client: %lld; gaps: median %.2f s, 99th percentile %.2f s, longest "
                "%.2f s\n",
                static_cast<long long>(gaps.size() - 1), percentile(gaps, 0.5), percentile(gaps, 0.99),
                percentile(gaps, 1.0));
    if (exited)
        std::printf("SIGTERM to exit: %.3f s, exit status %d\n", static_cast<double>(exitMs) / 1000.0,
                    velomar.exitCode());
    else
        std::printf("SIGTERM to exit: not within 60 s (killed)\n");
    std::printf(
        "log lines about dropped commands: %lld%s%s\n", static_cast<long long>(dropLines),
        lastDrop >= 0 ? "; the last: " : "",
        lastDrop >= 0 ? log.mid(lastDrop, log.indexOf('\n', lastDrop) - lastDrop).left(200).constData() : "");
    return exited ? 0 : 1;
}
