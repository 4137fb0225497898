// The tray application's own costs, with all 27 catalog agents installed, each with a 256 × 256
// icon: the time from a click on the tray icon to the painted panel, the CPU one refresh costs
// while the panel is open, and the resident memory after 100 refreshes. The shell, the panel and
// the manager are the program's own; only the workspace is a stand-in (all agents installed, a
// running set that changes each refresh). Runs on the display it is given (under Xvfb with a
// tray host for the figures in the report), else on the offscreen platform.
#include "manager/AIAgentManager.h"
#include "model/AgentCatalog.h"
#include "ui/AgentCardList.h"
#include "ui/AppDelegate.h"
#include "ui/PopoverContentView.h"
#include "ui/PopoverPanel.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QMutex>
#include <QPainter>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <chrono>

using namespace std::chrono_literals;

namespace {

// Every catalog agent installed with an icon of its own; which run changes on request.
class BenchWorkspace final : public Workspace {
public:
    explicit BenchWorkspace(QString home) : m_home(std::move(home)) {
        int hue = 0;
        for (const AgentCatalogRow& row : supportedAgentCatalog()) {
            m_paths.insert(row.path);
            QImage icon(256, 256, QImage::Format_ARGB32);
            icon.fill(QColor::fromHsv(hue, 160, 220));
            QPainter painter(&icon);
            painter.setPen(Qt::white);
            painter.drawEllipse(40, 40, 176, 176);
            m_icons.insert(row.path, icon);
            hue = (hue + 13) % 360;
        }
    }
    // Odd steps: five agents run; even steps: three others.
    void setStep(int step) {
        static const QStringList first{"com.todesktop.230313mzl4w4u92", "com.codeium.windsurf",
                                       "com.electron.ollama", "com.block.goose", "ai.elementlabs.lmstudio"};
        static const QStringList second{"com.moonshot.kimichat", "com.trae.app", "com.qoder.app"};
        QList<RunningApplication> running;
        int pid = 1000;
        for (const QString& bundle : step % 2 ? first : second)
            running.append({bundle, pid++, running.isEmpty(), {}});
        QMutexLocker lock(&m_mutex);
        m_running = running;
        m_claude = step % 2 ? std::optional<qint32>(4242) : std::nullopt;
    }

    QString homeDirectory() const override { return m_home; }
    bool fileExists(const QString& path) const override { return m_paths.contains(path); }
    std::optional<QString> urlForApplication(const QString&) const override { return std::nullopt; }
    std::optional<QString> bundleIdentifierOfApplication(const QString&) const override {
        return std::nullopt;
    }
    QImage iconForFile(const QString& path) const override { return m_icons.value(path); }
    QList<RunningApplication> runningApplications() const override {
        QMutexLocker lock(&m_mutex);
        return m_running;
    }
    std::optional<qint32> firstProcessNamed(const QString&) const override {
        QMutexLocker lock(&m_mutex);
        return m_claude;
    }
    void openApplication(const QString&, std::function<void()>) override {}
    bool terminate(const RunningApplication&) override { return true; }
    bool forceTerminate(const RunningApplication&) override { return true; }
    bool unhideAndActivate(const RunningApplication&) override { return true; }
    void activateThroughScript(const QString&) override {}
    bool sendSignal(qint32, int) override { return true; }

private:
    QString m_home;
    QSet<QString> m_paths;
    QHash<QString, QImage> m_icons;
    mutable QMutex m_mutex;
    QList<RunningApplication> m_running;
    std::optional<qint32> m_claude;
};

QString homePath;

// "VmRSS" or "VmHWM" of this process, in MiB.
double statusMiB(const char* field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(static_cast<int>(std::strlen(field)) + 1)
                       .trimmed()
                       .split(' ')
                       .first()
                       .toDouble() /
                   1024.0;
    }
    return 0;
}

// The program's pieces, launched: manager, shell (tray icon where a tray exists), panel.
struct TrayApp {
    std::shared_ptr<BenchWorkspace> workspace = std::make_shared<BenchWorkspace>(homePath);
    std::unique_ptr<AIAgentManager> manager;
    std::unique_ptr<AppDelegate> delegate;

    TrayApp() {
        workspace->setStep(1);
        AIAgentManager::Options options;
        options.refreshInterval = 1h;
        manager = std::make_unique<AIAgentManager>(workspace, nullptr, options);
        waitForRefresh();
        delegate = std::make_unique<AppDelegate>(*manager, nullptr, nullptr, AppDelegate::Options{});
        delegate->applicationDidFinishLaunching();
        QCoreApplication::processEvents();
        delegate->popover()->hide(); // without a tray it opened as a window at once
        QCoreApplication::processEvents();
    }
    void waitForRefresh() {
        QEventLoop loop;
        QObject::connect(manager.get(), &AIAgentManager::didRefresh, &loop, &QEventLoop::quit);
        loop.exec();
    }
    void refresh(int step) {
        workspace->setStep(step);
        manager->refresh();
        waitForRefresh();
    }
};

