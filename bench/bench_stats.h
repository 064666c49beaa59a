// Figures of interleaved turns: median and spread, and ratios taken turn by turn, so that a machine
// whose speed drifts during the run slows both sides of a ratio alike.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

namespace ferrowynd::bench {

struct Spread {
    double median = 0, min = 0, max = 0;
};

inline Spread spreadOf(std::vector<double> v) {
    Spread s;
    if (v.empty()) return s;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    s.median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    s.min = v.front();
    s.max = v.back();
    return s;
}

// a[i] / b[i] for each turn i.
inline std::vector<double> turnRatios(const std::vector<double>& a, const std::vector<double>& b) {
    std::vector<double> r;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        if (b[i] > 0) r.push_back(a[i] / b[i]);
    return r;
}

// "median (min - max)" with printf's format for each figure.
inline std::string spreadText(const Spread& s, const char* format = "%.2f") {
    char buf[128];
    const std::string f = std::string(format) + " (" + format + " - " + format + ")";
    std::snprintf(buf, sizeof buf, f.c_str(), s.median, s.min, s.max);
    return buf;
}

// The machine's load while the figures were taken: they are only as quiet as it was.
inline std::string loadAverage() {
    double one = 0, five = 0, fifteen = 0;
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf %lf %lf", &one, &five, &fifteen) != 3) one = five = fifteen = -1;
        std::fclose(f);
    }
    char buf[96];
    std::snprintf(buf, sizeof buf, "load average %.2f %.2f %.2f", one, five, fifteen);
    return buf;
}

}  // namespace ferrowynd::bench
