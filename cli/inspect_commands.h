// fic info, fic partition, and the PSNR after every pass that fic decompress --original prints.
#pragma once

#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "cli/options.h"
#include "commands/decompress_command.h"
#include "commands/inspect.h"

namespace fic::cli {

int RunInfo(const std::vector<std::string>& args, const char* usage);
int RunPartition(const std::vector<std::string>& args, const char* usage);

// The quality of every pass against an original picture, gathered while the command decodes.
class PassPsnrReport {
 public:
  // Reads the original and checks it against the file's side before anything is decoded;
  // throws std::runtime_error for a picture that cannot be compared. With a zoom the original
  // is enlarged by repeating its pixels.
  PassPsnrReport(const std::string& originalPath, const DecompressSettings& settings);
  void Attach(DecompressOptions& options);
  // One line per pass: "pass P: PSNR X dB", with the channels of a colour picture.
  void Print(std::ostream& out) const;

 private:
  std::array<DIMatrix, 3> original_;
  PassQuality quality_;
  bool gray_;
};

// The report that --original asks for, attached to options, or nothing without the option.
std::unique_ptr<PassPsnrReport> WatchPasses(const ParsedArgs& parsed, const DecompressSettings& settings,
                                            DecompressOptions& options);

}  // namespace fic::cli
