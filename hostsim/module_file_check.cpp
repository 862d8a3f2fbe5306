#include "hostsim/module_file_check.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <vector>

#include "hostsim/utf8_path.h"

namespace hostsim {
namespace {

constexpr uint64_t kNoEnd = std::numeric_limits<uint64_t>::max();

uint64_t U16(const unsigned char* p) { return uint64_t(p[0]) | uint64_t(p[1]) << 8; }
uint64_t U32(const unsigned char* p) { return U16(p) | U16(p + 2) << 16; }
uint64_t U64(const unsigned char* p) { return U32(p) | U32(p + 4) << 32; }

std::string Hex(uint64_t v, int digits) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%0*llx", digits, static_cast<unsigned long long>(v));
  return text;
}

bool PowerOfTwo(uint64_t v) { return v != 0 && (v & (v - 1)) == 0; }

// count entries of `each` bytes, or kNoEnd when that is past any file.
uint64_t Entries(uint64_t count, uint64_t each) { return count > kNoEnd / each ? kNoEnd : count * each; }

// The file as far as a check has read it: every range its headers describe is noted, and
// the furthest end of them all is what the headers promise.
class FileRanges {
 public:
  FileRanges(uint64_t size, const ReadFileBytes& read) : size_(size), read_(read) {}

  // Notes [offset, offset + length) and reads it into *out when it lies within the file.
  bool Read(uint64_t offset, uint64_t length, std::vector<unsigned char>* out) {
    if (!Note(offset, length)) return false;
    out->resize(size_t(length));
    if (length != 0 && !read_(offset, out->data(), size_t(length))) {
      unreadable_ = true;
      return false;
    }
    return true;
  }

  // Notes the range; true when it lies within the file.
  bool Note(uint64_t offset, uint64_t length) {
    const uint64_t end = offset > kNoEnd - length ? kNoEnd : offset + length;
    promised_ = std::max(promised_, end);
    return end <= size_;
  }

  // The first fault of the structure itself, kept until the ranges are all noted: a file
  // cut short is told as such first, whatever its cut-off headers then seem to say.
  void Fault(std::string cause) {
    if (fault_.empty()) fault_ = std::move(cause);
  }

  std::string Problem() const {
    if (unreadable_) return "the file cannot be read";
    if (promised_ > size_) return CutShort();
    return fault_;
  }

  std::string CutShort() const {
    return "the file is cut short: its headers promise " +
           (promised_ == kNoEnd ? std::string("more bytes than any file holds") : std::to_string(promised_) + " bytes") +
           ", it holds " + std::to_string(size_);
  }

 private:
  uint64_t size_;
  const ReadFileBytes& read_;
  uint64_t promised_ = 0;
  bool unreadable_ = false;
  std::string fault_;
};

// Reads the first bytes of the file, up to `want`.
bool Head(uint64_t size, const ReadFileBytes& read, size_t want, std::vector<unsigned char>* head) {
  head->resize(size_t(std::min<uint64_t>(size, want)));
  return head->empty() || read(0, head->data(), head->size());
}

// The first bytes agree with `magic` as far as the file goes.
bool StartsAs(const std::vector<unsigned char>& head, const char* magic, size_t length) {
  return std::memcmp(head.data(), magic, std::min(head.size(), length)) == 0;
}

constexpr const char* kHostLoads = "the host loads x86-64 modules";

}  // namespace

std::string ElfFileProblem(uint64_t fileSize, const ReadFileBytes& read) {
  constexpr size_t kHeader = 64, kProgramHeader = 56, kSectionHeader = 64;
  if (fileSize == 0) return "the file is empty";
  std::vector<unsigned char> h;
  if (!Head(fileSize, read, kHeader, &h)) return "the file cannot be read";
  if (!StartsAs(h, "\x7f" "ELF", 4)) return "not a shared object (no ELF header)";
  FileRanges file(fileSize, read);
  if (!file.Note(0, kHeader)) return file.CutShort();
  if (h[4] != 2) return h[4] == 1 ? std::string("is a 32-bit shared object; ") + kHostLoads
                                  : "has an unknown ELF class " + std::to_string(h[4]);
  if (h[5] != 1) return std::string("is not little-endian; ") + kHostLoads;
  if (const uint64_t machine = U16(&h[18]); machine != 62)
    return "is built for another processor (ELF machine " + std::to_string(machine) + "); " + kHostLoads;
  if (const uint64_t type = U16(&h[16]); type != 3)
    return type == 2 ? std::string("is a program, not a shared object")
                     : "is not a shared object (ELF type " + std::to_string(type) + ")";
  const uint64_t phoff = U64(&h[32]), shoff = U64(&h[40]);
  const uint64_t phentsize = U16(&h[54]), phnum = U16(&h[56]), shentsize = U16(&h[58]);
  uint64_t shnum = U16(&h[60]);
  if (phnum == 0) return "has no program headers";
  if (phentsize != kProgramHeader)
    return "has program headers of " + std::to_string(phentsize) + " bytes, not " + std::to_string(kProgramHeader);
  if (shoff != 0) {
    if (shentsize != kSectionHeader)
      return "has section headers of " + std::to_string(shentsize) + " bytes, not " + std::to_string(kSectionHeader);
    // More sections than the header's field holds: the count is the first section's size.
    std::vector<unsigned char> first;
    if (shnum == 0 && file.Read(shoff, kSectionHeader, &first)) shnum = U64(&first[32]);
    file.Note(shoff, Entries(std::max<uint64_t>(shnum, 1), kSectionHeader));
  }
  std::vector<unsigned char> ph;
  if (file.Read(phoff, phnum * kProgramHeader, &ph)) {
    for (uint64_t i = 0; i < phnum; ++i) {
      const unsigned char* p = &ph[size_t(i * kProgramHeader)];
      const uint64_t type = U32(p), offset = U64(p + 8), vaddr = U64(p + 16), filesz = U64(p + 32),
                     memsz = U64(p + 40), align = U64(p + 48);
      if (type != 1 && type != 2) continue;  // PT_LOAD, PT_DYNAMIC
      const std::string segment = "segment " + std::to_string(i);
      file.Note(offset, filesz);
      if (filesz > memsz)
        file.Fault(segment + " holds " + std::to_string(filesz) + " bytes in the file but only " +
                   std::to_string(memsz) + " in memory");
      if (type == 1 && align > 1) {
        if (!PowerOfTwo(align))
          file.Fault(segment + " has an alignment of " + std::to_string(align) + ", not a power of two");
        else if ((vaddr - offset) % align != 0)
          file.Fault(segment + "'s file offset and address do not agree in its alignment of " + std::to_string(align));
      }
    }
  }
  return file.Problem();
}

