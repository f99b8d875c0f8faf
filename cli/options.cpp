// Parsing of the command line's arguments into settings, with the windows' ranges.
#include "cli/options.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace fic::cli {

// Turns raw arguments into text first and checked values afterwards. SplitArgs sorts them into
// file names and named options, knowing only which names take a value; the commands then fetch
// each option with OptionValue and pass its text to a parser that enforces the range. Options keep
// their order and repeats, and OptionValue settles which one counts. Whatever is wrong with the
// usage leaves as a UsageError whose message can be shown as it stands.
ParsedArgs SplitArgs(const std::vector<std::string>& args, const std::vector<std::string>& valueOptions,
                     const std::vector<std::string>& flagOptions) {
  ParsedArgs parsed;
  bool onlyPositionals = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // An empty argument and a lone "-" count as file names; after "--" so does everything, which
    // allows names that begin with a dash.
    if (onlyPositionals || a.size() < 2 || a[0] != '-' || a == "-") {
      parsed.Positionals.push_back(a);
      continue;
    }
    if (a == "--") {
      onlyPositionals = true;
      continue;
    }
    if (a == "--help" || a == "-h") {
      parsed.Help = true;
      continue;
    }
    if (a == "--quiet" || a == "-q") {
      parsed.Quiet = true;
      continue;
    }
    // One dash works like two: "-zoom=2" and "--zoom=2" both give name "zoom" and value "2". The
    // split is at the first '=', so a value may contain more of them.
    std::string name = a.rfind("--", 0) == 0 ? a.substr(2) : a.substr(1);
    std::optional<std::string> inlineValue;
    if (const auto eq = name.find('='); eq != std::string::npos) {
      inlineValue = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    if (std::find(flagOptions.begin(), flagOptions.end(), name) != flagOptions.end()) {
      if (inlineValue) throw UsageError{"--" + name + " takes no value"};
      parsed.Options.emplace_back(name, "");
      continue;
    }
    if (std::find(valueOptions.begin(), valueOptions.end(), name) == valueOptions.end()) {
      throw UsageError{"unknown option '" + a + "'"};
    }
    if (inlineValue) {
      parsed.Options.emplace_back(name, *inlineValue);
    } else if (i + 1 < args.size()) {
      // The next argument is taken whatever it looks like: "--epsilon -1" yields "-1", which the
      // range check then rejects.
      parsed.Options.emplace_back(name, args[++i]);
    } else {
      throw UsageError{"--" + name + " needs a value"};
    }
  }
  return parsed;
}

void ExpectPositionals(const ParsedArgs& parsed, std::size_t n, const char* command) {
  if (parsed.Positionals.size() != n) {
    throw UsageError{std::string(command) + " takes " + std::to_string(n) + " file names, not " +
                     std::to_string(parsed.Positionals.size())};
  }
}

// The loop runs to the end so that a later option overrides an earlier one: "--zoom 2 --zoom 3"
// gives "3".
std::optional<std::string> OptionValue(const ParsedArgs& parsed, const std::string& name) {
  std::optional<std::string> value;
  for (const auto& [n, v] : parsed.Options) {
    if (n == name) value = v;
  }
  return value;
}

int ParseInt(const std::string& name, const std::string& text, int lo, int hi) {
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first foreign character, so end must reach the end of the text: "12px"
  // fails, as do "", "+5" and a number too big for int.
  if (ec != std::errc() || end != text.data() + text.size() || value < lo || value > hi) {
    throw UsageError{"--" + name + " takes a whole number from " + std::to_string(lo) + " to " +
                     std::to_string(hi) + ", not '" + text + "'"};
  }
  return value;
}

double ParseTwoDecimals(const std::string& name, const std::string& text, double lo, double hi) {
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  char range[64];
  std::snprintf(range, sizeof range, "%.2f to %.2f", lo, hi);
  // from_chars also reads "inf" and "nan"; isfinite is needed because NaN passes both comparisons.
  // The range applies before rounding, so 100.004 is refused for a limit of 100.
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value) ||
      value < lo || value > hi) {
    throw UsageError{"--" + name + " takes a number from " + std::string(range) + ", not '" +
                     text + "'"};
  }
  // Through the decimal text, as the window's control keeps it.
  char rounded[400];
  // 2.678 becomes "2.68" and is read back as the double nearest to it. The buffer holds even the
  // largest double, which has 309 digits before the point.
  const auto put = std::to_chars(rounded, rounded + sizeof rounded, value, std::chars_format::fixed, 2);
  double result = 0;
  std::from_chars(rounded, put.ptr, result);
  return result;
}

}  // namespace fic::cli
