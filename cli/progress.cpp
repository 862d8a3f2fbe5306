#include "cli/progress.h"

#include <algorithm>

namespace shadowfx {
namespace {

constexpr int kBarWidth = 32;
// Redraws at most this often; the module reports once per row.
constexpr int64_t kRedrawNanoseconds = 50'000'000;

int64_t Now() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

ProgressDisplay::ProgressDisplay(bool enabled, int frames)
    : enabled_(enabled), frames_(std::max(1, frames)) {
  for (auto& p : permille_) p.store(-1);
}

ProgressDisplay::~ProgressDisplay() { Clear(); }

void ProgressDisplay::Start(int slot) {
  if (slot >= 0 && slot < kMaxJobs) permille_[slot].store(0);
  Update(slot, 0);
}

void ProgressDisplay::Update(int slot, double fraction) {
  if (!enabled_ || slot < 0 || slot >= kMaxJobs) return;
  // A frame counts as whole only once it has finished, so the percentage never runs ahead
  // of the frames done.
  const int p = int(std::clamp(fraction * 1000, 0.0, 999.0));
  if (permille_[slot].exchange(p) == p) return;
  const int64_t now = Now();
  if (now - lastDraw_.load() < kRedrawNanoseconds) return;
  std::lock_guard<std::mutex> lock(mutex_);
  lastDraw_.store(now);
  DrawLocked();
}

void ProgressDisplay::Finish(int slot, bool done) {
  if (done) finished_.fetch_add(1);
  if (slot >= 0 && slot < kMaxJobs) permille_[slot].store(-1);
  if (!enabled_) return;
  std::lock_guard<std::mutex> lock(mutex_);
  DrawLocked();
}

void ProgressDisplay::Print(std::FILE* stream, const std::string& line) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (shown_) {
    std::fputs("\r\033[K", stderr);
    shown_ = false;
  }
  std::fputs(line.c_str(), stream);
  std::fputc('\n', stream);
  std::fflush(stream);
}

void ProgressDisplay::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!shown_) return;
  std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
  shown_ = false;
}

void ProgressDisplay::DrawLocked() {
  const int finished = finished_.load();
  if (finished >= frames_) return;
  int64_t sum = int64_t(finished) * 1000;
  for (const auto& p : permille_) sum += std::max(0, p.load());
  const int overall = int(std::min<int64_t>(1000, sum / frames_));
  const int filled = overall * kBarWidth / 1000;
  std::string bar(size_t(filled), '#');
  bar.append(size_t(kBarWidth - filled), '.');
  if (frames_ > 1) {
    std::fprintf(stderr, "\r[%s] %3d%%  %d/%d frames\033[K", bar.c_str(), overall / 10, finished,
                 frames_);
  } else {
    std::fprintf(stderr, "\r[%s] %3d%%\033[K", bar.c_str(), overall / 10);
  }
  std::fflush(stderr);
  shown_ = true;
}

}  // namespace shadowfx
