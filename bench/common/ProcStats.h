#pragma once
// CPU seconds and resident memory of server processes, read from /proc, for
// the fan-out load clients' reports.

#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace Bench {

struct CpuTimes {
    double user = 0, system = 0;
    double total() const { return user + system; }
};

inline CpuTimes processCpuSeconds(int pid)
{
    CpuTimes out;
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    size_t paren = text.rfind(')');
    if (paren == std::string::npos) return out;
    std::istringstream fields(text.substr(paren + 2));
    std::string value;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; fields >> value; ++i) {
        if (i == 14) utime = std::stoull(value);
        if (i == 15) {
            stime = std::stoull(value);
            break;
        }
    }
    const double tick = double(sysconf(_SC_CLK_TCK));
    out.user = double(utime) / tick;
    out.system = double(stime) / tick;
    return out;
}

inline long residentKb(int pid)
{
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return 0;
}

// The sums over a list of processes ("PID[,PID...]" on the command line).
struct ServerProcesses {
    std::vector<int> pids;

    void parse(const std::string& list)
    {
        std::istringstream in(list);
        std::string pid;
        while (std::getline(in, pid, ',')) pids.push_back(std::atoi(pid.c_str()));
    }
    CpuTimes cpu() const
    {
        CpuTimes sum;
        for (int pid : pids) {
            CpuTimes t = processCpuSeconds(pid);
            sum.user += t.user;
            sum.system += t.system;
        }
        return sum;
    }
    long residentKb() const
    {
        long sum = 0;
        for (int pid : pids) sum += Bench::residentKb(pid);
        return sum;
    }
};

} // namespace Bench
