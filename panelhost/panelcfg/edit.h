// Changes to a panel.cfg made on its bytes: one line added at the end of a
// window's section, or taken out again, or a gauge line's numbers changed
// in place, every other byte as it was (line ends, byte-order mark, bytes
// that are not UTF-8, comments, blank lines).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "panel_file.h"

namespace panelhost::panelcfg {

// The next free gauge number of a window: one past the highest number its
// gauge lines use, counting those put out of use with "//"; 0 when none.
// Past MAX_GAUGE_NUMBER, the lowest number none of them uses; -1 when every
// number is taken.
int next_gauge_number(const Window& window);

// `bytes` without the lines numbered `numbers` (1-based, as Line numbers
// them), each with its line end (on a last line without one, the line end
// before it). Nothing when none of them is there.
std::optional<std::string> remove_lines(const std::string& bytes, const std::vector<int>& numbers);

// "gauge03" as designers write the key: two digits at least.
std::string gauge_key(int number);

// `bytes` with `text` added as a line after the window's last line that
// holds a key, ended as the file ends its lines. After a last line without
// a line end, the line end goes before the new line instead, so that
// remove_line gives back the same bytes.
std::string insert_line(const std::string& bytes, const PanelFile& file, const Window& window,
                        const std::string& text);

// `bytes` without the first line in the window section named `section`
// (compared without case) whose text is exactly `text`, and without its line
// end (or, on a last line without one, without the line end before it).
// Nothing when there is no such line.
std::optional<std::string> remove_line(const std::string& bytes, const std::string& section,
                                       const std::string& text);

// `bytes` with the text of line `number` (1-based, as Line numbers them)
// replaced by `text`: its line end, or its lack of one, and every other
// byte as they were. Nothing when there is no such line.
std::optional<std::string> replace_line(const std::string& bytes, int number,
                                        const std::string& text);

// Numbers of a gauge line to write, each in place of the line's; one not
// given is left as the line has it.
struct GaugeNumbers {
  std::optional<int> x, y, width, height;
};

// The text of a gauge line (gaugeNN=MODULE!GAUGE, X, Y[, W[, H]], without
// its line end) with the numbers given written in place of its own: the
// key, module!gauge, the blanks around each number, fields past H and the
// comment stay byte for byte. A width or height the line has not yet goes
// after its last number, set apart as its X and Y are. Nothing when the
// line has no X and Y, or when a height is given for a line that has no
// width and is given none.
std::optional<std::string> with_gauge_numbers(const std::string& text, const GaugeNumbers& numbers);

}  // namespace panelhost::panelcfg
