// ostrela-fftw-wisdom --out FILE [--jobs N] [--keep-faster TABLE]... [LENGTH...]
//
// Plans the out-of-place forward single-precision transform of each length
// with FFTW_PATIENT, each in a process of its own (so one length's wisdom
// holds nothing of another's; two at a time by default: measured side by
// side on more processors, the plans chosen are up to a fifth slower), and
// writes the table src/dsp/fftw_wisdom_f.inc: one {length, wisdom} entry per
// line, sorted by length. Without lengths it measures the line lengths of the
// import methods' resolutions at the sampling rates recordings commonly have.
// With --keep-faster, each length keeps whichever plan runs fastest of the
// new one and those of the tables given (FFTW's own timing on a shared
// machine picks a different plan from run to run).
#include <fftw3.h>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr long kRates[] = {125000,  192000,  250000,  256000,  384000,  500000,  768000,  912000,  1000000,
                           1024000, 1200000, 1250000, 1536000, 1600000, 2000000, 2048000, 2400000, 2500000,
                           2560000, 2880000, 3000000, 3200000, 4000000, 5000000, 6000000, 8000000, 10000000};
// the methods' default resolutions in Hz
constexpr long kResolutions[] = {50, 100, 500, 2500, 10000};
// below this FFTW's estimate is as good as a measurement
constexpr long kSmallest = 256;

std::vector<long> default_lengths()
{
    std::set<long> lengths;
    for (long rate : kRates)
        for (long resolution : kResolutions)
            if (rate / resolution >= kSmallest)
                lengths.insert(rate / resolution);
    return {lengths.begin(), lengths.end()};
}

// In a child: plan n points and write the wisdom to fd.
[[noreturn]] void measure(long n, int fd)
{
    fftwf_complex* in = fftwf_alloc_complex(static_cast<std::size_t>(n));
    fftwf_complex* out = fftwf_alloc_complex(static_cast<std::size_t>(n));
    fftwf_plan plan = in && out ? fftwf_plan_dft_1d(static_cast<int>(n), in, out, FFTW_FORWARD, FFTW_PATIENT) : nullptr;
    if (!plan)
        _exit(1);
    char* text = fftwf_export_wisdom_to_string();
    const std::size_t size = std::strlen(text);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t w = write(fd, text + done, size - done);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            _exit(1);
        done += static_cast<std::size_t>(w);
    }
    _exit(0);
}

struct Running {
    long n;
    int fd;
    std::string text;
};

std::string cpu_model()
{
    std::ifstream f("/proc/cpuinfo");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("model name", 0) == 0) {
            const auto colon = line.find(':');
            return colon == std::string::npos ? line : line.substr(colon + 2);
        }
    return "unknown processor";
}

int usage()
{
    std::cerr << "usage: ostrela-fftw-wisdom --out FILE [--jobs N] [--keep-faster TABLE]... [LENGTH...]\n";
    return 2;
}

// The entries of a table this program wrote: {n, R"w(wisdom)w"}, one a line.
bool read_table(const std::string& path, std::map<long, std::string>& table)
{
    std::ifstream f(path, std::ios::binary);
    if (!f)
        return false;
    const std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const std::string open = ", R\"w(", close = ")w\"},";
    for (std::size_t at = s.find("\n{"); at != std::string::npos; at = s.find("\n{", at + 1)) {
        const std::size_t comma = s.find(open, at);
        const std::size_t end = comma == std::string::npos ? comma : s.find(close, comma);
        if (end == std::string::npos)
            return false;
        const long n = std::atol(s.c_str() + at + 2);
        if (n <= 0)
            return false;
        table[n] = s.substr(comma + open.size(), end - comma - open.size());
        at = end;
    }
    return true;
}

// Best time of one transform over alternating rounds, in seconds; a negative
// value where FFTW refuses the wisdom.
std::vector<double> time_plans(long n, const std::vector<std::string>& wisdoms)
{
    fftwf_complex* in = fftwf_alloc_complex(static_cast<std::size_t>(n));
    fftwf_complex* out = fftwf_alloc_complex(static_cast<std::size_t>(n));
    for (long i = 0; i < 2 * n; ++i)
        in[i / 2][i % 2] = static_cast<float>((i * 7919) % 1000) / 1000.0f - 0.5f;
    std::vector<fftwf_plan> plans;
    for (const auto& w : wisdoms) {
        fftwf_forget_wisdom();
        plans.push_back(fftwf_import_wisdom_from_string(w.c_str())
                            ? fftwf_plan_dft_1d(static_cast<int>(n), in, out, FFTW_FORWARD, FFTW_ESTIMATE | FFTW_WISDOM_ONLY)
                            : nullptr);
    }
    fftwf_forget_wisdom();
    // batches of about 20 ms
    const int reps = std::max(3L, 4'000'000L / n);
    std::vector<double> best(plans.size(), 1e9);
    for (int round = 0; round < 9; ++round)
        for (std::size_t k = 0; k < plans.size(); ++k) {
            if (!plans[k])
                continue;
            const auto t0 = std::chrono::steady_clock::now();
            for (int r = 0; r < reps; ++r)
                fftwf_execute(plans[k]);
            const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / reps;
            best[k] = std::min(best[k], t);
        }
    for (std::size_t k = 0; k < plans.size(); ++k) {
        if (plans[k])
            fftwf_destroy_plan(plans[k]);
        else
            best[k] = -1;
    }
    fftwf_free(in);
    fftwf_free(out);
    return best;
}

} // namespace

