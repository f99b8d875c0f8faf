// The compression log: a readable record of one compression run, one line per stored block.
#include "storage/log.h"

#include <cerrno>
#include <cmath>
#include <charconv>
#include <cstdio>
#include <stdexcept>

#include "storage/file_io.h"

namespace fic {
namespace {

// Builds each part of the log as text in memory, then hands it to WriteText, which opens the file,
// writes and closes it again. The file is thus the only state kept between calls. WriteLogHeader
// has to run first, since it creates or empties the log, while WriteLogLine and WriteLogFooter
// append and fail on a missing file. Numbers go through the two formatters, which ignore the
// process locale and take any separators from LogLocale.
constexpr const char* kEol = "\r\n";

// Opens, writes and closes in one call, so that the file on disk always holds every line
// written so far; the file is closed also when a write fails.
void WriteText(const std::string& path, const std::string& text, bool append) {
  // Unlike "ab", "r+b" refuses a missing file, so appending can't start a log that has no header.
  // It opens at the first byte, hence the seek to the end.
  std::FILE* file = std::fopen(path.c_str(), append ? "r+b" : "wb");
  if (file == nullptr) throw std::runtime_error(FileErrorText("open the log", path, errno));
  if (append && std::fseek(file, 0, SEEK_END) != 0) {
    const int err = errno;
    std::fclose(file);
    throw std::runtime_error(FileErrorText("write the log", path, err));
  }
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  // Saved now because fclose may overwrite errno; used only when the write fell short.
  const int writeErr = errno;
  // fwrite may only have filled the stream's buffer, so a full disk can first show up here.
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed) {
    throw std::runtime_error(FileErrorText("write the log", path, !written ? writeErr : errno));
  }
}

// Calling an empty std::function throws, and LogLocale leaves both of them empty by default; a
// missing one gives empty text.
std::string Now(const std::function<std::string()>& part) { return part ? part() : std::string(); }

std::string TimeLine(const char* label, const LogLocale& locale) {
  std::string line = label;
  line += Now(locale.Date);
  line += "  ";
  line += Now(locale.Time);
  line += "  ";
  return line + kEol;
}

}  // namespace

std::string FormatLogFloat(float value) {
  if (std::isnan(value)) return "             Nan";
  if (std::isinf(value)) return value > 0 ? "            +Inf" : "            -Inf";
  // to_chars, unlike printf, ignores the process locale: the point is always a full stop.
  char buf[32];
  // Negative zero gets a blank, like plain zero. The sign is set here and to_chars gets the
  // absolute value, so it isn't written twice.
  buf[0] = std::signbit(value) && value != 0.0f ? '-' : ' ';
  // A float's exponent has two digits at most, so the length is fixed: -0.5 gives
  // "-5.000000000E-01", sixteen characters.
  const auto put = std::to_chars(buf + 1, buf + sizeof buf, std::fabs(static_cast<double>(value)),
                                 std::chars_format::scientific, 9);
  std::string text(buf, put.ptr);
  for (char& c : text) {
    if (c == 'e') c = 'E';
  }
  return text;
}

std::string FormatTwoDecimals(double value, const LogLocale& locale) {
  // The largest double has 309 digits before the point, so sign, point and decimals fit as well.
  char buf[400];
  const auto put = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 2);
  std::string text(buf, put.ptr);
  const std::size_t point = text.find('.');
  std::string integer = text.substr(0, point);
  const std::string fraction = text.substr(point + 1);
  std::string sign;
  // The sign is taken off so that only digits are counted; otherwise -123 would be grouped as
  // "-,123".
  if (!integer.empty() && integer[0] == '-') {
    sign = "-";
    integer.erase(0, 1);
  }
  std::string grouped;
  for (std::size_t i = 0; i < integer.size(); ++i) {
    // A separator precedes a digit when the digits left are a multiple of three: in 12345 that is
    // at i = 2, giving "12,345". The i > 0 test keeps 123 from starting with one.
    if (i > 0 && (integer.size() - i) % 3 == 0) grouped += locale.ThousandsSeparator;
    grouped += integer[i];
  }
  return sign + grouped + locale.DecimalSeparator + fraction;
}

std::string LogLineText(const KRecord& r, std::int32_t percent, float error, std::uint8_t channel) {
  std::string line;
  switch (channel) {
    case kRed: line = "RED:    "; break;
    case kGreen: line = "GREEN:  "; break;
    case kBlue: line = "BLUE:   "; break;
    // Any other channel value leaves the prefix out, and the line starts with the percentage.
    default: break;
  }
  line += std::to_string(percent) + "%";
  line += "   RMS:" + FormatLogFloat(error);
  line += ";   Range Size:" + std::to_string(r.RangeSize);
  line += ";   X of Range:" + std::to_string(r.RangeX);
  line += ";   Y of Range:" + std::to_string(r.RangeY);
  line += ";   X of Domain:" + std::to_string(r.DomainX);
  line += ";   Y of Domain:" + std::to_string(r.DomainY);
  line += ";   Number of tranf.:" + std::to_string(r.Transform);
  line += ";   S:" + FormatLogFloat(r.S);
  line += ";   O:" + FormatLogFloat(r.O);
  return line + "  ";
}

void WriteLogHeader(const CodecState& state, const LogLocale& locale) {
  std::string text;
  // One operand has to be a std::string, as two character pointers can't be added.
  text += std::string("Fractal Image Compression") + kEol;
  text += std::string("=========================") + kEol;
  text += "input: " + state.CompressInput + kEol;
  text += "output: " + state.CompressOutput + kEol;
  text += "\xCE\xB5: " + FormatTwoDecimals(state.Epsilon, locale) + kEol;
  text += "Min.I: " + std::to_string(state.MinI) + kEol;
  text += "Max.I: " + std::to_string(state.MaxI) + kEol;
  text += "D" + std::to_string(state.DomainScheme) + "; l=" + std::to_string(state.Spacing) + kEol;
  text += std::string("  ") + kEol;
  text += TimeLine("Start: ", locale);
  text += std::string("  ") + kEol;
  WriteText(state.LogPath, text, false);
}

void WriteLogLine(const std::string& logPath, const DKMatrix& list, int index, std::int32_t percent,
                  float error, std::uint8_t channel) {
  // The record is looked up and formatted before WriteText opens the file, so an exception there
  // leaves the log untouched.
  WriteText(logPath, LogLineText(list.at(static_cast<std::size_t>(index)), percent, error, channel) + kEol,
            true);
}

void WriteLogFooter(const std::string& logPath, const LogLocale& locale) {
  WriteText(logPath, std::string("  ") + kEol + TimeLine("Finish: ", locale) + "  " + kEol, true);
}

}  // namespace fic
