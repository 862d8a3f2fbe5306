// --shard K/N: this run's part of a sequence split over N runs (an array job's tasks, hosts
// of GNU parallel). Frames go to shards by frame number, so every shard picks the same frames
// whatever else it is given, and the N shards together render each frame once.
#pragma once

#include <cstdint>
#include <string>

namespace shadowfx {

struct Shard {
  int64_t index = 1;  // K, from 1
  int64_t count = 1;  // N
};

// "K/N" with 1 <= K <= N <= kMaxShards.
bool ParseShard(const std::string& text, Shard* shard);
constexpr int64_t kMaxShards = 1000000;

// Frame f belongs to shard K of N when f mod N is K - 1.
inline bool InShard(const Shard& shard, int64_t frame) {
  return frame % shard.count == shard.index - 1;
}

}  // namespace shadowfx
