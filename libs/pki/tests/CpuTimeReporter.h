// The main of the toolkit's benchmarks: the console's report, then a summary
// line from the CPU times, which a loaded machine disturbs less than the time
// on the clock.
#pragma once

#include <benchmark/benchmark.h>

#include <initializer_list>
#include <map>
#include <string>
#include <vector>

namespace pki::testing {

// Reports as the console does and keeps each run's CPU time by name.
class CpuTimeReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
            m_times[run.benchmark_name()] = run.GetAdjustedCPUTime();
        ConsoleReporter::ReportRuns(runs);
    }

    bool Ran(std::initializer_list<const char*> names) const
    {
        for (const char* name : names)
            if (m_times.count(name) == 0)
                return false;
        return true;
    }
    // How many times as long the first took as the second.
    double Ratio(const std::string& slower, const std::string& faster) const
    {
        return m_times.at(slower) / m_times.at(faster);
    }

private:
    std::map<std::string, double> m_times;
};

// Runs the benchmarks the command line selects; summary(reporter) then prints
// what they show.
template <class Summary>
int RunBenchmarks(int argc, char** argv, Summary summary)
{
    benchmark::Initialize(&argc, argv);
    CpuTimeReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    summary(reporter);
    benchmark::Shutdown();
    return 0;
}

} // namespace pki::testing
