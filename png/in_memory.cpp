/*
 * Runs the stream encoder against a growing memory buffer and copies the result out only on full
 * success.
 */
#include "png/in_memory.h"

#include <cstdio>
#include <cstdlib>

namespace shadowfx {

bool EncodePng(const RgbaImage& image, std::string* bytes, std::string* cause) {
  char* data = nullptr;
  size_t size = 0;
  std::FILE* stream = open_memstream(&data, &size);
  if (stream == nullptr) {
    *cause = "out of memory";
    return false;
  }
  const bool written = WritePng(stream, image, cause);
  // fclose flushes and settles data and size, so the copy and the free must come after it.
  const bool closed = std::fclose(stream) == 0;
  if (written && closed) bytes->assign(data, size);
  std::free(data);
  if (written && !closed) *cause = "out of memory";
  return written && closed;
}

}  // namespace shadowfx
