// The module file beside this operation's own file, loaded once for the process, with
// what it declares and a pool of effect sessions: GEGL renders on several threads at once,
// and each thread takes a session of its own for as long as it renders.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "hostsim/host.h"
#include "hostsim/module.h"
#include "module/host/records.h"

namespace shadowfx_gegl {

// The module's file name in the operation's folder: GEGL loads every file there that ends
// in the system's own suffix as an operation of its own, and says so for each that is not.
inline constexpr const char* kModuleFileName = "LMX_Drop_Shadow.module";

// One started session on a host of its own, used by one thread at a time.
struct Worker {
  explicit Worker(const hostsim::Module& module);
  hostsim::Host host;
  hostsim::Session session;
};

class SharedEffect {
 public:
  // The process's effect, loaded and started on first use; null when it cannot be, with
  // *cause (when given) one line saying why. Kept for the life of the process: GEGL never
  // unloads an operation, and a host may render on another thread while it exits.
  static SharedEffect* Get(std::string* cause = nullptr);

  // What the module declared (Color, Angle, Distance, Blur, Intensity) and the name it
  // registers.
  const std::vector<ParamDef>& declarations() const { return declarations_; }
  const std::string& name() const { return name_; }
  const std::string& path() const { return module_->path(); }

  // A started session for the calling thread, or null with *cause set.
  std::unique_ptr<Worker> Take(std::string* cause);
  // Back into the pool once the thread is done with it.
  void Give(std::unique_ptr<Worker> worker) noexcept;

 private:
  SharedEffect() = default;
  bool Start(std::string* cause);

  std::unique_ptr<hostsim::Module> module_;
  std::vector<ParamDef> declarations_;
  std::string name_;
  std::vector<std::unique_ptr<Worker>> idle_;  // under the pool's lock
};

// A session taken from the effect for a scope, given back when it ends.
class TakenWorker {
 public:
  TakenWorker(SharedEffect& effect, std::string* cause) : effect_(effect), worker_(effect.Take(cause)) {}
  ~TakenWorker() {
    if (worker_) effect_.Give(std::move(worker_));
  }
  TakenWorker(const TakenWorker&) = delete;
  TakenWorker& operator=(const TakenWorker&) = delete;
  Worker* get() const { return worker_.get(); }
  // Ends the session instead of giving it back: a render that threw may have left it half
  // done.
  void Discard() noexcept { worker_.reset(); }

 private:
  SharedEffect& effect_;
  std::unique_ptr<Worker> worker_;
};

// Says line as a warning of GEGL's, once in the process for each distinct line: GEGL asks
// an operation for many rectangles, and a host makes many operations. Out of memory, it
// still says it, perhaps again.
void ReportOnce(const char* line) noexcept;
void ReportOnce(const std::string& line) noexcept;

}  // namespace shadowfx_gegl
