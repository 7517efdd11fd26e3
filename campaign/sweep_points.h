// Which cut points a campaign tries, from --points, and the seed of each.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "campaign/sweep_model.h"

namespace flashupd {

// edges, random:N, random-time:N, every:K, all or N1,N2,...; in the order of the
// update. Throws CliError for a choice that is malformed or names a write the
// clean run does not make.
std::vector<CutPoint> choose_points(const std::string& spec, const CleanRun& clean, uint64_t seed);

// The seed of a point's torn operation: the campaign seed and the point decide it,
// so the point gives the same result in any shard and with any number of jobs.
uint64_t point_seed(uint64_t campaignSeed, const CutPoint& cut);

// Enough slices for any cluster; many more would be a slip of the finger.
inline constexpr unsigned kMaxShards = 1u << 20;
// "K/N" in decimal, 1 <= K <= N <= kMaxShards, nothing around it. Throws CliError
// beginning with what otherwise.
std::pair<unsigned, unsigned> parse_shard(const std::string& text, const std::string& what);

// The K-th (1 to N) of N interleaved slices of a campaign's points: indices K-1, K-1+N, ...
std::vector<uint64_t> shard_indices(uint64_t totalPoints, unsigned shard, unsigned shards);
// How many points that slice holds, reckoned without listing them.
uint64_t shard_size(uint64_t totalPoints, unsigned shard, unsigned shards);

}  // namespace flashupd
