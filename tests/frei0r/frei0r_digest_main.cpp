// frei0r_digest MODULE FILTER WORK: runs a fixed table of frames through the frei0r filter as
// a host does, the filter and the module placed in the folder WORK as each system's install
// places them, and prints one line per frame with an FNV-1a 64 hash of the frame the filter
// gave back (err 1: the frame as it went in), and each line the filter said, its folders and
// file names put in words. Built for Linux and for Windows from this source; the two outputs
// must be identical.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

#include "tests/support/digest.h"

extern "C" {
#include <frei0r.h>
}

namespace {

namespace fs = std::filesystem;

#if defined(_WIN32)
constexpr const char* kFilterFile = "shadowfx.dll";
constexpr const char* kModuleFile = "LMX_Drop_Shadow.dll";
#else
constexpr const char* kFilterFile = "shadowfx.so";
constexpr const char* kModuleFile = "LMX_Drop_Shadow.so";
#endif

// Where each system's install puts the filter, the folder the host loads it from, and the
// module: on Linux a link in the hosts' folder to the filter in a folder of its own with the
// module; on Windows the package's lib\frei0r-1 and lib\shadowfx beside it.
struct Layout {
  fs::path plugins, modules;
  explicit Layout(const fs::path& root)
#if defined(_WIN32)
      : plugins(root / "lib" / "frei0r-1"), modules(root / "lib" / "shadowfx") {
  }
#else
      : plugins(root / "plugins"), modules(root / "files") {
  }
#endif
  fs::path Filter() const { return plugins / kFilterFile; }
  fs::path Module() const { return modules / kModuleFile; }

  void Place(const fs::path& filter, const fs::path& module) const {
    fs::create_directories(plugins);
    fs::create_directories(modules);
#if defined(_WIN32)
    fs::copy_file(filter, Filter());
#else
    fs::copy_file(filter, modules / kFilterFile);
    fs::create_symlink(modules / kFilterFile, Filter());
#endif
    if (!module.empty()) fs::copy_file(module, Module());
  }
};

struct Filter {
  void* library = nullptr;
  int (*init)() = nullptr;
  void (*deinit)() = nullptr;
  f0r_instance_t (*construct)(unsigned, unsigned) = nullptr;
  void (*destruct)(f0r_instance_t) = nullptr;
  void (*setParam)(f0r_instance_t, f0r_param_t, int) = nullptr;
  void (*update)(f0r_instance_t, double, const uint32_t*, uint32_t*) = nullptr;

  bool Load(const fs::path& path) {
#if defined(_WIN32)
    library = reinterpret_cast<void*>(LoadLibraryW(path.wstring().c_str()));
#else
    library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
#endif
    return library != nullptr && Find("f0r_init", &init) && Find("f0r_deinit", &deinit) &&
           Find("f0r_construct", &construct) && Find("f0r_destruct", &destruct) &&
           Find("f0r_set_param_value", &setParam) && Find("f0r_update", &update) && init() == 1;
  }

 private:
  template <typename Fn>
  bool Find(const char* name, Fn* fn) {
#if defined(_WIN32)
    *fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name)));
#else
    *fn = reinterpret_cast<Fn>(dlsym(library, name));
#endif
    return *fn != nullptr;
  }
};

using shadowfx_test::NextRandom;

// Random colours in runs of empty, opaque and partly transparent pixels, so that the shadow
// has edges to soften and a frame of one pixel still shows its shadow.
std::vector<uint32_t> MakeFrame(int w, int h, uint64_t seed) {
  std::vector<uint32_t> frame(size_t(w) * size_t(h));
  uint64_t s = seed;
  int kind = 2, left = 0;
  for (uint32_t& p : frame) {
    if (left-- == 0) {
      kind = int(NextRandom(&s) % 3);
      left = int(NextRandom(&s) % 9);
    }
    const uint64_t r = NextRandom(&s);
    const uint8_t alpha = kind == 0 ? 0 : kind == 1 ? 255 : uint8_t(1 + r % 254);
    const uint8_t rgba[4] = {uint8_t(r >> 8), uint8_t(r >> 16), uint8_t(r >> 24), alpha};
    std::memcpy(&p, rgba, 4);
  }
  if (w * h == 1) std::memcpy(frame.data(), "\x40\x80\xc0\x90", 4);
  return frame;
}

