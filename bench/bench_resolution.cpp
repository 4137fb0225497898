// One resolution + running-detection pass over the whole catalog, as a refresh cycle does it,
// on this machine's real /proc, desktop entries and PATH.
//
//   bench_resolution                   Google Benchmark timing (use --benchmark_repetitions)
//   bench_resolution --passes=N        runs N passes and exits, for `strace -f -c` counts:
//                                      (calls with N passes - calls with 0 passes) / N

#include "manager/AgentResolution.h"
#include "platform/Workspace.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>

namespace {

// The workspace a refresh cycle uses, and the icon cache it keeps from cycle to cycle.
struct Platform {
    std::shared_ptr<Workspace> workspace = createPlatformWorkspace();
    ApplicationIconCache icons;
};

Platform& platform() {
    static Platform instance;
    return instance;
}

int onePass(const Workspace& workspace) {
    const RunningMap running = buildRunningMap(workspace.runningApplications());
    QList<AIAgentApp> agents = defaultAgents(workspace, platform().icons, running);
    int runningCount = 0;
    for (AIAgentApp& agent : agents) {
        detectRunning(workspace, agent, running);
        runningCount += agent.isRunning ? 1 : 0;
    }
    return runningCount;
}

void BM_ResolutionPass(benchmark::State& state) {
    const Workspace& workspace = *platform().workspace;
    onePass(workspace); // builds the desktop-entry index and the icon caches once
    for (auto _ : state)
        benchmark::DoNotOptimize(onePass(workspace));
}
BENCHMARK(BM_ResolutionPass)->Unit(benchmark::kMicrosecond);

// The parts of a pass, to see where its time goes.
void BM_RunningApplications(benchmark::State& state) {
    const Workspace& workspace = *platform().workspace;
    for (auto _ : state)
        benchmark::DoNotOptimize(workspace.runningApplications());
}
BENCHMARK(BM_RunningApplications)->Unit(benchmark::kMicrosecond);

void BM_FirstProcessNamed(benchmark::State& state) {
    const Workspace& workspace = *platform().workspace;
    for (auto _ : state)
        benchmark::DoNotOptimize(workspace.firstProcessNamed(claudeProcessName));
}
BENCHMARK(BM_FirstProcessNamed)->Unit(benchmark::kMicrosecond);

void BM_UrlForEveryCatalogRow(benchmark::State& state) {
    const Workspace& workspace = *platform().workspace;
    for (auto _ : state) {
        for (const AgentCatalogRow& row : supportedAgentCatalog())
            benchmark::DoNotOptimize(workspace.urlForApplication(row.bundle));
    }
}
BENCHMARK(BM_UrlForEveryCatalogRow)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--passes=", 9) == 0) {
            const Workspace& workspace = *platform().workspace;
            onePass(workspace); // warm, like the timed loop
            const int passes = std::atoi(argv[i] + 9);
            for (int pass = 0; pass < passes; ++pass)
                onePass(workspace);
            return 0;
        }
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
