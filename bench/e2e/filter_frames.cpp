// The frei0r filter on its own: one instance given the same frame over and over, as a host
// that hands frames in turn would, timed per call with no decoding or encoding around it.
// With --instances N, N instances on N threads of their own take the frames between them,
// as MLT renders with N threads.
// Usage: shadowfx_e2e_filter_frames [--instances N] FILTER.so WIDTH HEIGHT FRAMES RAW_RGBA PARAMS...
// (PARAMS: the doubles of parameters 1 onwards, in order). Prints the median milliseconds a
// frame, or with --instances the frames a second of them all.
extern "C" {
#include <frei0r.h>
}
#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

int main(int argc, char** argv) {
  int instances = 0;
  if (argc > 2 && std::string(argv[1]) == "--instances") {
    instances = std::max(1, std::atoi(argv[2]));
    argv += 2;
    argc -= 2;
  }
  if (argc < 6) {
    std::fprintf(stderr, "usage: %s FILTER.so WIDTH HEIGHT FRAMES RAW_RGBA [PARAM...]\n", argv[0]);
    return 2;
  }
  const unsigned width = unsigned(std::atoi(argv[2])), height = unsigned(std::atoi(argv[3]));
  const int frames = std::max(1, std::atoi(argv[4]));
  void* so = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (so == nullptr) {
    std::fprintf(stderr, "%s\n", dlerror());
    return 1;
  }
  auto init = reinterpret_cast<int (*)()>(dlsym(so, "f0r_init"));
  auto construct = reinterpret_cast<f0r_instance_t (*)(unsigned, unsigned)>(dlsym(so, "f0r_construct"));
  auto destruct = reinterpret_cast<void (*)(f0r_instance_t)>(dlsym(so, "f0r_destruct"));
  auto set = reinterpret_cast<void (*)(f0r_instance_t, f0r_param_t, int)>(dlsym(so, "f0r_set_param_value"));
  auto update = reinterpret_cast<void (*)(f0r_instance_t, double, const uint32_t*, uint32_t*)>(dlsym(so, "f0r_update"));
  if (!init || !construct || !destruct || !set || !update || !init()) {
    std::fprintf(stderr, "%s: not a frei0r filter\n", argv[1]);
    return 1;
  }
  std::vector<uint32_t> in(size_t(width) * height), out(in.size());
  std::ifstream raw(argv[5], std::ios::binary);
  if (!raw.read(reinterpret_cast<char*>(in.data()), std::streamsize(in.size() * 4))) {
    std::fprintf(stderr, "%s: not %ux%u RGBA\n", argv[5], width, height);
    return 1;
  }
  // Parameter 0 is the colour, left as it is.
  std::vector<double> values;
  for (int i = 6; i < argc; ++i) values.push_back(std::atof(argv[i]));
  if (instances > 0) {
    std::atomic<int> next{0};
    std::atomic<bool> failed{false};
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int t = 0; t < instances; ++t) {
      threads.emplace_back([&] {
        f0r_instance_t instance = construct(width, height);
        if (instance == nullptr) {
          failed.store(true);
          return;
        }
        for (size_t i = 0; i < values.size(); ++i) set(instance, &values[i], int(i) + 1);
        std::vector<uint32_t> mine(in.size());
        for (int i; (i = next.fetch_add(1)) < frames;) update(instance, i / 25.0, in.data(), mine.data());
        destruct(instance);
      });
    }
    for (std::thread& t : threads) t.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (failed.load()) return 1;
    std::printf("%.3f\n", frames / seconds);
    return 0;
  }
  f0r_instance_t instance = construct(width, height);
  if (instance == nullptr) return 1;
  for (size_t i = 0; i < values.size(); ++i) set(instance, &values[i], int(i) + 1);
  std::vector<double> ms;
  for (int i = 0; i < frames; ++i) {
    const auto start = std::chrono::steady_clock::now();
    update(instance, i / 25.0, in.data(), out.data());
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  destruct(instance);
  std::sort(ms.begin(), ms.end());
  std::printf("%.3f\n", ms[ms.size() / 2]);
  return 0;
}
