// The frei0r filter on its own: one instance given the same frame over and over, as a host
// that hands frames in turn would, timed per call with no decoding or encoding around it.
// Usage: shadowfx_e2e_filter_frames FILTER.so WIDTH HEIGHT FRAMES RAW_RGBA PARAMS...
// (PARAMS: the doubles of parameters 1 onwards, in order). Prints the median milliseconds.
extern "C" {
#include <frei0r.h>
}
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <vector>

int main(int argc, char** argv) {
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
  f0r_instance_t instance = construct(width, height);
  if (instance == nullptr) return 1;
  // Parameter 0 is the colour, left as it is.
  std::vector<double> values;
  for (int i = 6; i < argc; ++i) values.push_back(std::atof(argv[i]));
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
