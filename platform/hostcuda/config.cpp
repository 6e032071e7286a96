// Host stand-in: configuration from HOSTCUDA_* variables, failure injection, error state.
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "platform/hostcuda/internal.h"

namespace hostcuda {
namespace detail {
namespace {

constexpr const char* kCallNames[] = {
#define HOSTCUDA_CALL_NAME(name, error) #name,
    HOSTCUDA_CALLS(HOSTCUDA_CALL_NAME)
#undef HOSTCUDA_CALL_NAME
};
constexpr cudaError_t kCallDefaultErrors[] = {
#define HOSTCUDA_CALL_ERROR(name, error) error,
    HOSTCUDA_CALLS(HOSTCUDA_CALL_ERROR)
#undef HOSTCUDA_CALL_ERROR
};

struct ErrorName {
    const char* name;
    int value;
};
constexpr ErrorName kErrorNames[] = {
#define HOSTCUDA_ERROR_NAME(name, value, text) {#name, value},
    HOSTCUDA_ERRORS(HOSTCUDA_ERROR_NAME)
#undef HOSTCUDA_ERROR_NAME
};

// MemAvailable of /proc/meminfo in bytes, 0 when it cannot be read.
std::size_t ReadMemAvailable() {
    std::FILE* f = std::fopen("/proc/meminfo", "r");
    std::size_t bytes = 0;
    if (f) {
        char line[256];
        while (std::fgets(line, sizeof line, f)) {
            unsigned long long kib = 0;
            if (std::sscanf(line, "MemAvailable: %llu kB", &kib) == 1) {
                bytes = static_cast<std::size_t>(kib) * 1024;
                break;
            }
        }
        std::fclose(f);
    }
    if (bytes == 0) {
        const long pages = sysconf(_SC_AVPHYS_PAGES);
        const long page = sysconf(_SC_PAGESIZE);
        if (pages > 0 && page > 0) bytes = static_cast<std::size_t>(pages) * static_cast<std::size_t>(page);
    }
    return bytes;
}

// Host memory available when the process started (read by a static initialiser).
std::size_t StartMemAvailable() {
    static const std::size_t bytes = ReadMemAvailable();
    return bytes;
}
const std::size_t kTouchStartMemAvailable = StartMemAvailable();

int DefaultWorkers() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return n;
    }
    const unsigned n = std::thread::hardware_concurrency();
    return n > 0 ? static_cast<int>(n) : 1;
}

bool ParseU64(const std::string& text, std::uint64_t* out) {
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0') return false;
    *out = v;
    return true;
}

std::string Trim(const std::string& s) {
    const auto b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return std::string();
    const auto e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

bool ParseError(const std::string& text, cudaError_t* out) {
    std::uint64_t v = 0;
    if (ParseU64(text, &v)) {
        if (v == 0 || v > 100000) return false;
        *out = static_cast<cudaError_t>(v);
        return true;
    }
    for (const ErrorName& e : kErrorNames) {
        if (text == e.name && e.value != 0) {
            *out = static_cast<cudaError_t>(e.value);
            return true;
        }
    }
    return false;
}

void ParseFailList(const char* value, std::vector<FailRule>* rules) {
    const std::string list(value);
    std::size_t pos = 0;
    while (pos <= list.size()) {
        std::size_t comma = list.find(',', pos);
        if (comma == std::string::npos) comma = list.size();
        const std::string entry = Trim(list.substr(pos, comma - pos));
        pos = comma + 1;
        if (entry.empty()) continue;
        const std::size_t c1 = entry.find(':');
        if (c1 == std::string::npos) BadSetting("HOSTCUDA_FAIL: entry '%s' is not NAME:N[:CODE]", entry.c_str());
        const std::size_t c2 = entry.find(':', c1 + 1);
        const std::string name = entry.substr(0, c1);
        const std::string nth = entry.substr(c1 + 1, c2 == std::string::npos ? std::string::npos : c2 - c1 - 1);
        FailRule rule{};
        int call = -1;
        for (int i = 0; i < static_cast<int>(Call::kCount); ++i)
            if (name == kCallNames[i]) call = i;
        if (call < 0) BadSetting("HOSTCUDA_FAIL: '%s' is not a call of the stand-in", name.c_str());
        rule.call = static_cast<Call>(call);
        if (!ParseU64(nth, &rule.nth) || rule.nth == 0)
            BadSetting("HOSTCUDA_FAIL: '%s': N must be a whole number from 1", entry.c_str());
        rule.error = kCallDefaultErrors[call];
        if (c2 != std::string::npos && !ParseError(entry.substr(c2 + 1), &rule.error))
            BadSetting("HOSTCUDA_FAIL: '%s': CODE must be a non-zero error number or a cudaError name", entry.c_str());
        rules->push_back(rule);
    }
}

// The default device: 15 GiB, what a 16 GB-class GPU leaves usable, or the host's available
// memory when that is less. A fixed size keeps the automatic table the same from run to run
// (it would follow whatever the rest of the machine uses), and 15 GiB still holds the widest
// frontier of --verify.
constexpr std::size_t kDefaultDeviceBytes = std::size_t{15} << 30;

Config ReadConfig() {
    Config config;
    config.device_bytes = std::min(StartMemAvailable(), kDefaultDeviceBytes);
    if (const char* v = std::getenv("HOSTCUDA_DEVICE_MEMORY_MIB")) {
        std::uint64_t mib = 0;
        if (!ParseU64(Trim(v), &mib) || mib == 0 || mib > (std::uint64_t{1} << 40))
            BadSetting("HOSTCUDA_DEVICE_MEMORY_MIB='%s': expected a whole number of MiB from 1", v);
        config.device_bytes = static_cast<std::size_t>(mib) << 20;
    }
    if (config.device_bytes == 0) BadSetting("cannot read the host's MemAvailable; set HOSTCUDA_DEVICE_MEMORY_MIB");
    config.workers = DefaultWorkers();
    if (const char* v = std::getenv("HOSTCUDA_WORKERS")) {
        std::uint64_t n = 0;
        if (!ParseU64(Trim(v), &n) || n == 0 || n > 4096)
            BadSetting("HOSTCUDA_WORKERS='%s': expected a whole number from 1 to 4096", v);
        config.workers = static_cast<int>(n);
    }
    config.multiprocessors = config.workers;
    if (const char* v = std::getenv("HOSTCUDA_MULTIPROCESSORS")) {
        std::uint64_t n = 0;
        if (!ParseU64(Trim(v), &n) || n == 0 || n > 4096)
            BadSetting("HOSTCUDA_MULTIPROCESSORS='%s': expected a whole number from 1 to 4096", v);
        config.multiprocessors = static_cast<int>(n);
    }
    if (const char* v = std::getenv("HOSTCUDA_FAIL")) ParseFailList(v, &config.fail);
    if (const char* v = std::getenv("HOSTCUDA_KERNEL_TIMEOUT")) {
        const std::string flag = Trim(v);
        if (flag != "0" && flag != "1") BadSetting("HOSTCUDA_KERNEL_TIMEOUT='%s': expected 0 or 1", v);
        config.kernel_timeout = flag == "1";
    }
    return config;
}

std::mutex g_config_mutex;
std::atomic<const Config*> g_config{nullptr};
// Every record read so far, the current one last. A reload keeps the older ones alive (a
// caller may still hold a reference to one) and owns them, so none is lost.
std::deque<Config>& ConfigRecords() {
    static std::deque<Config>* records = new std::deque<Config>();  // never destroyed: usable until exit
    return *records;
}
std::atomic<std::uint64_t> g_call_counts[static_cast<int>(Call::kCount)];

thread_local cudaError_t tls_last_error = cudaSuccess;
std::atomic<int> g_sticky_error{cudaSuccess};
std::atomic<int> g_pending_fault{cudaSuccess};

// Thrust's OpenMP team spins after every parallel region unless OMP_WAIT_POLICY=passive,
// and takes the CPUs of the kernel workers while kernels and Thrust calls alternate.
// libgomp reads the policy once, when it is loaded, before any code of this program runs;
// so a process started without one sets it and starts itself again with the same
// arguments (one exec, before main). A policy the caller sets is kept.
__attribute__((constructor)) void PassiveOpenMpTeam() {
    if (std::getenv("OMP_WAIT_POLICY") != nullptr) return;
    if (setenv("OMP_WAIT_POLICY", "passive", 1) != 0) return;
    std::FILE* f = std::fopen("/proc/self/cmdline", "rb");
    if (f == nullptr) return;
    std::string all;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) all.append(buffer, n);
    std::fclose(f);
    std::vector<char*> argv;
    for (std::size_t i = 0; i < all.size(); i += std::strlen(&all[i]) + 1) argv.push_back(&all[i]);
    if (argv.empty()) return;
    argv.push_back(nullptr);
    execv("/proc/self/exe", argv.data());  // returns only on failure: go on as we are
}

}  // namespace

