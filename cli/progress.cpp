#include "cli/progress.h"

#include <algorithm>

namespace shadowfx {
namespace {

constexpr int kBarWidth = 32;

int64_t Now() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

ProgressDisplay::ProgressDisplay(std::FILE* bar, int frames, int64_t redrawNanoseconds)
    : bar_(bar), frames_(std::max(1, frames)), redraw_(redrawNanoseconds) {
  for (auto& p : permille_) p.store(-1);
}

ProgressDisplay::~ProgressDisplay() { Clear(); }

void ProgressDisplay::Start(int slot) {
  if (slot >= 0 && slot < kMaxJobs) permille_[slot].store(0);
  Update(slot, 0);
}

void ProgressDisplay::Update(int slot, double fraction) {
  if (bar_ == nullptr || slot < 0 || slot >= kMaxJobs) return;
  // A frame counts as whole only once it has finished, so the percentage never runs ahead
  // of the frames done.
  const int p = int(std::clamp(fraction * 1000, 0.0, 999.0));
  if (permille_[slot].exchange(p) == p) return;
  const int64_t now = Now();
  // The module reports once per row: far more often than a display can use.
  if (redraw_ > 0 && now - lastDraw_.load() < redraw_) return;
  std::lock_guard<std::mutex> lock(mutex_);
  lastDraw_.store(now);
  DrawLocked();
}

void ProgressDisplay::Finish(int slot, bool done) {
  // Both under the lock, so no drawing counts the frame twice (done, and still running).
  std::lock_guard<std::mutex> lock(mutex_);
  if (done) finished_.fetch_add(1);
  if (slot >= 0 && slot < kMaxJobs) permille_[slot].store(-1);
  if (bar_ != nullptr) DrawLocked();
}

void ProgressDisplay::Print(std::FILE* stream, const std::string& line) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (shown_) {
    std::fputs("\r\033[K", bar_);
    std::fflush(bar_);
    shown_ = false;
  }
  std::fputs(line.c_str(), stream);
  std::fputc('\n', stream);
  std::fflush(stream);
}

void ProgressDisplay::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!shown_) return;
  std::fputs("\r\033[K", bar_);
  std::fflush(bar_);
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
    std::fprintf(bar_, "\r[%s] %3d%%  %d/%d frames\033[K", bar.c_str(), overall / 10, finished,
                 frames_);
  } else {
    std::fprintf(bar_, "\r[%s] %3d%%\033[K", bar.c_str(), overall / 10);
  }
  std::fflush(bar_);
  shown_ = true;
}

}  // namespace shadowfx
