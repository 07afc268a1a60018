// What the commands share in reading their words: options by name, the
// other words in order, and the values several commands take.
#include "commands.h"
#include "core/numbers.h"

namespace panelhost {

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
      if (i + 1 >= words.size())
        throw CommandError(std::string(command) + ": " + w + " needs " + option->missing);
      option->take(words[++i]);
    } else if (option) {
      option->take("");
    } else if (w.size() > 1 && w[0] == '-') {
      throw CommandError(std::string(command) + ": unknown option " + w);
    } else if (named.size() < most) {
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

int parse_scale(const std::string& text, const char* command) {
  std::optional<int> scale = parse_int(text);
  if (!scale || *scale < 1 || *scale > 16)
    throw CommandError(std::string(command) + ": --scale takes a whole number from 1 to 16, not " +
                       text);
  return *scale;
}

}  // namespace panelhost
