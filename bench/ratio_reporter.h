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
    // When set, the value is divided by the same ratio of these two: a
    // figure held against a control measured in the same run.
    std::string controlNumerator = {};
    std::string controlDenominator = {};
};

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            // One run, or the median of repeated runs (the steadier figure
            // on a machine that also does other work).
            const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
            if (r.run_type != Run::RT_Iteration && !median) continue;
            const std::string name = r.run_name.str();
            if (!median && m_fromMedian.count(name)) continue;
            if (median) m_fromMedian[name] = true;
            m_time[name] = r.GetAdjustedCPUTime();
            auto it = r.counters.find("items_per_second");
            if (it != r.counters.end()) m_rate[name] = it->second.value;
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
            if (!q.controlNumerator.empty()) {
                auto cn = table.find(q.controlNumerator);
                auto cd = table.find(q.controlDenominator);
                if (cn == table.end() || cd == table.end() || cn->second == 0 || cd->second == 0) {
                    std::printf("  %-58s  (no control)\n", q.label.c_str());
                    continue;
                }
                value /= cn->second / cd->second;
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
    std::map<std::string, bool> m_fromMedian;
};

// main() for a benchmark program with ratio targets. With `repetitions`
// above 1 (and none asked for on the command line), each benchmark runs that
// often, in turns with the others, and the ratios use the medians.
inline int RunWithRatios(int argc, char** argv, const std::vector<Ratio>& ratios, int repetitions = 1) {
    std::vector<char*> args(argv, argv + argc);
    std::string repeat = "--benchmark_repetitions=" + std::to_string(repetitions);
    std::string aggregatesOnly = "--benchmark_report_aggregates_only=true";
    // Repetitions of different benchmarks taken in random turns, so that a
    // slow spell of a shared machine does not fall on one side of a ratio.
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    bool asked = false;
    for (int i = 1; i < argc; ++i) asked |= std::string(argv[i]).rfind("--benchmark_repetitions", 0) == 0;
    if (repetitions > 1 && !asked) {
        args.push_back(repeat.data());
        args.push_back(aggregatesOnly.data());
        args.push_back(interleave.data());
    }
    args.push_back(nullptr);
    argc = static_cast<int>(args.size()) - 1;
    argv = args.data();
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.Print(ratios);
    benchmark::Shutdown();
    return 0;
}

}  // namespace kxbench
