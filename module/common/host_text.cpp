#include "module/common/host_text.h"

#include <cstddef>
#include <cstring>

namespace {

// The longest part of text, at most limit bytes, that does not end inside a UTF-8
// sequence; text holds more than limit bytes.
size_t CutAt(const char* text, size_t limit) {
  size_t n = limit;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return n;
}

// Characters a buffer of capacity bytes holds besides its terminating zero.
size_t LimitOf(int32_t capacity) {
  return static_cast<size_t>(capacity > kMessageBytes ? kMessageBytes : capacity) - 1;
}

// Writes as much of a formatted text as fits and counts all of it.
struct Sink {
  char* buf;
  size_t room;
  size_t length = 0;
  void Put(char c) {
    if (length < room) buf[length] = c;
    ++length;
  }
  void Put(long v) {
    char digits[24];
    size_t n = 0;
    unsigned long magnitude = v < 0 ? 0ul - static_cast<unsigned long>(v) : static_cast<unsigned long>(v);
    do {
      digits[n++] = static_cast<char>('0' + magnitude % 10);
      magnitude /= 10;
    } while (magnitude != 0);
    if (v < 0) Put('-');
    while (n > 0) Put(digits[--n]);
  }
};

}  // namespace

void PutText(const UtilCallbacks* u, char* dst, int32_t capacity, const char* text) {
  if (capacity <= 0) return;
  const size_t limit = LimitOf(capacity);
  size_t length = 0;
  while (length <= limit && text[length] != '\0') ++length;
  if (length <= limit) {
    u->CopyText(dst, text);
    return;
  }
  char cut[kMessageBytes];
  const size_t n = CutAt(text, limit);
  std::memcpy(cut, text, n);
  cut[n] = '\0';
  u->CopyText(dst, cut);
}

void PutVersionText(const UtilCallbacks* u, char* dst, int32_t capacity, const char* format, long major,
                    long minor) {
  if (capacity <= 0) return;
  const size_t limit = LimitOf(capacity);
  // One byte past the limit is kept, to see whether the cut falls inside a character.
  char text[kMessageBytes + 1];
  Sink out{text, limit + 1};
  int versions = 0;
  for (const char* p = format; *p != '\0'; ++p) {
    if (p[0] != '%') {
      out.Put(*p);
    } else if (p[1] == '%') {
      out.Put('%');
      ++p;
    } else if (p[1] == 'l' && p[2] == 'd' && versions < 2) {
      out.Put(versions++ == 0 ? major : minor);
      p += 2;
    } else {
      versions = -1;
      break;
    }
  }
  if (versions != 2) {
    PutText(u, dst, capacity, format);
  } else if (out.length <= limit) {
    u->FormatText(dst, format, major, minor);
  } else {
    text[CutAt(text, limit)] = '\0';
    u->CopyText(dst, text);
  }
}
