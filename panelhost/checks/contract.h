// The gauge's side of the panel contract, checked call by call: each method
// makes one host call (a lifecycle routine or a click) and compares what
// crossed the boundary, and what the gauge changed, with what the gauge must
// do. validate's checks build on it: check.h's fixture holds one for each
// check that runs the module.
//
// It holds a gauge to one of two sets of rules. PANEL_RULES are the panel
// system's, what every gauge of every maker must keep, read from the
// gauge's own records: each routine hands its root to its one element
// service, install hands over and registers the mouse list (if the gauge
// has one) after the elements are built, sized by the root's image, kill
// withdraws it before the elements go, the variable services get the
// gauge's own records (never an icon's, which the host fills), a record
// the routines look up is bound first, and no image flag changes after the
// refresh that should see it. OUR_GAUGE holds in addition every fact of our
// own gauge (its variables, lamp rule, selector, sound and events); only
// our own tests use it.
//
// The checker learns the module's own records (its mouse list and its
// variable records) from the first call that hands them over, and from then
// on holds every later call to the same records.
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/panel_host.h"
#include "model/our_gauge.h"
#include "support/numbers.h"

namespace panelhost {

class Contract {
 public:
  // The host must have the module loaded; the checker finds the gauge's
  // lamp and selector elements through the static element chain.
  enum Rules { PANEL_RULES, OUR_GAUGE };
  explicit Contract(PanelHost& host, Rules rules = OUR_GAUGE);
  Rules rules() const { return rules_; }

  // Each returns "" when the gauge kept the contract, or one line saying
  // what it did wrong. A fault in the module (a crash, an illegal service
  // call, an unbalanced stack) comes out of the host as a HostError.
  std::string query();
  std::string install(uint32_t value);
  std::string initialize();
  std::string update();
  std::string generate(uint32_t phase);
  std::string draw();
  std::string kill();
  // A click at a background pixel, dispatched by the host through the
  // registered mouse list.
  std::string click(PIXPOINT point, PanelHost::MouseButton button);
  // A region's routine called straight, as the selector's: it must behave
  // as a click on the selector does and return 0.
  std::string mouse_routine(MOUSE_FUNCTION fn, PIXPOINT point, uint32_t flags);

  // The variable records the gauge has handed to initialize_var and
  // lookup_var so far; the host owns their value fields.
  const std::set<const MODULE_VAR*>& vars_seen() const { return vars_seen_; }
  // The mouse list, once the gauge has handed it over.
  const MOUSERECT* rects() const { return reinterpret_cast<const MOUSERECT*>(uintptr_t(rects_)); }

 private:
  struct Arg {
    uint32_t value = 0;         // the word expected, when `learn` is null
    uint32_t* learn = nullptr;  // a record of the module's, learned on first sight
    uint32_t size = 0;          // the learned record's size
  };
  // A wanted call's words, held in place: a check makes many of these a
  // step, and a call of the gauge's hands over at most three.
  class Args {
   public:
    Args() = default;
    Args(std::initializer_list<Arg> args) : size_(args.size()) {
      if (size_ > MAX) throw std::length_error("a wanted call has more than 4 words");
      std::copy(args.begin(), args.end(), items_);
    }
    size_t size() const { return size_; }
    const Arg& operator[](size_t i) const { return items_[i]; }
    const Arg* begin() const { return items_; }
    const Arg* end() const { return items_ + size_; }

   private:
    static constexpr size_t MAX = 4;
    Arg items_[MAX];
    size_t size_ = 0;
  };
  struct Want {
    Call call;
    Args args;
    uint32_t var_id = 0;
  };

  static Arg word(uint32_t v) { return {v, nullptr, 0}; }
  static Arg pointer(const void* p) { return word(uint32_t(uintptr_t(p))); }
  static Arg learned(uint32_t* slot, uint32_t size) { return {0, slot, size}; }

  // Marks where the trace and the events stand: the calls and events of
  // one host call are those after it.
  void begin();
  Log<BoundaryCall>::Range calls() const { return host_.trace().since(trace_mark_); }
  Log<PanelHost::SentEvent>::Range events() const { return host_.events().since(events_mark_); }
  // Compares the calls the module made into the host since begin() with
  // `want`; "" when they match.
  std::string compare(const char* routine, std::initializer_list<Want> want) {
    return compare(routine, want.begin(), want.size());
  }
  std::string compare(const char* routine, const std::vector<Want>& want) {
    return compare(routine, want.data(), want.size());
  }
  std::string compare(const char* routine, const Want* want, size_t count);
  std::string describe(const BoundaryCall& c) const;
  std::string describe(const Want& w) const;
  std::string selector_behaviour(const std::string& what, double selector);
  void note_vars();
  // The panel system's rules for what a routine called: exactly one element
  // service, `element_call` (none when it is null) with the root and
  // `second` (when `has_second`); mouse services only as `mouse` allows;
  // the variable services handed the gauge's own records, looked-up ones
  // bound first when `bound_lookups`.
  enum class Mouse { NONE, INSTALL, KILL };
  std::string panel_calls(const std::string& routine, const Call* element_call, bool has_second,
                          uint32_t second, Mouse mouse, bool bound_lookups);
  std::string panel_install(uint32_t value);
  std::string panel_kill();
  std::string panel_update();
  std::string panel_click(const std::string& what);
  std::string list(const std::vector<const BoundaryCall*>& calls) const;

  PanelHost& host_;
  Rules rules_ = OUR_GAUGE;
  std::set<const MODULE_VAR*> bound_;  // handed to initialize_var
  bool initialized_ = false;           // initialize has run
  std::set<uint32_t> icon_records_;    // each icon's own variable record
  Log<BoundaryCall>::Mark trace_mark_ = 0;
  Log<PanelHost::SentEvent>::Mark events_mark_ = 0;
  ELEMENT_HEADER* root_ = nullptr;
  ELEMENT_HEADER* lamp_ = nullptr;
  ELEMENT_ICON* icon_ = nullptr;
  uint32_t lamp_other_bits_ = 0;  // the lamp's image flags but the hidden bit, at load
  uint32_t rects_ = 0;
  uint32_t lamp_a_ = 0;
  uint32_t lamp_b_ = 0;
  uint32_t selector_ = 0;
  uint32_t sound_ = 0;
  std::set<const MODULE_VAR*> vars_seen_;
  std::vector<const BoundaryCall*> got_;  // compare's, kept from call to call
  // Where each element record of the static chain lies, and what to call it.
  struct Span {
    uint32_t start, size;
    std::string what;
  };
  std::vector<Span> element_records_;
};

// A value as checks report it, telling the special ones apart.
inline std::string describe_value(double v) { return number_text(v, NumberStyle::EXACT); }

}  // namespace panelhost
