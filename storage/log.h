// The compression log: a readable record of one compression run, one line per stored block.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "codec/model.h"

namespace fic {

// The regional settings the log writes with. Date and Time are read at the moment a line is
// written; the separators default to those used when the system gives none.
struct LogLocale {
  std::string DecimalSeparator = ".";
  std::string ThousandsSeparator = ",";
  std::function<std::string()> Date;
  std::function<std::string()> Time;
};

// Lines 1..11: the title, the parameters and the start time. Creates (or replaces) the log.
void WriteLogHeader(const CodecState& state, const LogLocale& locale);

// Appends the line of the record at list[index]. The log must exist.
void WriteLogLine(const std::string& logPath, const DKMatrix& list, int index, std::int32_t percent,
                  float error, std::uint8_t channel);

// Appends the finish time between lines of two blanks. The log must exist.
void WriteLogFooter(const std::string& logPath, const LogLocale& locale);

// A 32-bit float as sixteen characters: sign or blank, ten significant digits in scientific
// notation, or "Nan", "+Inf", "-Inf" right-aligned.
std::string FormatLogFloat(float value);

// Fixed point with two decimals, the integer part grouped by threes.
std::string FormatTwoDecimals(double value, const LogLocale& locale);

// The transformation line without its line end.
std::string LogLineText(const KRecord& record, std::int32_t percent, float error,
                        std::uint8_t channel);

}  // namespace fic
