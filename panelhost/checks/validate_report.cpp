/*
 * Turns a list of check results into text: a line per check, a closing line of counts, a JUnit XML
 * document and a JSON one. Both documents take their totals from Counts and keep the order of the
 * results. Names, descriptions and details pass through xml_text on their way into the XML, while
 * the JSON is left to json_text. Nothing is written out here; the caller gets strings.
 */
#include "validate_report.h"

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "support/json_text.h"

namespace panelhost {
namespace {

// Text for XML: the five characters with a meaning escaped, other control
// characters (which XML 1.0 cannot carry at all) and bytes that are no UTF-8
// replaced.
std::string xml_text(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The lead byte's top bits give the length of the sequence: 0xC3 >> 5 is 6, so two bytes; 0xE2
    // >> 4 is 14, so three. A byte that cannot lead, such as 0x80, gives 0 and counts as invalid.
    size_t length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    // A sequence cut off by the end of the text is invalid, which also keeps the loop below from
    // reading past it.
    bool valid = length && i + length <= s.size();
    for (size_t k = 1; valid && k < length; ++k)
      valid = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
    if (!valid) {
      out += "\xEF\xBF\xBD";  // U+FFFD
      // Only one byte is skipped, so a good character after a broken lead byte survives: 0xC3
      // followed by "A" gives U+FFFD and then "A".
      ++i;
      continue;
    }
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
          out += "\xEF\xBF\xBD";
        } else {
          out.append(s, i, length);
        }
    }
    i += length;
  }
  return out;
}

}  // namespace

Counts::Counts(const std::vector<Reported>& results) {
  for (const Reported& r : results) {
    // The conditional yields the counter itself, not a copy, so ++ raises the chosen member. Any
    // verdict but PASS and FAIL lands in not_run, so the three add up to the number of results.
    ++(r.verdict == Verdict::PASS ? passed : r.verdict == Verdict::FAIL ? failed : not_run);
  }
}

std::string counts_line(const Counts& counts) {
  return std::to_string(counts.passed) + " passed, " + std::to_string(counts.failed) + " failed" +
         (counts.not_run ? ", " + std::to_string(counts.not_run) + " not run" : "");
}

std::string padded(std::string name) {
  // The max keeps resize from cutting a longer name: "records.linkage" has 15 characters and gains
  // 6 spaces, while a name of 25 stays whole.
  name.resize(std::max<size_t>(name.size(), 21), ' ');
  return name;
}

std::string result_line(const Reported& r) {
  switch (r.verdict) {
    case Verdict::PASS:
      return "pass  " + padded(r.name) + " " + r.description +
             (r.detail.empty() ? "" : " (" + r.detail + ")");
    case Verdict::FAIL:
      return "FAIL  " + padded(r.name) + " " + r.detail;
    default:
      return "skip  " + padded(r.name) + " " + r.detail;
  }
}

std::string junit_xml(const std::string& module, const std::vector<Reported>& results,
                      double seconds) {
  Counts counts(results);
  char total[32];
  snprintf(total, sizeof total, "%.3f", seconds);
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  // Shared by both elements, as the report holds a single suite. Errors stay at 0 because a check
  // that throws is counted among the failures.
  std::string figures = " tests=\"" + std::to_string(results.size()) + "\" failures=\"" +
                        std::to_string(counts.failed) + "\" errors=\"0\" skipped=\"" +
                        std::to_string(counts.not_run) + "\" time=\"" + total + "\"";
  xml += "<testsuites name=\"panelhost validate\"" + figures + ">\n";
  xml += "  <testsuite name=\"" + xml_text("validate " + module) + "\"" + figures + ">\n";
  for (const Reported& r : results) {
    char time[32];
    snprintf(time, sizeof time, "%.3f", r.seconds);
    // The opening tag is left without its ">", since each verdict below ends it differently: a
    // pass without detail closes it at once with "/>".
    xml += "    <testcase classname=\"validate." + xml_text(r.group()) + "\" name=\"" +
           xml_text(r.name) + "\" time=\"" + time + "\"";
    switch (r.verdict) {
      case Verdict::PASS:
        xml += r.detail.empty()
                   ? "/>\n"
                   : "><system-out>" + xml_text(r.detail) + "</system-out></testcase>\n";
        break;
      case Verdict::FAIL:
        xml += "><failure message=\"" + xml_text(r.detail) + "\">" + xml_text(r.description) +
               ": " + xml_text(r.detail) + "</failure></testcase>\n";
        break;
      case Verdict::NOT_RUN:
        xml += "><skipped message=\"" + xml_text(r.detail) + "\"/></testcase>\n";
        break;
    }
  }
  xml += "  </testsuite>\n</testsuites>\n";
  return xml;
}

std::string report_json(const std::string& module, const std::vector<Reported>& results,
                        double seconds) {
  Counts counts(results);
  // The ordered kind keeps keys in the order they are added, where plain nlohmann::json would sort
  // them.
  nlohmann::ordered_json checks = nlohmann::ordered_json::array();
  for (const Reported& r : results) {
    checks.push_back({{"name", r.name},
                      {"group", r.group()},
                      {"outcome", r.verdict == Verdict::PASS   ? "pass"
                                  : r.verdict == Verdict::FAIL ? "fail"
                                                               : "not run"},
                      {"detail", r.detail},
                      {"seconds", r.seconds}});
  }
  nlohmann::ordered_json out = {{"module", module},        {"passed", counts.passed},
                                {"failed", counts.failed}, {"not_run", counts.not_run},
                                {"seconds", seconds},      {"checks", std::move(checks)}};
  return json_text(out, 2);
}

}  // namespace panelhost
