// diff's behaviour layer compared: the two modules' sessions step by step,
// each step's calls, events, sounds, variables, lamp, icon and frame.
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "compare_common.h"
#include "support/numbers.h"

namespace panelhost::diff {

using json = nlohmann::json;

namespace {

std::string joined(const json& list, const char* none) {
  // A value that is not a list reads the same as an empty one. The items themselves must be
  // strings, or get throws.
  if (!list.is_array() || list.empty()) return none;
  std::string s;
  for (const json& item : list) s += (s.empty() ? "" : ", ") + item.get<std::string>();
  return s;
}

// How two observations of one step differ, one finding per aspect.
std::vector<Finding> step_differences(const json& a, const json& b, const std::string& where,
                                      const std::map<std::string, Frame>& frames_a,
                                      const std::map<std::string, Frame>& frames_b) {
  // Each step must hold "calls", "events", "sounds" and "vars", because a lookup in a const object
  // cannot supply a missing key. "reads", "frame" and "fault" may be absent.
  std::vector<Finding> out;
  const json& ca = a["calls"];
  const json& cb = b["calls"];
  if (ca != cb) {
    // Finds the first call that differs. If one list is the start of the other, i ends at the
    // shorter length: two calls against the same two and a third give "calls (2 | 3), from call
    // 3:" with "no more calls" on the first side.
    size_t i = 0;
    while (i < ca.size() && i < cb.size() && ca[i] == cb[i]) ++i;
    auto call = [](const json& calls, size_t i) {
      if (i >= calls.size()) return std::string("no more calls");
      std::string s = calls[i].get<std::string>();
      // Leading spaces are dropped for display only; the comparison above still counts them.
      return s.substr(s.find_first_not_of(' '));
    };
    out.push_back(finding("behaviour", where,
                          "calls (" + std::to_string(ca.size()) + " | " +
                              std::to_string(cb.size()) + "), from call " + std::to_string(i + 1) +
                              ":",
                          call(ca, i), call(cb, i)));
  }
  // A named empty list, so that the references below have something to bind to that lasts as long
  // as they do.
  const json none = json::array();
  const json& ra = a.contains("reads") ? a["reads"] : none;
  const json& rb = b.contains("reads") ? b["reads"] : none;
  if (ra != rb) {
    size_t i = 0;
    while (i < ra.size() && i < rb.size() && ra[i] == rb[i]) ++i;
    // "element_list_update read the lamp's element", "... #2 ..." for the
    // step's second call of it.
    auto label = [](const json& r) {
      int n = r.value("n", 1);
      return r.value("call", "") + (n > 1 ? " #" + std::to_string(n) : "") + " read " +
             r.value("of", "");
    };
    // Tells whether both sides made the same read at this place. It is false past the end of
    // either list, so the branch below can index both.
    auto same_record = [&](size_t k) {
      return k < ra.size() && k < rb.size() && ra[k].value("call", "") == rb[k].value("call", "") &&
             ra[k].value("n", 0) == rb[k].value("n", 0) &&
             ra[k].value("of", "") == rb[k].value("of", "");
    };
    // The same read with another result is shown as two values; otherwise the sequences themselves
    // part here, and each side shows its own next read.
    if (same_record(i)) {
      out.push_back(finding("behaviour", where, label(ra[i]) + ":", ra[i].value("read", ""),
                            rb[i].value("read", "")));
    } else {
      auto read = [&](const json& reads, size_t k) {
        return k < reads.size() ? label(reads[k]) + ": " + reads[k].value("read", "")
                                : std::string("no more reads");
      };
      out.push_back(finding("behaviour", where,
                            "reads (" + std::to_string(ra.size()) + " | " +
                                std::to_string(rb.size()) + "), from read " +
                                std::to_string(i + 1) + ":",
                            read(ra, i), read(rb, i)));
    }
  }
  // Lists are compared in order, so the same events in another order are a difference; sounds
  // likewise.
  if (a["events"] != b["events"])
    out.push_back(finding("behaviour", where, "events", joined(a["events"], "none"),
                          joined(b["events"], "none")));
  if (a["sounds"] != b["sounds"])
    out.push_back(finding("behaviour", where, "sounds", joined(a["sounds"], "none"),
                          joined(b["sounds"], "none")));
  if (a["vars"] != b["vars"]) {
    // Only the variables that differ.
    json va = a["vars"], vb = b["vars"];
    // The set joins the names from both sides, each once and sorted, so the order of the findings
    // does not depend on which side set a variable.
    std::set<std::string> ids;
    for (auto it = va.begin(); it != va.end(); ++it) ids.insert(it.key());
    for (auto it = vb.begin(); it != vb.end(); ++it) ids.insert(it.key());
    for (const std::string& id : ids) {
      // A variable that one side lacks is shown as "unset" and not passed over.
      std::string x = va.contains(id) ? va[id].get<std::string>() : "unset";
      std::string y = vb.contains(id) ? vb[id].get<std::string>() : "unset";
      if (x != y) out.push_back(finding("behaviour", where, "variable " + id, x, y));
    }
  }
  // "frame" names a picture. Equal names end the comparison without a look at the pixels, so one
  // name must mean the same picture on both sides.
  if (a.value("frame", "") != b.value("frame", "")) {
    auto fa = frames_a.find(a.value("frame", "")), fb = frames_b.find(b.value("frame", ""));
    bool drawn_a = !a.value("frame", "").empty(), drawn_b = !b.value("frame", "").empty();
    // Both sides drew, but the pixels of at least one are not at hand, so the names themselves are
    // shown as digests.
    if (drawn_a && drawn_b && (fa == frames_a.end() || fb == frames_b.end())) {
      // A side that keeps only its frames' digests.
      out.push_back(
          finding("behaviour", where, "frame, digest", a.value("frame", ""), b.value("frame", "")));
    } else if (fa != frames_a.end() && fb != frames_b.end()) {
      PixelDifference d = pixel_difference(fa->second, fb->second);
      out.push_back(
          finding("behaviour", where, "frame: " + describe_difference(fa->second, fb->second, d)));
    } else {
      // At least one side drew nothing in this step, so there are no two frames to compare.
      out.push_back(finding("behaviour", where, "frame", drawn_a ? "drawn" : "none drawn",
                            drawn_b ? "drawn" : "none drawn"));
    }
  }
  std::string xa = a.contains("fault") ? fault_text(a["fault"]) : "none";
  std::string xb = b.contains("fault") ? fault_text(b["fault"]) : "none";
  // Faults are compared by their text, and "none" stands for a step without one.
  if (xa != xb) out.push_back(finding("behaviour", where, "fault", xa, xb));
  return out;
}

}  // namespace

std::vector<Finding> compare_behaviour(const Observed& a, const Observed& b) {
  // Each session that differs gives up to three parts: the steps leading up to the first
  // difference, the details of that step, and a count of the later steps that differ. A session
  // without differences adds nothing.
  std::vector<Finding> out;
  auto sessions = [](const Observed& o, std::vector<std::string>& order,
                     std::map<std::string, Frame>& frames) {
    std::map<std::string, std::vector<const json*>> m;
    for (const json& l : o.lines) {
      std::string t = l.value("t", "");
      if (t == "picture") {
        // Frames are collected from the whole output before a step is compared, so a picture line
        // may come after the step that names it.
        frames[l.value("where", "")] = frame_of(l);
      } else if (t == "step") {
        std::string s = l.value("session", "");
        // Must come before the next line, which creates the entry; afterwards the session would no
        // longer look new.
        if (!m.count(s)) order.push_back(s);
        m[s].push_back(&l);
      }
    }
    return m;
  };
  std::vector<std::string> order_a, order_b;
  std::map<std::string, Frame> frames_a, frames_b;
  auto sa = sessions(a, order_a, frames_a), sb = sessions(b, order_b, frames_b);
  // Sessions follow A's order, and those only B has come after them.
  for (const std::string& s : order_b) {
    if (!sa.count(s)) order_a.push_back(s);
  }
  constexpr size_t CONTEXT = 3;
  for (const std::string& name : order_a) {
    // Indexing adds an empty list for a session this side never ran, so all its steps then count
    // as missing here.
    const std::vector<const json*>& xa = sa[name];
    const std::vector<const json*>& xb = sb[name];
    size_t steps = std::max(xa.size(), xb.size());
    // first equal to steps means that no difference has been found yet, as a real index is
    // smaller.
    size_t first = steps, differing = 0;
    std::vector<Finding> details;
    for (size_t i = 0; i < steps; ++i) {
      const json* la = i < xa.size() ? xa[i] : nullptr;
      const json* lb = i < xb.size() ? xb[i] : nullptr;
      std::vector<Finding> here;
      // Steps are numbered from 1 in the text. i is below the longer length, so at least one of la
      // and lb is set.
      std::string where =
          name + " step " + std::to_string(i + 1) + " (" + (la ? la : lb)->value("what", "") + ")";
      if (la && lb) {
        here = step_differences(*la, *lb, where, frames_a, frames_b);
      } else {
        // One side never got here: its process ended, or an earlier fault
        // ended its session.
        const Observed& short_side = la ? b : a;
        const std::vector<const json*>& short_steps = la ? xb : xa;
        // The nearest cause wins: a fault in the last step that ran, then the death of the
        // process, and plain "not run" when neither explains the gap.
        std::string why = !short_steps.empty() && short_steps.back()->contains("fault")
                              ? "not run, after the fault"
                          : !short_side.finished ? fault_text(short_side.death)
                                                 : "not run";
        here.push_back(finding("behaviour", where, "the step", la ? "ran" : why, lb ? "ran" : why));
      }
      if (here.empty()) continue;
      // All differing steps are counted, but only the first one's details are kept.
      ++differing;
      if (first == steps) {
        first = i;
        details = std::move(here);
      }
    }
    if (first == steps) continue;
    // The few steps before it, the same on both sides, on a line of their own.
    const std::vector<const json*>& ref = first < xa.size() ? xa : xb;
    std::vector<std::string> before;
    // The test before the subtraction keeps the unsigned value from wrapping. With first = 5, k
    // runs from 2 to 4 and names steps 3, 4 and 5 before step 6; with first = 1 it starts at 0.
    for (size_t k = first > CONTEXT ? first - CONTEXT : 0; k < first && k < ref.size(); ++k)
      before.push_back(std::to_string(k + 1) + " " + ref[k]->value("what", ""));
    if (!before.empty()) {
      std::string text;
      for (const std::string& c : before) text += (text.empty() ? "" : "; ") + c;
      Finding context = finding("behaviour", name,
                                "the steps before step " + std::to_string(first + 1) + ": " + text);
      // The same steps stand in the text and, one by one, in context, which finding_json writes as
      // a list.
      context.context = before;
      out.push_back(context);
    }
    for (Finding& f : details) out.push_back(f);
    if (differing > 1) {
      // The first differing step is already shown, so it is taken off: 4 differing steps of 20,
      // the first at index 5, give "3 more of its 20 steps differ after step 6".
      Finding rest =
          finding("behaviour", name,
                  std::to_string(differing - 1) + " more of its " + std::to_string(steps) +
                      " steps differ after step " + std::to_string(first + 1));
      rest.more = differing - 1;
      out.push_back(rest);
    }
  }
  return out;
}

}  // namespace panelhost::diff