int main(int argc, char** argv)
{
    std::string out_path;
    long jobs = 2;
    std::vector<long> lengths;
    std::vector<std::map<long, std::string>> older;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--out" && i + 1 < argc)
            out_path = argv[++i];
        else if (a == "--keep-faster" && i + 1 < argc) {
            older.emplace_back();
            if (!read_table(argv[++i], older.back())) {
                std::cerr << "ostrela-fftw-wisdom: cannot read the table " << argv[i] << "\n";
                return 1;
            }
        }
        else if (a == "--jobs" && i + 1 < argc)
            jobs = std::max(1L, std::atol(argv[++i]));
        else if (!a.empty() && a.find_first_not_of("0123456789") == std::string::npos && std::atol(a.c_str()) > 0)
            lengths.push_back(std::atol(a.c_str()));
        else
            return usage();
    }
    if (out_path.empty())
        return usage();
    if (lengths.empty())
        lengths = default_lengths();
    // the longest first, so they do not end the run alone
    std::sort(lengths.rbegin(), lengths.rend());
    lengths.erase(std::unique(lengths.begin(), lengths.end()), lengths.end());

    std::map<long, std::string> wisdom;
    std::map<pid_t, Running> running;
    std::size_t next = 0;
    while (next < lengths.size() || !running.empty()) {
        while (next < lengths.size() && static_cast<long>(running.size()) < jobs) {
            int p[2];
            if (pipe(p) != 0)
                return 1;
            const pid_t pid = fork();
            if (pid < 0)
                return 1;
            if (pid == 0) {
                close(p[0]);
                measure(lengths[next], p[1]);
            }
            close(p[1]);
            running[pid] = {lengths[next++], p[0], {}};
        }
        // read whichever answers come; a child's end of file is its end
        std::vector<pollfd> fds;
        for (const auto& [pid, r] : running)
            fds.push_back({r.fd, POLLIN, 0});
        if (poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR)
            return 1;
        for (const pollfd& f : fds) {
            if (!(f.revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            auto it = std::find_if(running.begin(), running.end(), [&](const auto& e) { return e.second.fd == f.fd; });
            char buf[4096];
            const ssize_t r = read(f.fd, buf, sizeof buf);
            if (r > 0) {
                it->second.text.append(buf, static_cast<std::size_t>(r));
                continue;
            }
            if (r < 0 && errno == EINTR)
                continue;
            close(f.fd);
            int status = 0;
            waitpid(it->first, &status, 0);
            if (r < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || it->second.text.empty()) {
                std::cerr << "ostrela-fftw-wisdom: FFTW could not plan " << it->second.n << " points\n";
                return 1;
            }
            std::cerr << it->second.n << " points measured\n";
            wisdom[it->second.n] = it->second.text;
            running.erase(it);
        }
    }

    for (auto& [n, text] : wisdom) {
        std::vector<std::string> candidates = {text};
        for (const auto& table : older)
            if (auto it = table.find(n); it != table.end())
                candidates.push_back(it->second);
        if (candidates.size() == 1)
            continue;
        const auto times = time_plans(n, candidates);
        std::size_t pick = 0;
        for (std::size_t k = 1; k < times.size(); ++k)
            if (times[k] > 0 && (times[pick] < 0 || times[k] < times[pick]))
                pick = k;
        std::cerr << n << " points: " << (pick == 0 ? "the new plan" : "an older plan") << ", " << times[pick] * 1e6
                  << " us (new " << times[0] * 1e6 << " us)\n";
        text = candidates[pick];
    }

    const std::string tmp = out_path + ".tmp";
    {
        std::ofstream f(tmp, std::ios::binary);
        f << "// FFTW wisdom for the out-of-place forward single-precision transforms\n"
             "// of the import's line lengths, written by ostrela-fftw-wisdom\n"
             "// (FFTW_PATIENT, FFTW "
          << fftwf_version << ", " << cpu_model() << ").\n";
        for (const auto& [n, text] : wisdom)
            f << "{" << n << ", R\"w(" << text << ")w\"},\n";
        if (!f)
            return 1;
    }
    if (std::rename(tmp.c_str(), out_path.c_str()) != 0)
        return 1;
    return 0;
}