uint64_t Hash(const std::vector<uint32_t>& frame) { return shadowfx_test::Fnv1a64(frame.data(), frame.size() * 4); }

// What the filter writes on stderr while it is held, read back from a file in the work folder.
class Said {
 public:
  explicit Said(const fs::path& file) : file_(file) {
    std::fflush(stderr);
    FILE* f = std::fopen(file.string().c_str(), "wb");
#if defined(_WIN32)
    saved_ = _dup(2);
    _dup2(_fileno(f), 2);
#else
    saved_ = dup(2);
    dup2(fileno(f), 2);
#endif
    std::fclose(f);
  }
  ~Said() { Restore(); }
  Said(const Said&) = delete;
  Said& operator=(const Said&) = delete;

  // The lines said, in order.
  std::vector<std::string> Lines() {
    Restore();
    std::ifstream in(file_, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line);
    }
    return lines;
  }

 private:
  void Restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
#if defined(_WIN32)
    _dup2(saved_, 2);
    _close(saved_);
#else
    dup2(saved_, 2);
    close(saved_);
#endif
    saved_ = -1;
  }

  fs::path file_;
  int saved_ = -1;
};

void Replace(std::string* text, const std::string& what, const std::string& with) {
  if (what.empty()) return;
  for (size_t at = 0; (at = text->find(what, at)) != std::string::npos; at += with.size())
    text->replace(at, what.size(), with);
}

// The values a host sets before a frame; the switches are doubles in frei0r.
struct Values {
  float color[3] = {0, 0, 0};
  double angle = 0.333333, distance = 0.016667, blur = 0.1, intensity = 0, high = 1, alone = 0;
  bool set = true;  // false: the filter's defaults, nothing set
};

void Set(const Filter& f, f0r_instance_t in, const Values& v) {
  if (!v.set) return;
  f0r_param_color_t color{v.color[0], v.color[1], v.color[2]};
  f.setParam(in, &color, 0);
  const double numbers[6] = {v.angle, v.distance, v.blur, v.intensity, v.high, v.alone};
  for (int i = 0; i < 6; ++i) {
    double d = numbers[i];
    f.setParam(in, &d, i + 1);
  }
}

class Digest {
 public:
  Digest(const fs::path& module, const fs::path& filter, const fs::path& work)
      : module_(module), filter_(filter), work_(work) {}

  void Print(const std::string& name, int w, int h, const std::vector<uint32_t>& in,
             const std::vector<uint32_t>& out) {
    std::printf("%s %dx%d err %d hash %016llx\n", name.c_str(), w, h, in == out ? 1 : 0,
                static_cast<unsigned long long>(Hash(out)));
  }
  // The lines said, with this system's folders and files put in words.
  // The headers of a file cut short promise more than it holds: how much more differs with
  // the system's format.
  void PrintSaid(std::vector<std::string> lines, const Layout& layout, uintmax_t cutTo) {
    for (std::string& line : lines) {
      const std::pair<fs::path, const char*> words[] = {
          {layout.Module(), "<module>"}, {layout.plugins, "<plug-in folder>"}, {layout.modules, "<module folder>"}};
      for (const auto& [path, word] : words) {
        Replace(&line, path.string(), word);
        Replace(&line, fs::path(path).make_preferred().string(), word);
      }
      Replace(&line, kModuleFile, "<module file>");
      if (cutTo != 0) {
        const size_t at = line.find("promise "), end = line.find(" bytes", at);
        if (at != std::string::npos && end != std::string::npos &&
            std::stoull(line.substr(at + 8, end - at - 8)) > cutTo)
          line.replace(at + 8, end - at - 8, "<more>");
        Replace(&line, "holds " + std::to_string(cutTo), "holds <cut>");
      }
      std::printf("said %s\n", line.c_str());
    }
  }

