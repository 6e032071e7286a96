// Host memory figures for the start-up banner: available physical memory and free swap.
#pragma once

#include "core/chess.h"

#include <string>

struct HostMemoryStatus {
    uint64 available_physical_bytes = 0;
    uint64 available_pagefile_bytes = 0;  // free swap space
};

// Reads MemAvailable and SwapFree (in kB) from the text of /proc/meminfo. False, leaving
// status untouched, when either line is missing or malformed.
bool ParseMemInfo(const std::string& text, HostMemoryStatus& status);

// Queries the host's memory now. False when it cannot be read.
bool QueryHostMemoryStatus(HostMemoryStatus& status);
