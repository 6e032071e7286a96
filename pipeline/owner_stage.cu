// The owner stage of a fastpath run: the owner split, then owner bands while the remaining
// suffix depth exceeds the band suffix and each band fits the device-memory budget. Part of
// the device translation unit.
#include "pipeline/owner_stage.h"

#include "pipeline/memory_budget.h"
#include "pipeline/owner_merge.h"

#include <cstdio>
#include <stdexcept>

namespace {

void FreeOwnerFrontier(OwnerStageResult& owners) {
    cudaFree(owners.positions);
    cudaFree(owners.hashes);
    cudaFree(owners.weights);
}

// Hands the owner frontier to the prefix buckets with `bits` bits, setting aside one bucket
// pass of the `raw` children that led here.
void RouteToPrefixBuckets(OwnerStageResult& owners, int32 bits, uint64 raw) {
    owners.prefix_route = true;
    owners.prefix_bits = bits;
    // ceil(raw / 2^bits); any bit count from 64 on leaves at most one child per bucket.
    uint64 bucket_raw = raw == 0 ? 0 : 1;
    if (raw != 0 && bits < 64) bucket_raw = (raw >> bits) + ((raw & ((1ull << bits) - 1)) != 0 ? 1 : 0);
    owners.scratch_bytes = EstimateOwnerBucketPeak(owners.count, bucket_raw);
}

}  // namespace

OwnerStageResult RunOwnerStage(HexaBitBoardPosition* split_positions, HashKey128b* split_hashes, uint64 split_count,
                               int32 threads, int32 band_suffix, bool band_suffix_auto, int32 prefix_bits,
                               bool greedy, FastpathMetrics& metrics) {
    // The merge needs the keys that only the GPU root split makes. Decided by the split that
    // ran: an empty GPU split has no key array either, and an empty CPU split stops too.
    if (!metrics.gpu_root_split) {
        throw std::runtime_error("owner-split requires GPU root split hashes; use --gpu-root-split");
    }

    // Owner split.
    OwnerStageResult owners;
    OwnerSplitFrontier(split_positions, split_hashes, split_count, threads, &owners.positions, &owners.hashes,
                       &owners.weights, &owners.count, &metrics.owner_s);
    metrics.owner_positions = owners.count;
    cudaFree(split_positions);
    cudaFree(split_hashes);
    std::printf("Owner split: %llu raw -> %llu owners in %.6fs\n", split_count, owners.count, metrics.owner_s);
    // Every band reaches the same plies whatever the split ply: it no longer sizes them.
    SetSplitPlySizesStage(false);

    // Owner bands.
    uint32 remaining = metrics.suffix_depth;
    uint64 last_band_raw = 0;
    while (band_suffix > 0 && static_cast<int64>(remaining) > band_suffix) {
        if (prefix_bits > 0 && metrics.owner_bands != 0) {
            std::printf("Owner prefix band pending: %d prefix bits, suffix depth %u -> %u\n", prefix_bits, remaining,
                        remaining - 1);
            RouteToPrefixBuckets(owners, prefix_bits, last_band_raw);
            break;
        }

        if (!greedy) {
            uint64 projected = 0;
            double count_s = 0;
            CountOwnerBandChildren(owners.positions, owners.count, threads, &projected, &count_s);
            const uint64 flat = EstimateFlatBandPeak(owners.count, projected);
            const uint64 free_bytes = QueryFreeVram();
            const uint64 reserve = VramReserveBytes();
            const uint64 budget = free_bytes > reserve ? free_bytes - reserve : 0;
            if (flat > budget) {
                const int32 bits = ChooseOwnerPrefixBits(owners.count, projected, prefix_bits, free_bytes);
                if (bits <= 0) {
                    throw std::runtime_error(
                        "owner band cannot fit even after prefix bucketing; reduce launch depth or use a smaller "
                        "verification depth");
                }
                std::printf(
                    "Owner band routed to prefix buckets: owners %llu, projected raw %llu, flat peak %s, free %s, "
                    "reserve %s, prefix bits %d, count %.6fs\n",
                    owners.count, projected, FormatBytes(flat).c_str(), FormatBytes(free_bytes).c_str(),
                    FormatBytes(VramReserveBytes()).c_str(), bits, count_s);
                std::fflush(stdout);
                RouteToPrefixBuckets(owners, bits, projected);
                break;
            }
        }

        OwnerStageResult next;
        uint64 raw = 0;
        double band_s = 0;
        ExpandOwnerBand(owners.positions, owners.hashes, owners.weights, owners.count, threads, &next.positions,
                        &next.hashes, &next.weights, &raw, &next.count, &band_s);

        if (!greedy && band_suffix_auto && metrics.owner_bands == 0) {
            const uint64 flat2 = EstimateFlatBandPeak(next.count, raw);
            const uint64 free2 = QueryFreeVram();
            const int32 b2 = ChooseOwnerPrefixBits(next.count, raw, prefix_bits, free2);
            std::printf(
                "Owner second-band budget: owners %llu, projected raw %llu, flat peak %s, free %s, reserve %s, "
                "prefix bits %d\n",
                next.count, raw, FormatBytes(flat2).c_str(), FormatBytes(free2).c_str(),
                FormatBytes(VramReserveBytes()).c_str(), b2 > 0 ? b2 : prefix_bits);
            std::fflush(stdout);
        }

        FreeOwnerFrontier(owners);
        owners.positions = next.positions;
        owners.hashes = next.hashes;
        owners.weights = next.weights;
        owners.count = next.count;
        remaining -= 1;
        last_band_raw = raw;
        metrics.owner_bands += 1;
        metrics.owner_positions = next.count;
        if (raw > metrics.owner_max_raw_children) metrics.owner_max_raw_children = raw;
        metrics.owner_s += band_s;
        std::printf("Owner band %u: raw children %llu -> %llu owners in %.6fs, suffix depth now %u\n",
                    metrics.owner_bands, raw, next.count, band_s, remaining);
    }

    owners.remaining_depth = remaining;
    metrics.solve_suffix_depth = remaining;
    return owners;
}
