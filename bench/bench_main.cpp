// Benchmark main: Qt runs headless and the settings store lives in a private
// temporary folder, so no benchmark touches the user's settings or depends
// on them.
#include <QApplication>

#include <benchmark/benchmark.h>

#include "support/private_environment.h"

int main(int argc, char **argv)
{
    const PrivateEnvironment environment;
    if (!environment.ok())
        return 2;
    QApplication app(argc, argv);
    ::benchmark::Initialize(&argc, argv);
    if (::benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    ::benchmark::RunSpecifiedBenchmarks();
    ::benchmark::Shutdown();
    return 0;
}
