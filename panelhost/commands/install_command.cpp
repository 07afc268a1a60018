// panelhost install and uninstall: the module into a simulator's folders
// and onto a window of an aircraft's panel, and out again.
#include <iostream>
#include <sstream>

#include "commands.h"
#include "install/files.h"
#include "install/install.h"
#include "support/numbers.h"

namespace panelhost {
namespace {

// "X,Y" as two whole numbers; `positive` for a size.
bool parse_pair(const std::string& text, bool positive, int& a, int& b) {
  // Splits at the first comma. The outputs are written only after both halves have parsed and
  // passed the range test, so a false return leaves the caller's a and b as they were.
  size_t comma = text.find(',');
  if (comma == std::string::npos) return false;
  std::optional<int> x = parse_int(text.substr(0, comma));
  std::optional<int> y = parse_int(text.substr(comma + 1));
  if (!x || !y) return false;
  if (positive ? (*x < 1 || *y < 1 || *x > 65535 || *y > 65535)
               : (*x < -65535 || *y < -65535 || *x > 65535 || *y > 65535))
    return false;
  a = *x;
  b = *y;
  return true;
}

// Paths come in the system's code page; what the command prints is UTF-8.
template <typename Run>
int in_utf8(Run run) {
  // Both streams are held until run returns, then converted and printed whole: all of out first,
  // then all of err. Nothing appears while the work goes on, and the order of lines between the
  // two streams is not kept. An exception from run passes through before anything collected is
  // printed.
  std::ostringstream out, err;
  int code = run(out, err);
  std::cout << install::as_utf8(out.str());
  std::cerr << install::as_utf8(err.str());
  return code;
}

// The thrown CommandError reaches main's run, which prints it and exits with EXIT_CANNOT_RUN. The
// option text goes into the message as given: "install: --window N is needed".
void need(bool given, const char* command, const char* option) {
  if (!given) throw CommandError(std::string(command) + ": " + option + " is needed");
}

}  // namespace

// --at's X,Y: each a whole number, -65535 to 65535, said which when not.
void parse_position(const std::string& text, int& x, int& y) {
  size_t comma = text.find(',');
  if (comma == std::string::npos)
    throw CommandError("install: --at takes X,Y in the window's pixels, not " + text);
  const char* names[] = {"X", "Y"};
  int* slots[] = {&x, &y};
  std::string parts[] = {text.substr(0, comma), text.substr(comma + 1)};
  // X is stored before Y is looked at, so a bad Y throws with x already changed.
  for (int i = 0; i < 2; ++i) {
    std::optional<int> v = parse_int(parts[i]);
    // Tells a number that parse_int gives nothing for from text that is no number. In
    // "5,99999999999" the second part is all digits, so the message says Y is out of range;
    // "5,12a" gets the general one about X,Y. The empty test must come first, since parts[i][0] is
    // read after it.
    bool digits =
        !parts[i].empty() &&
        parts[i].find_first_not_of("0123456789", parts[i][0] == '-' ? 1 : 0) == std::string::npos &&
        parts[i] != "-";
    if (!v && !digits)
      throw CommandError("install: --at takes X,Y in the window's pixels, not " + text);
    if (!v || *v < -65535 || *v > 65535)
      throw CommandError(std::string("install: --at's ") + names[i] +
                         " is out of range: " + parts[i] + " is not within -65535 to 65535");
    *slots[i] = *v;
  }
}

// Shared by install and uninstall, whose name starts the message. 0 is accepted as a count.
int keep_count(const std::string& command, const std::string& v) {
  std::optional<int> n = parse_int(v);
  if (!n || *n < 0 || *n > 1000)
    throw CommandError(
        command + ": --keep-backups takes how many dated backups to keep, 0 to 1000, not " + v);
  return *n;
}

int command_install(const CommandArgs& args) {
  install::InstallRequest r;
  // Where the command's table entry sets takes_gauge, main has already moved --gauge out of the
  // words, which is why the list below has no entry for it.
  r.gauge = args.gauge;
  // A flag is needed because 0,0 and negative positions are valid, so no value of x or y could
  // mean that --at was left out.
  bool at = false;
  std::vector<CommandOption> options = {
      {"--sim", true, [&](const std::string& v) { r.sim = v; }, "the simulator's folder"},
      {"--aircraft", true, [&](const std::string& v) { r.aircraft = v; }, "the aircraft's folder"},
      {"--window", true,
       [&](const std::string& v) {
         std::optional<int> n = parse_int(v);
         if (!n || *n < 0 || *n > 999)
           throw CommandError("install: --window takes a window's number, 0 to 999, not " + v);
         r.window = *n;
       },
       "a window's number"},
      {"--at", true,
       [&](const std::string& v) {
         parse_position(v, r.x, r.y);
         at = true;
       },
       "X,Y"},
      {"--size", true,
       [&](const std::string& v) {
         // WxH, as every command's --size; the comma is the position's.
         std::string pair = v;
         // The x becomes a comma so that parse_pair can split the text: "252x60" turns into
         // "252,60" and gives w 252 and h 60. "252,60" has no x and is refused before parse_pair
         // is called.
         size_t x = pair.find_first_of("xX");
         int w = 0, h = 0;
         if (x != std::string::npos && pair.find(',') == std::string::npos) pair[x] = ',';
         if (x == std::string::npos || !parse_pair(pair, true, w, h))
           throw CommandError("install: --size takes WxH, each 1 to 65535 (such as 252x60), not " +
                              v);
         r.width = w;
         r.height = h;
       },
       "WxH"},
      {"--sound", true, [&](const std::string& v) { r.sound = v; }, "a .wav file"},
      {"--dry-run", false, [&](const std::string&) { r.dry_run = true; }},
      {"--force", false, [&](const std::string&) { r.force = true; }},
      {"--keep-backups", true,
       [&](const std::string& v) { r.keep_backups = keep_count("install", v); }, "N"},
  };
  // The callbacks fill r and at through references while the words are read, so both must outlive
  // options. An option given twice keeps its last value.
  std::vector<std::string> named = read_command_words("install", args.words, options, 1);
  // Required values are checked only now because options may come in any order. The first one
  // missing is the one reported, and an empty value such as --sim "" counts as missing.
  need(!named.empty(), "install", "the module, FILE.gau,");
  r.module = named[0];
  need(!r.sim.empty(), "install", "--sim SIM_DIR");
  need(!r.aircraft.empty(), "install", "--aircraft AIRCRAFT_DIR");
  // --window accepts only 0 to 999, so a negative number here means it was not given.
  need(r.window >= 0, "install", "--window N");
  need(at, "install", "--at X,Y");
  return in_utf8(
      [&](std::ostream& out, std::ostream& err) { return install::run_install(r, out, err); });
}

// Takes no window, position or size: --at or --window here is refused by read_command_words as an
// unknown option.
int command_uninstall(const CommandArgs& args) {
  install::UninstallRequest r;
  std::vector<CommandOption> options = {
      {"--sim", true, [&](const std::string& v) { r.sim = v; }, "the simulator's folder"},
      {"--aircraft", true, [&](const std::string& v) { r.aircraft = v; }, "the aircraft's folder"},
      {"--force", false, [&](const std::string&) { r.force = true; }},
      {"--keep-backups", true,
       [&](const std::string& v) { r.keep_backups = keep_count("uninstall", v); }, "N"},
  };
  std::vector<std::string> named = read_command_words("uninstall", args.words, options, 1);
  need(!named.empty(), "uninstall", "the module, FILE.gau,");
  r.module = named[0];
  need(!r.sim.empty(), "uninstall", "--sim SIM_DIR");
  need(!r.aircraft.empty(), "uninstall", "--aircraft AIRCRAFT_DIR");
  return in_utf8(
      [&](std::ostream& out, std::ostream& err) { return install::run_uninstall(r, out, err); });
}

}  // namespace panelhost