namespace {

// "hostcuda: <message>" on standard error, after what the program has printed so far.
void PrintStandInMessage(const char* format, va_list args) {
    std::fflush(stdout);
    std::fputs("hostcuda: ", stderr);
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

}  // namespace

void Die(const char* format, ...) {
    va_list args;
    va_start(args, format);
    PrintStandInMessage(format, args);
    va_end(args);
    std::abort();
}

// A malformed setting is the user's error, not a fault of the stand-in: its message, then
// exit code 1. The configuration is read at the first call into the stand-in, which may come
// from a pool worker, from one of Thrust's OpenMP threads or from a static initialiser. exit()
// there would run static destructors and atexit handlers while other threads still use
// them, and from a worker it would race the main thread's own exit; so the standard streams
// are flushed here and the process ends with _Exit, which runs nothing else.
void BadSetting(const char* format, ...) {
    va_list args;
    va_start(args, format);
    PrintStandInMessage(format, args);
    va_end(args);
    std::_Exit(1);
}

const Config& GetConfig() {
    const Config* c = g_config.load(std::memory_order_acquire);
    if (c) return *c;
    std::lock_guard<std::mutex> lock(g_config_mutex);
    c = g_config.load(std::memory_order_relaxed);
    if (!c) {
        c = &ConfigRecords().emplace_back(ReadConfig());
        g_config.store(c, std::memory_order_release);
    }
    return *c;
}

void ReloadConfig() {
    std::lock_guard<std::mutex> lock(g_config_mutex);
    g_config.store(&ConfigRecords().emplace_back(ReadConfig()), std::memory_order_release);
    for (auto& count : g_call_counts) count.store(0, std::memory_order_relaxed);
}

cudaError_t Injected(Call call) {
    const Config& config = GetConfig();
    const std::uint64_t n = g_call_counts[static_cast<int>(call)].fetch_add(1, std::memory_order_relaxed) + 1;
    for (const FailRule& rule : config.fail)
        if (rule.call == call && rule.nth == n) return rule.error;
    return cudaSuccess;
}

bool IsStickyError(cudaError_t error) {
    switch (error) {
        case cudaErrorIllegalAddress:
        case cudaErrorLaunchTimeout:
        case cudaErrorAssert:
        case cudaErrorHardwareStackError:
        case cudaErrorIllegalInstruction:
        case cudaErrorMisalignedAddress:
        case cudaErrorInvalidAddressSpace:
        case cudaErrorInvalidPc:
        case cudaErrorLaunchFailure:
            return true;
        default:
            return false;
    }
}

cudaError_t Fail(cudaError_t error) {
    if (error == cudaSuccess) return error;
    tls_last_error = error;
    if (IsStickyError(error)) {
        int expected = cudaSuccess;
        g_sticky_error.compare_exchange_strong(expected, error);
    }
    return error;
}

cudaError_t StickyError() { return static_cast<cudaError_t>(g_sticky_error.load(std::memory_order_relaxed)); }

void ClearErrors() {
    tls_last_error = cudaSuccess;
    g_sticky_error.store(cudaSuccess);
    g_pending_fault.store(cudaSuccess);
}

void RaiseFault(cudaError_t error) {
    int expected = cudaSuccess;
    g_pending_fault.compare_exchange_strong(expected, error);
}

bool FaultPending() { return g_pending_fault.load(std::memory_order_relaxed) != cudaSuccess; }

cudaError_t EnterDeviceCall(Call call) {
    const cudaError_t injected = Injected(call);
    const cudaError_t sticky = StickyError();
    if (sticky != cudaSuccess) return Fail(sticky);
    return Fail(injected);
}

cudaError_t EnterSyncCall(Call call) {
    const int pending = g_pending_fault.exchange(cudaSuccess);
    if (pending != cudaSuccess) Fail(static_cast<cudaError_t>(pending));
    return EnterDeviceCall(call);
}

cudaError_t EnterQueryCall(Call call) { return Fail(Injected(call)); }

}  // namespace detail
}  // namespace hostcuda

cudaError_t cudaGetLastError() {
    using namespace hostcuda::detail;
    const cudaError_t sticky = StickyError();
    if (sticky != cudaSuccess) return sticky;
    const cudaError_t e = tls_last_error;
    tls_last_error = cudaSuccess;
    return e;
}

cudaError_t cudaPeekAtLastError() {
    using namespace hostcuda::detail;
    const cudaError_t sticky = StickyError();
    if (sticky != cudaSuccess) return sticky;
    return tls_last_error;
}

const char* cudaGetErrorString(cudaError_t error) {
    switch (error) {
#define HOSTCUDA_ERROR_TEXT(name, value, text) \
    case name:                                 \
        return text;
        HOSTCUDA_ERRORS(HOSTCUDA_ERROR_TEXT)
#undef HOSTCUDA_ERROR_TEXT
    }
    return "unrecognized error code";
}

const char* cudaGetErrorName(cudaError_t error) {
    switch (error) {
#define HOSTCUDA_ERROR_NAME_CASE(name, value, text) \
    case name:                                      \
        return #name;
        HOSTCUDA_ERRORS(HOSTCUDA_ERROR_NAME_CASE)
#undef HOSTCUDA_ERROR_NAME_CASE
    }
    return "unrecognized error code";
}