// Paint events seen by the panel's footer: the last part of the panel painted.
class PaintCounter : public QObject {
public:
    int paints = 0;
    QEventLoop* waiting = nullptr;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            ++paints;
            if (waiting)
                waiting->quit(); // after the rest of this paint pass
        }
        return false;
    }
};

// Sleeps in the event loop (no polling) until the panel has been drawn again.
void paintNow(PaintCounter& counter, int before) {
    if (counter.paints != before)
        return;
    QEventLoop loop;
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
    guard.start(2000);
    counter.waiting = &loop;
    loop.exec();
    counter.waiting = nullptr;
}

// Resident memory after launch and 100 refreshes, the panel opened and closed on the way.
void BM_ResidentMemoryAfter100Refreshes(benchmark::State& state) {
    for (auto _ : state) {
        const double atStart = statusMiB("VmRSS:");
        TrayApp app;
        app.delegate->showPopover();
        QCoreApplication::processEvents();
        for (int step = 0; step < 100; ++step) {
            app.refresh(step);
            QCoreApplication::processEvents();
        }
        app.delegate->popover()->hide();
        QCoreApplication::processEvents();
        state.counters["rss_MiB_before"] = atStart;
        state.counters["rss_MiB"] = statusMiB("VmRSS:");
        state.counters["peak_MiB"] = statusMiB("VmHWM:");
    }
}
BENCHMARK(BM_ResidentMemoryAfter100Refreshes)->Unit(benchmark::kSecond)->Iterations(1);

void BM_ClickToPaintedPanel(benchmark::State& state) {
    TrayApp app;
    PaintCounter painted;
    QWidget* footer = app.delegate->popover()->findChild<QWidget*>(QStringLiteral("popoverFooter"));
    footer->installEventFilter(&painted);
    bool first = true;
    for (auto _ : state) {
        const int before = painted.paints;
        QElapsedTimer clock;
        clock.start();
        app.delegate->togglePopover(); // what a click on the tray icon does
        paintNow(painted, before);
        const double seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
        state.SetIterationTime(seconds);
        if (first)
            state.counters["first_ms"] = seconds * 1000;
        first = false;
        state.PauseTiming();
        app.delegate->popover()->hide();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    state.counters["tray"] = app.delegate->isWindowMode() ? 0 : 1;
}
BENCHMARK(BM_ClickToPaintedPanel)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

// One refresh cycle while the panel is open: the worker, the publish step, the cards updated in
// place and the panel repainted. CPU time is the main thread's (UI and publish step) unless
// process-wide.
void BM_RefreshWithPanelOpen(benchmark::State& state) {
    TrayApp app;
    PaintCounter painted;
    app.delegate->popover()
        ->findChild<QWidget*>(QStringLiteral("popoverFooter"))
        ->installEventFilter(&painted);
    app.delegate->showPopover();
    paintNow(painted, 0);
    int step = 0;
    for (auto _ : state) {
        const int before = painted.paints;
        app.refresh(++step);
        paintNow(painted, before);
    }
    state.counters["cards"] =
        static_cast<double>(app.delegate->popover()->content()->cardList()->cards().size());
}
BENCHMARK(BM_RefreshWithPanelOpen)->Unit(benchmark::kMillisecond)->Iterations(50);
// The same cycle with the panel closed: what the manager alone costs on the main thread.
void BM_RefreshWithPanelClosed(benchmark::State& state) {
    TrayApp app;
    int step = 0;
    for (auto _ : state) {
        app.refresh(++step);
        QCoreApplication::processEvents();
    }
}
BENCHMARK(BM_RefreshWithPanelClosed)->Unit(benchmark::kMillisecond)->Iterations(50);
BENCHMARK(BM_RefreshWithPanelOpen)
    ->Name("BM_RefreshWithPanelOpen/process")
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(50);

// The panel's own share: 27 cards updated in place from a changed list and repainted.
void BM_CardUpdateAndPaint(benchmark::State& state) {
    TrayApp app;
    app.delegate->showPopover();
    QCoreApplication::processEvents();
    AgentCardList* cards = app.delegate->popover()->content()->cardList();
    const QList<AIAgentApp> first = app.manager->agents();
    app.refresh(2);
    const QList<AIAgentApp> second = app.manager->agents();
    bool flip = false;
    for (auto _ : state) {
        cards->setAgents(flip ? first : second);
        app.delegate->popover()->repaint();
        flip = !flip;
    }
}
BENCHMARK(BM_CardUpdateAndPaint)->Unit(benchmark::kMillisecond)->Iterations(200);

} // namespace

int main(int argc, char** argv) {
    // Nothing is saved in the real home.
    QTemporaryDir home;
    homePath = home.path();
    for (const char* variable : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
        qputenv(variable, home.path().toUtf8());
    qputenv("VELOMAR_RELAY_SUPERVISOR", "off");
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