  // Each case an instance of its own, one frame, and a second frame rendered in place.
  int Frames() {
    const Layout layout(work_ / "with");
    layout.Place(filter_, module_);
    if (!filter.Load(layout.Filter())) {
      std::fprintf(stderr, "frei0r_digest: cannot load %s\n", layout.Filter().string().c_str());
      return 1;
    }
    Values defaults;
    defaults.set = false;
    Values set;
    set.color[0] = 0.125f;
    set.color[1] = 0.125f;
    set.color[2] = 0.376471f;
    set.angle = 0.375;
    set.distance = 0.08;
    set.blur = 0.6;
    set.intensity = 0.133333;
    // The shadow right under the frame, so that a frame of one pixel darkens.
    Values under = set;
    under.distance = 0;
    under.blur = 0.02;
    Values draftAlone = set;
    draftAlone.high = 0;
    draftAlone.alone = 1;
    // 7 pixels as MLT keeps it, to six digits; in draft a pixel short would show.
    Values mlt = set;
    mlt.distance = 0.0233333;
    mlt.high = 0;
    Values distant = set;
    distant.angle = 0.9;
    distant.distance = 1;
    distant.blur = 1;
    distant.intensity = 1;
    // Said once each, with what is taken.
    Values outside = set;
    outside.angle = 135;
    outside.distance = -0.5;
    outside.intensity = 1e9;
    outside.color[1] = 1.5f;
    // A frame nearly as wide as the module's largest, its shadow cut there.
    Values cut = set;
    cut.angle = 0.75;
    cut.distance = 0.1;
    cut.blur = 1;
    struct Case {
      const char* name;
      int width, height;
      const Values* values;
    };
    const Case cases[] = {
        {"defaults", 64, 48, &defaults},  {"values", 64, 48, &set},     {"width-50", 50, 30, &set},
        {"width-33", 33, 21, &draftAlone}, {"one-pixel", 1, 1, &under},  {"one-row", 17, 1, &set},
        {"one-column", 1, 19, &draftAlone}, {"mlt-precision", 40, 24, &mlt}, {"far", 96, 64, &distant},
        {"outside", 24, 16, &outside},      {"widest", 29990, 3, &cut},
    };
    uint64_t seed = 1;
    for (const Case& c : cases) {
      Said said(work_ / "said.txt");
      f0r_instance_t in = filter.construct(unsigned(c.width), unsigned(c.height));
      if (in == nullptr) return 1;
      Set(filter, in, *c.values);
      const std::vector<uint32_t> frame = MakeFrame(c.width, c.height, seed++);
      std::vector<uint32_t> out(frame.size()), inPlace = frame;
      filter.update(in, 0, frame.data(), out.data());
      Set(filter, in, *c.values);
      filter.update(in, 0.04, inPlace.data(), inPlace.data());
      filter.destruct(in);
      const std::vector<std::string> lines = said.Lines();
      Print(c.name, c.width, c.height, frame, out);
      Print(std::string(c.name) + "-in-place", c.width, c.height, frame, inPlace);
      PrintSaid(lines, layout, 0);
    }

    // Distance keyframed from 6 to 30 pixels over frames 0 to 5, as MLT hands each frame the
    // value between its keyframes.
    {
      f0r_instance_t in = filter.construct(64, 40);
      if (in == nullptr) return 1;
      for (int k = 0; k <= 5; ++k) {
        Values v = set;
        v.distance = 0.02 + (0.1 - 0.02) * k / 5;
        Set(filter, in, v);
        const std::vector<uint32_t> frame = MakeFrame(64, 40, 100 + uint64_t(k));
        std::vector<uint32_t> out(frame.size());
        filter.update(in, k / 25.0, frame.data(), out.data());
        Print("keyframes-" + std::to_string(k), 64, 40, frame, out);
      }
      filter.destruct(in);
    }

    // Two instances rendering at the same time, each on a thread of its own, as MLT renders.
    {
      struct Job {
        int width, height;
        Values values;
        std::vector<std::vector<uint32_t>> frames, outs;
        f0r_instance_t instance = nullptr;
      };
      Job jobs[2] = {{50, 30, set, {}, {}}, {80, 45, draftAlone, {}, {}}};
      for (int n = 0; n < 2; ++n) {
        Job& j = jobs[n];
        for (int k = 0; k < 4; ++k) {
          j.frames.push_back(MakeFrame(j.width, j.height, 200 + uint64_t(10 * n + k)));
          j.outs.emplace_back(j.frames.back().size());
        }
        j.instance = filter.construct(unsigned(j.width), unsigned(j.height));
        if (j.instance == nullptr) return 1;
        Set(filter, j.instance, j.values);
      }
      std::atomic<int> ready{0};
      std::vector<std::thread> threads;
      for (int n = 0; n < 2; ++n)
        threads.emplace_back([&, n] {
          ready.fetch_add(1);
          while (ready.load() < 2) std::this_thread::yield();
          Job& j = jobs[n];
          for (size_t k = 0; k < j.frames.size(); ++k) {
            Set(filter, j.instance, j.values);
            filter.update(j.instance, double(k) / 25, j.frames[k].data(), j.outs[k].data());
          }
        });
      for (std::thread& t : threads) t.join();
      for (int n = 0; n < 2; ++n) {
        for (size_t k = 0; k < jobs[n].frames.size(); ++k)
          Print("thread-" + std::to_string(n) + "-" + std::to_string(k), jobs[n].width, jobs[n].height,
                jobs[n].frames[k], jobs[n].outs[k]);
        filter.destruct(jobs[n].instance);
      }
    }
    filter.deinit();
    return 0;
  }

