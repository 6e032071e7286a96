// Host memory figures from the kernel's /proc/meminfo.
#include "app/host_memory.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

// Finds the line "<key>: <number> kB" and stores number * 1024 in bytes.
bool FindMemInfoKilobytes(const std::string& text, const std::string& key, uint64& bytes) {
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // Comparing key.size() + 1 characters against key + ":" matches the whole name with its
        // colon, so "MemAvailable" does not match a longer name that merely starts with it.
        if (line.compare(0, key.size() + 1, key + ":") != 0) continue;
        const char* value = line.c_str() + key.size() + 1;
        while (*value == ' ' || *value == '\t') ++value;
        // A leading sign is refused here because strtoull would otherwise accept "-" and wrap the
        // value.
        if (*value < '0' || *value > '9') return false;
        char* end = nullptr;
        errno = 0;
        const unsigned long long kib = std::strtoull(value, &end, 10);
        if (end == value || errno == ERANGE) return false;
        while (*end == ' ') ++end;
        // getline has already removed the line break, so the rest of the line must be exactly
        // "kB".
        if (std::string(end) != "kB") return false;
        // Refuses any count whose byte value would not fit in 64 bits.
        if (kib > ~0ull / 1024) return false;
        bytes = kib * 1024;
        return true;
    }
    return false;
}

}  // namespace

bool ParseMemInfo(const std::string& text, HostMemoryStatus& status) {
    // Filled in a local copy so that status changes only when both lines are found.
    HostMemoryStatus parsed;
    if (!FindMemInfoKilobytes(text, "MemAvailable", parsed.available_physical_bytes)) return false;
    if (!FindMemInfoKilobytes(text, "SwapFree", parsed.available_pagefile_bytes)) return false;
    status = parsed;
    return true;
}

bool QueryHostMemoryStatus(HostMemoryStatus& status) {
    std::ifstream file("/proc/meminfo");
    if (!file) return false;
    std::ostringstream text;
    text << file.rdbuf();
    return ParseMemInfo(text.str(), status);
}