std::string PeFileProblem(uint64_t fileSize, const ReadFileBytes& read) {
  constexpr uint64_t kDosHeader = 64, kSignatureAndCoff = 24, kPe32PlusFixed = 112, kSection = 40, kSymbol = 18;
  if (fileSize == 0) return "the file is empty";
  std::vector<unsigned char> h;
  if (!Head(fileSize, read, kDosHeader, &h)) return "the file cannot be read";
  if (!StartsAs(h, "MZ", 2)) return "not a Windows DLL (no MZ header)";
  FileRanges file(fileSize, read);
  if (!file.Note(0, kDosHeader)) return file.CutShort();
  const uint64_t lfanew = U32(&h[0x3c]);
  std::vector<unsigned char> coff;
  if (!file.Read(lfanew, kSignatureAndCoff, &coff)) return file.Problem();
  if (std::memcmp(coff.data(), "PE\0\0", 4) != 0) return "not a Windows DLL (no PE header)";
  if (const uint64_t machine = U16(&coff[4]); machine != 0x8664)
    return "is built for another processor (machine " + Hex(machine, 4) + "); " + kHostLoads;
  const uint64_t sections = U16(&coff[6]), symbols = U32(&coff[12]), symbolCount = U32(&coff[16]),
                 optionalSize = U16(&coff[20]), characteristics = U16(&coff[22]);
  if ((characteristics & 0x2000) == 0) return "is a program, not a DLL";
  std::vector<unsigned char> opt;
  if (!file.Read(lfanew + kSignatureAndCoff, optionalSize, &opt)) return file.Problem();
  const uint64_t magic = optionalSize >= 2 ? U16(&opt[0]) : 0;
  if (magic == 0x10b) return std::string("is a 32-bit DLL; ") + kHostLoads;
  if (magic != 0x20b) return "has no PE32+ optional header (magic " + Hex(magic, 4) + ")";
  if (optionalSize < kPe32PlusFixed)
    return "has an optional header of " + std::to_string(optionalSize) + " bytes, too short for PE32+";
  const uint64_t sectionAlignment = U32(&opt[32]), fileAlignment = U32(&opt[36]), headers = U32(&opt[60]),
                 directories = U32(&opt[108]);
  if (!PowerOfTwo(fileAlignment) || !PowerOfTwo(sectionAlignment) || fileAlignment > sectionAlignment)
    file.Fault("has a file alignment of " + std::to_string(fileAlignment) + " and a section alignment of " +
               std::to_string(sectionAlignment));
  file.Note(0, headers);
  // The certificates' directory alone gives a file offset, not an address.
  if (directories > 4 && optionalSize >= kPe32PlusFixed + 5 * 8) {
    const unsigned char* d = &opt[size_t(kPe32PlusFixed + 4 * 8)];
    if (U32(d + 4) != 0) file.Note(U32(d), U32(d + 4));
  }
  if (symbols != 0) {
    const uint64_t strings = symbols + symbolCount * kSymbol;
    std::vector<unsigned char> length;
    if (file.Read(strings, 4, &length) && U32(length.data()) > 4) file.Note(strings, U32(length.data()));
  }
  std::vector<unsigned char> table;
  if (file.Read(lfanew + kSignatureAndCoff + optionalSize, sections * kSection, &table)) {
    for (uint64_t i = 0; i < sections; ++i) {
      const unsigned char* s = &table[size_t(i * kSection)];
      if (const uint64_t rawSize = U32(s + 16); rawSize != 0) file.Note(U32(s + 20), rawSize);
    }
  }
  return file.Problem();
}

namespace {

ReadFileBytes SpanReader(std::span<const unsigned char> file) {
  return [file](uint64_t offset, void* out, size_t length) {
    std::memcpy(out, file.data() + offset, length);
    return true;
  };
}

}  // namespace

std::string ElfFileProblem(std::span<const unsigned char> file) { return ElfFileProblem(file.size(), SpanReader(file)); }

std::string PeFileProblem(std::span<const unsigned char> file) { return PeFileProblem(file.size(), SpanReader(file)); }

std::string ModuleFileProblem(const std::string& path) {
  namespace fs = std::filesystem;
  const fs::path file = PathFromUtf8(path);
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return {};
  const uint64_t size = fs::file_size(file, ec);
  std::ifstream in(file, std::ios::binary);
  if (ec || !in) return {};
  const ReadFileBytes read = [&in](uint64_t offset, void* out, size_t length) {
    in.clear();
    return bool(in.seekg(std::streamoff(offset)).read(static_cast<char*>(out), std::streamsize(length)));
  };
#if defined(_WIN32)
  return PeFileProblem(size, read);
#else
  return ElfFileProblem(size, read);
#endif
}

}  // namespace hostsim