  // A filter of its own with the module missing or cut short: frames pass through, with the
  // line that says why, once.
  int Faults() {
    const uintmax_t half = fs::file_size(module_) / 2;
    struct Fault {
      const char* name;
      uintmax_t cutTo;  // 0: no module
    };
    for (const Fault& f : {Fault{"missing", 0}, Fault{"cut-short", half}}) {
      const Layout layout(work_ / f.name);
      layout.Place(filter_, f.cutTo == 0 ? fs::path() : module_);
      if (f.cutTo != 0) fs::resize_file(layout.Module(), f.cutTo);
      Filter lone;
      Said said(work_ / "said.txt");
      if (!lone.Load(layout.Filter())) return 1;
      std::vector<std::vector<uint32_t>> frames, outs;
      for (int n = 0; n < 2; ++n) {
        f0r_instance_t in = lone.construct(40, 24);
        if (in == nullptr) return 1;
        double distance = 0.2;
        lone.setParam(in, &distance, 2);
        frames.push_back(MakeFrame(40, 24, 300 + uint64_t(n)));
        outs.emplace_back(frames.back().size(), 0x12345678u);
        lone.update(in, 0, frames.back().data(), outs.back().data());
        lone.destruct(in);
      }
      lone.deinit();
      const std::vector<std::string> lines = said.Lines();
      for (int n = 0; n < 2; ++n) Print(std::string(f.name) + "-" + std::to_string(n), 40, 24, frames[n], outs[n]);
      PrintSaid(lines, layout, f.cutTo);
    }
    return 0;
  }

 private:
  fs::path module_, filter_, work_;
  Filter filter;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: frei0r_digest MODULE FILTER WORK\n");
    return 2;
  }
  Digest digest(argv[1], argv[2], argv[3]);
  try {
    fs::create_directories(argv[3]);
    const int frames = digest.Frames();
    const int faults = digest.Faults();
    return frames != 0 ? frames : faults;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "frei0r_digest: %s\n", e.what());
    return 1;
  }
}
