// Output names from a pattern of our own with a fixed set of fields, so that shadows can go
// beside their layers: -o '{dir}/{stem}_shadow.png', -o 'out/shot_{frame:04}.png'. The
// pattern is only ever read by this code: no field reaches a C format or a shell.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace shadowfx {

// An output with a brace in it is a pattern.
bool IsOutputPattern(const std::string& output);

// For a printf field in text (%d, %04d), what to write instead ("%04d is a printf field,
// which is not read here; use {frame:04}"); else empty.
std::string PrintfField(const std::string& text);

// {dir}     the input's folder ("." when it names none)
// {stem}    the input's file name without its extension ("stdin" for standard input)
// {frame}   its frame number; {frame:0N} padded with zeros to N digits (N from 1 to 18)
// {{ and }} a brace
class OutputPattern {
 public:
  // False with *cause set for a brace that opens no field, an unknown field, a padding
  // written another way ({frame:4}, {frame:0001}) or a printf field (%04d).
  bool Parse(const std::string& text, std::string* cause);
  // The name for one input; fields are copied in as text, nothing else is read.
  std::string Expand(const std::string& input, int64_t frame) const;
  bool UsesStem() const;

 private:
  struct Piece {
    enum Kind { Text, Dir, Stem, Frame } kind = Text;
    std::string text;
    int width = 0;  // Frame: zero-padded to this many digits
  };
  std::vector<Piece> pieces_;
};

// The outputs of a batch, each checked before any frame is rendered: a name at all, a PNG
// name, no two inputs writing one file, no output that is one of the inputs. False with
// *line set to one error line.
bool CheckOutputNames(const std::vector<std::string>& inputs, const std::vector<std::string>& outputs,
                      std::string* line);

// An input's name in messages, and the stem its output is named after.
std::string InputStem(const std::string& input);

// A name that ends in .png (in any case).
bool IsPngName(const std::string& path);

}  // namespace shadowfx
