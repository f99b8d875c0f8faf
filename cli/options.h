// Parsing of the command line's arguments into settings, with the windows' ranges.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace fic::cli {

// Thrown for bad usage (exit status 2).
struct UsageError {
  std::string Message;
};

// Arguments split into positionals and "--name value" / "--flag" options.
struct ParsedArgs {
  std::vector<std::string> Positionals;
  std::vector<std::pair<std::string, std::string>> Options;  // name without "--", value
  bool Help = false;
  bool Quiet = false;
};

// valueOptions: the options that take a value; flagOptions: those that do not.
ParsedArgs SplitArgs(const std::vector<std::string>& args, const std::vector<std::string>& valueOptions,
                     const std::vector<std::string>& flagOptions);

// Throws UsageError unless exactly n positionals (file names) were given to command.
void ExpectPositionals(const ParsedArgs& parsed, std::size_t n, const char* command);

// The last value given for name, or nothing.
std::optional<std::string> OptionValue(const ParsedArgs& parsed, const std::string& name);

// A whole number within [lo, hi]; name is used in the message.
int ParseInt(const std::string& name, const std::string& text, int lo, int hi);

// A decimal within [lo, hi], rounded to two decimals as the window's control rounds it.
double ParseTwoDecimals(const std::string& name, const std::string& text, double lo, double hi);

}  // namespace fic::cli
