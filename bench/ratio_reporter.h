#pragma once
// Prints, after the usual table, ratios between benchmarks of the same run:
// each target is "name / baseline" of CPU time per iteration (or of items
// per second, for throughput), with the target it is held against. Ratios
// are what we compare across machines; absolute times are not.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace kxbench {

struct Ratio {
    std::string label;
    std::string numerator;    // benchmark name (as reported)
    std::string denominator;  // benchmark name, or "" for an absolute time in ns
    double target;            // pass when the value is <= target (or >= when atLeast)
    bool atLeast = false;
    bool throughput = false;  // compare items_per_second instead of time
};

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            if (r.run_type != Run::RT_Iteration) continue;
            m_time[r.benchmark_name()] = r.GetAdjustedCPUTime();
            auto it = r.counters.find("items_per_second");
            if (it != r.counters.end()) m_rate[r.benchmark_name()] = it->second.value;
        }
    }
    // Returns the number of targets missed.
    int Print(const std::vector<Ratio>& ratios) const {
        int missed = 0;
        std::printf("\nratios (same run):\n");
        for (const Ratio& q : ratios) {
            const auto& table = q.throughput ? m_rate : m_time;
            auto n = table.find(q.numerator);
            if (n == table.end()) {
                std::printf("  %-58s  (not run)\n", q.label.c_str());
                continue;
            }
            double value = n->second;
            if (!q.denominator.empty()) {
                auto d = table.find(q.denominator);
                if (d == table.end() || d->second == 0) {
                    std::printf("  %-58s  (no baseline)\n", q.label.c_str());
                    continue;
                }
                value /= d->second;
            }
            bool ok = q.atLeast ? value >= q.target : value <= q.target;
            if (!ok) ++missed;
            std::printf("  %-58s %10.3f  target %s %.3f  %s\n", q.label.c_str(), value, q.atLeast ? ">=" : "<=",
                        q.target, ok ? "met" : "MISSED");
        }
        return missed;
    }

private:
    std::map<std::string, double> m_time, m_rate;
};

// main() for a benchmark program with ratio targets.
inline int RunWithRatios(int argc, char** argv, const std::vector<Ratio>& ratios) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.Print(ratios);
    benchmark::Shutdown();
    return 0;
}

}  // namespace kxbench
