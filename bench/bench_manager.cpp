// One full refresh cycle of the agent manager (worker on the thread pool, publish step on the
// main thread, today_usage.json saved) with every catalog agent installed.
#include "manager/AIAgentManager.h"
#include "model/AgentCatalog.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

// Every catalog row installed at its catalog path, none running; a few running.
class InstalledEverywhere final : public Workspace {
public:
    explicit InstalledEverywhere(QString home) : m_home(std::move(home)) {
        for (const AgentCatalogRow& row : supportedAgentCatalog())
            m_paths.insert(row.path);
        m_running = {{QStringLiteral("com.todesktop.230313mzl4w4u92"), 100, true, {}},
                     {QStringLiteral("com.electron.ollama"), 101, false, {}}};
    }
    QString homeDirectory() const override { return m_home; }
    bool fileExists(const QString& path) const override { return m_paths.contains(path); }
    std::optional<QString> urlForApplication(const QString&) const override { return std::nullopt; }
    std::optional<QString> bundleIdentifierOfApplication(const QString&) const override {
        return std::nullopt;
    }
    QImage iconForFile(const QString&) const override {
        QImage image(64, 64, QImage::Format_ARGB32);
        image.fill(Qt::darkCyan);
        return image;
    }
    QList<RunningApplication> runningApplications() const override { return m_running; }
    std::optional<qint32> firstProcessNamed(const QString&) const override { return 102; }
    void openApplication(const QString&, std::function<void()>) override {}
    bool terminate(const RunningApplication&) override { return true; }
    bool forceTerminate(const RunningApplication&) override { return true; }
    bool unhideAndActivate(const RunningApplication&) override { return false; }
    void activateThroughScript(const QString&) override {}
    bool sendSignal(qint32, int) override { return true; }

private:
    QString m_home;
    QSet<QString> m_paths;
    QList<RunningApplication> m_running;
};

void runCycles(benchmark::State& state, std::shared_ptr<Workspace> workspace) {
    AIAgentManager::Options options;
    options.refreshInterval = std::chrono::hours(1);
    AIAgentManager manager(workspace, nullptr, options);
    QEventLoop loop;
    QObject::connect(&manager, &AIAgentManager::didRefresh, &loop, &QEventLoop::quit);
    loop.exec(); // the first cycle, started by the constructor
    for (auto _ : state) {
        manager.refresh();
        loop.exec();
    }
    state.counters["agents"] = static_cast<double>(manager.agents().size());
}

void BM_FullCycle_AllAgentsInstalled(benchmark::State& state) {
    runCycles(state, std::make_shared<InstalledEverywhere>(qEnvironmentVariable("HOME")));
}
BENCHMARK(BM_FullCycle_AllAgentsInstalled)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The real Linux workspace over a fixture home holding a desktop entry for every catalog
// agent that has a Linux identity, with this machine's real /proc.
void BM_FullCycle_LinuxWorkspaceFixture(benchmark::State& state) {
    const QString applications = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/applications");
    QDir().mkpath(applications);
    const char* desktopIds[] = {
        "cursor", "windsurf", "claude-desktop", "lm-studio",           "goose", "antigravity", "qoder",
        "trae",   "trae-cn",  "zcode",          "ai.opencode.opencode"};
    for (const char* id : desktopIds) {
        QFile entry(applications + QLatin1Char('/') + QLatin1String(id) + QStringLiteral(".desktop"));
        if (entry.open(QIODevice::WriteOnly))
            entry.write(QByteArray("[Desktop Entry]\nType=Application\nName=") + id + "\nExec=" + id + "\n");
    }
    runCycles(state, createPlatformWorkspace());
}
BENCHMARK(BM_FullCycle_LinuxWorkspaceFixture)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    // Never the real home: the cycle writes today_usage.json and the probes read agents' files.
    QTemporaryDir home;
    const QByteArray root = QFile::encodeName(home.path());
    qputenv("HOME", root);
    qputenv("XDG_DATA_HOME", root + "/.local/share");
    qputenv("XDG_CONFIG_HOME", root + "/.config");
    qputenv("XDG_DATA_DIRS", root + "/share");
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
