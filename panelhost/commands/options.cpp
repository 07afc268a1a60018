// What the commands share in reading their words: the host options the
// global ones give, options by name, the other words in order, the one
// module a command names and the gauge --gauge names, and the values
// several commands take.
#include <windows.h>

#include <algorithm>
#include <iostream>

#include "commands.h"
#include "core/drawn_size.h"
#include "script/trace_names.h"
#include "support/encoding.h"
#include "support/module_names.h"
#include "support/numbers.h"

namespace panelhost {

HostOptions CommandArgs::host_options() const {
  HostOptions options;
  options.gauge = gauge;
  // Without --trace, on_call keeps its default.
  options.timeout_ms = timeout_ms;
  // Each address named by what it points at, in the records of the host
  // the call is made for.
  if (trace) options.on_call = trace_printer(std::cout);
  return options;
}

// The empty option list makes any word that starts with a dash and is longer than one character an
// error, and the limit of 1 refuses a second name.
std::string CommandArgs::module(const char* command) const {
  std::vector<std::string> named = read_command_words(command, words, {}, 1);
  if (named.empty()) throw CommandError(std::string(command) + ": no module named");
  return named[0];
}

// A HostError becomes an empty list, which require_gauge lets pass, so a module that cannot be
// read is not reported by this pair of functions.
std::vector<std::string> module_gauge_names(const std::string& module) {
  try {
    return gauge_names_in_file(module);
  } catch (const HostError&) {
    return {};
  }
}

void require_gauge(const CommandArgs& args, const std::string& module,
                   const std::vector<std::string>& names) {
  if (args.gauge.empty() || names.empty()) return;
  if (std::find(names.begin(), names.end(), args.gauge) != names.end()) return;
  throw CommandError(module + ": " + no_gauge_named(args.gauge, names));
}

// Callbacks run as their words are met, so what earlier options have set stays set if a later word
// throws. Too many plain words is an error here; too few is left to the caller, which checks the
// returned list.
std::vector<std::string> read_command_words(const char* command,
                                            const std::vector<std::string>& words,
                                            const std::vector<CommandOption>& options,
                                            size_t most) {
  std::vector<std::string> named;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    const CommandOption* option = nullptr;
    for (const CommandOption& o : options) {
      if (w == o.name) option = &o;
    }
    if (option && option->takes_value) {
      // The next word is taken as the value whatever it looks like, before the dash test below can
      // see it. That is how "--at -5,10" works.
      if (i + 1 >= words.size())
        throw CommandError(std::string(command) + ": " + w + " needs " + option->missing);
      option->take(words[++i]);
    } else if (option) {
      option->take("");
    } else if (w.size() > 1 && w[0] == '-') {
      // A lone "-" is one character long, so it is not treated as an option and counts as a plain
      // word.
      throw CommandError(std::string(command) + ": unknown option " + w);
    } else if (named.size() < most) {
      // With most at 1, a second plain word throws; record passes SIZE_MAX to take any number of
      // scenarios.
      named.push_back(w);
    } else {
      throw CommandError(std::string(command) + ": unexpected argument " + w);
    }
  }
  return named;
}

Setting parse_set_option(const std::string& text, const char* command) {
  std::optional<Setting> set = parse_setting(text);
  if (!set)
    throw CommandError(std::string(command) + ": --set takes ID=VALUE, such as 0x350=1, not " +
                       text);
  return *set;
}

uint64_t parse_seed(const std::string& text, const char* command) {
  std::optional<uint64_t> seed = parse_u64(text);
  if (!seed)
    throw CommandError(std::string(command) +
                       ": --seed takes a whole number from 0 to 18446744073709551615 (or 0x0 to "
                       "0xffffffffffffffff), not " +
                       text);
  return *seed;
}

int parse_scale(const std::string& text, const char* command) {
  std::optional<int> scale = parse_int(text);
  if (!scale || *scale < DrawnSize::MIN_SCALE || *scale > DrawnSize::MAX_SCALE)
    throw CommandError(std::string(command) + ": --scale takes a whole number from " +
                       std::to_string(DrawnSize::MIN_SCALE) + " to " +
                       std::to_string(DrawnSize::MAX_SCALE) + ", not " + text);
  return *scale;
}

DrawnSize parse_size(const std::string& text, const char* command) {
  // "336x80" is split into "336" and "80". Text without an x leaves size empty and so gets the
  // same message as a size that parse_drawn_size refuses.
  size_t x = text.find_first_of("xX");
  std::optional<DrawnSize> size;
  if (x != std::string::npos) size = parse_drawn_size(text.substr(0, x), text.substr(x + 1));
  if (!size)
    throw CommandError(std::string(command) + ": --size takes WxH, " + drawn_size_range() +
                       " (such as 336x80), not " + text);
  return *size;
}

// The value is parsed before the conflict check, so a malformed one is reported first.
void DrawnSizeOption::take_scale(const std::string& text) {
  scale = parse_scale(text, command);
  given_scale = true;
  check();
}

void DrawnSizeOption::take_size(const std::string& text) {
  size = parse_size(text, command);
  given_size = true;
  check();
}

// Called after each of the two options, so the clash is found in whichever order they come. The
// same option given twice passes, and the later value stands.
void DrawnSizeOption::check() const {
  if (given_scale && given_size)
    throw CommandError(std::string(command) + ": give --scale or --size, not both");
}

// With neither option given, the size comes from scale's initial value.
DrawnSize DrawnSizeOption::drawn() const { return given_size ? size : DrawnSize::times(scale); }

// The returned callback holds a reference to quiet, so the caller's variable must live until the
// words have been read.
CommandOption quiet_option(bool& quiet) {
  return {"-q", false, [&quiet](const std::string&) { quiet = true; }};
}

std::string wrote_line(const std::string& path, const Frame& picture) {
  return "wrote " + path + " (" + std::to_string(picture.width) + "x" +
         std::to_string(picture.height) + ")";
}

void make_folder(const std::string& dir, const char* command) {
  // CreateDirectoryW also fails when the folder already exists, so a failure is followed by a look
  // at what is there. It makes only the last folder of the path; a missing parent ends in the
  // error below.
  if (CreateDirectoryW(wide(dir).c_str(), nullptr)) return;
  DWORD attributes = GetFileAttributesW(wide(dir).c_str());
  // INVALID_FILE_ATTRIBUTES has every bit set, the directory bit too, so it must be ruled out
  // before that bit is tested. A plain file of this name lacks the bit and is refused.
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return;
  throw CommandError(std::string(command) + ": " + dir + ": cannot make the folder");
}

}  // namespace panelhost
