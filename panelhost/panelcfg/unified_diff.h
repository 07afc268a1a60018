// Two versions of a text file shown as a unified diff of one hunk: the lines
// from the first that differs to the last that differs, with up to three
// lines of context on either side. Exact for a change that is one run of
// lines, such as a line added or taken out. Where every change is of lines
// in place (the two have as many lines), each run of changed lines is shown
// with its own context, and runs closer than twice the context share a
// hunk, as diff shows them. Lines are shown without their
// line ends ("\r\n" or "\n"), each ended with "\n"; a last line without a
// line end is followed by "\ No newline at end of file". Empty when the two
// are the same.
#pragma once

#include <string>

namespace panelhost::panelcfg {

std::string unified_diff(const std::string& old_name, const std::string& new_name,
                         const std::string& old_bytes, const std::string& new_bytes);

}  // namespace panelhost::panelcfg
