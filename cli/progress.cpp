#include "cli/progress.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace shadowfx {
namespace {

constexpr int kBarWidth = 32;

int64_t Now() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

ProgressDisplay::ProgressDisplay(std::FILE* bar, int frames, int64_t redrawNanoseconds, bool escapes)
    : bar_(bar), frames_(std::max(1, frames)), redraw_(redrawNanoseconds), escapes_(escapes) {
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
  ClearLocked();
  std::fputs(line.c_str(), stream);
  std::fputc('\n', stream);
  std::fflush(stream);
}

void ProgressDisplay::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  ClearLocked();
}

void ProgressDisplay::ClearLocked() {
  if (!shown_) return;
  if (escapes_) {
    std::fputs("\r\033[K", bar_);
  } else {
    std::fprintf(bar_, "\r%s\r", std::string(shownWidth_, ' ').c_str());
  }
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
  char text[160];
  if (frames_ > 1) {
    std::snprintf(text, sizeof text, "[%s] %3d%%  %d/%d frames", bar.c_str(), overall / 10, finished, frames_);
  } else {
    std::snprintf(text, sizeof text, "[%s] %3d%%", bar.c_str(), overall / 10);
  }
  // The text never gets shorter, so that without escapes a redraw covers the last one.
  std::fprintf(bar_, "\r%s%s", text, escapes_ ? "\033[K" : "");
  std::fflush(bar_);
  shown_ = true;
  shownWidth_ = std::strlen(text);
}

bool TerminalTakesEscapes() {
  const char* term = std::getenv("TERM");
  return term != nullptr && *term != '\0' && std::strcmp(term, "dumb") != 0;
}

}  // namespace shadowfx
