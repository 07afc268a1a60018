#include "panel_session.h"

#include <algorithm>
#include <sstream>

#include "feed_messages.h"
#include "install/files.h"
#include "install/move.h"
#include "install/placement.h"
#include "live_json.h"
#include "support/host_error.h"
#include "support/json_text.h"
#include "support/module_names.h"
#include "support/numbers.h"
#include "support/png.h"
#include "support/whole_file.h"

namespace panelhost::viewer {

using nlohmann::json;

namespace {

// A session's latest picture, from what its live feed is sent: width and
// height (16 bits each), three counts (32 bits each), then RGBA rows.
std::optional<Frame> latest_picture(const LiveState& live) {
  FeedMark mark;
  std::shared_ptr<const std::string> bytes = FeedMessages(live).picture(mark);
  if (!bytes || bytes->size() < 16) return std::nullopt;
  const auto* b = reinterpret_cast<const unsigned char*>(bytes->data());
  const int width = b[0] | b[1] << 8, height = b[2] | b[3] << 8;
  if (bytes->size() != 16 + size_t(width) * size_t(height) * 4) return std::nullopt;
  Frame f(width, height);
  for (size_t n = 0; n < f.pixels.size(); ++n) {
    const unsigned char* p = b + 16 + n * 4;
    f.pixels[n] = {p[0], p[1], p[2], p[3]};
  }
  return f;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(line);
  return out;
}

bool contains(const PixelBox& b, int x, int y) {
  return x >= b.x && y >= b.y && x < b.x + b.width && y < b.y + b.height;
}

// The panel session whose round this thread is running, if any.
thread_local const void* round_running = nullptr;

}  // namespace

PanelSession::PanelSession(PanelSessionOptions options) : options_(std::move(options)) {
  options_.source.command = "serve";
}

PanelSession::~PanelSession() {
  {
    std::lock_guard<std::mutex> lock(loop_mutex_);
    closing_ = true;
  }
  loop_wake_.notify_all();
  if (looper_.joinable()) looper_.join();
  if (!frames_) return;
  // The gauges' modules taken down on the window's thread (the sessions
  // hand it their take-down as they go), then the thread ended.
  std::shared_ptr<Layout> last;
  {
    std::lock_guard<std::mutex> lock(layout_mutex_);
    last.swap(layout_);
  }
  last.reset();
  frames_->stop(std::chrono::milliseconds(10000));
}

std::shared_ptr<PanelSession::Layout> PanelSession::layout() const {
  std::lock_guard<std::mutex> lock(layout_mutex_);
  return layout_;
}

// The window laid out from the file as it is: each line's box and the
// gauge drawn there, by the size its module says it draws at (nothing of
// the module runs here; its session draws it).
std::shared_ptr<PanelSession::Layout> PanelSession::lay_out(uint64_t version) const {
  auto out = std::make_shared<Layout>();
  out->version = version;
  std::optional<std::string> bytes = read_file(options_.source.panel_cfg);
  if (bytes) out->fingerprint = install::fingerprint(*bytes);
  std::ostringstream warnings;
  PanelDrawing drawing(
      options_.source,
      [](const std::string& module, const std::string& gauge) {
        for (const ModuleGauge& g : module_gauges(module))
          if (g.name == gauge && g.width > 0 && g.height > 0) return Frame(g.width, g.height);
        throw HostError(install::file_name(module) + " does not say the size of " + gauge);
      },
      nullptr, nullptr, warnings);
  panelcfg::PanelFile file = drawing.read();
  std::vector<const panelcfg::Window*> windows = drawing.chosen(file, options_.window);
  std::optional<DrawnWindow> window = drawing.draw_window(*windows.front());
  out->warnings = lines_of(warnings.str());
  if (!window) {
    const std::string said = out->warnings.empty() ? "" : ": " + out->warnings.back();
    throw CommandError("serve: [" + windows.front()->section + "] cannot be drawn" + said);
  }
  out->window = std::move(*window);
  for (const PlacedGauge& p : out->window.gauges) {
    auto g = std::make_shared<Gauge>();
    g->placed = p;
    out->gauges.push_back(std::move(g));
  }
  return out;
}

void PanelSession::start_gauges(Layout& layout) {
  for (const std::shared_ptr<Gauge>& g : layout.gauges) {
    if (!g->placed.live || g->session) continue;
    SessionOptions o;
    o.module_path = g->placed.module_path;
    o.gauge = g->placed.gauge;
    o.timeout_ms = options_.timeout_ms;
    o.frames_per_second = options_.frames_per_second;
    o.own_clock = false;  // the window's clock: round(), or loop()
    o.share = frames_;
    o.poll_ms = options_.poll_ms;
    o.drawn = g->placed.drawn.natural() ? DrawnSize{} : g->placed.drawn;
    o.on_call = options_.on_call;
    g->session = std::make_shared<Session>(o);
    // What it changes wakes the pages' feeds; the session goes before
    // feed_ does.
    g->session->live().listen([this](bool urgent) { changed(urgent); });
    g->session->start();
    // The window's lighting and failures, as the page set them.
    std::lock_guard<std::mutex> lock(shared_mutex_);
    if (night_) g->session->set_night(true);
    for (const auto& [key, active] : failures_)
      if (active) g->session->set_failure(key, true);
  }
}

void PanelSession::start() {
  std::shared_ptr<Layout> first = lay_out(1);
  if (options_.timeout_ms) {
    const auto period =
        std::chrono::microseconds(1000000 / std::max(1, options_.frames_per_second));
    frames_ = std::make_shared<SharedThread>(
        std::vector<ModuleThread::Repeat>{{period, [this] { round(); }}});
  }
  start_gauges(*first);
  {
    std::lock_guard<std::mutex> lock(layout_mutex_);
    layout_ = first;
  }
  looper_ = std::thread([this] { loop(); });
}

void PanelSession::stop_waiting() {
  stopping_ = true;
  if (std::shared_ptr<Layout> l = layout())
    for (const auto& g : l->gauges)
      if (g->session) g->session->stop_waiting();
}

// On the window's thread, each period: a frame of every gauge, each poll
// with a look at its module file, then what a gauge changed told to the
// others that read them.
void PanelSession::round() {
  std::shared_ptr<Layout> l = layout();
  if (!l || stopping_) return;
  const auto now = std::chrono::steady_clock::now();
  const bool look = now >= next_look_;
  if (look) next_look_ = now + std::chrono::milliseconds(options_.poll_ms);
  round_running = this;
  for (const auto& g : l->gauges)
    if (g->session) g->session->tick(look);
  share(false);
  round_running = nullptr;
  if (round_changed_) feed_.tell(round_urgent_);
  round_changed_ = round_urgent_ = false;
}

void PanelSession::changed(bool urgent) {
  if (round_running != this) {
    feed_.tell(urgent);
    return;
  }
  round_changed_ = true;
  round_urgent_ = round_urgent_ || urgent;
}

void PanelSession::shared_changed() {
  if (frames_) {
    frames_->current()->post([this] { share(false); });
  } else {
    share(true);
  }
}

// Each poll, panel.cfg looked at, and laid out again when it has changed;
// a window's thread stuck in a gauge's call replaced, so that the others
// go on, and the stuck gauge's module file looked at. Without the window's
// thread, the frame clock: each period a frame of every gauge, and what a
// gauge changed told to the others that read them.
void PanelSession::loop() {
  FileWatch watch(options_.source.panel_cfg);
  watch.take();
  const auto period =
      frames_ ? std::chrono::microseconds(std::chrono::milliseconds(std::max(10, options_.poll_ms)))
              : std::chrono::microseconds(1000000 / std::max(1, options_.frames_per_second));
  auto next_look = std::chrono::steady_clock::now();
  std::unique_lock<std::mutex> lock(loop_mutex_);
  auto next_frame = std::chrono::steady_clock::now();
  while (!closing_) {
    lock.unlock();
    if (!frames_) {
      if (std::shared_ptr<Layout> l = layout(); l && !stopping_)
        for (const auto& g : l->gauges)
          if (g->session) g->session->tick();
      share(true);
    }
    if (std::chrono::steady_clock::now() >= next_look) {
      next_look = std::chrono::steady_clock::now() + std::chrono::milliseconds(options_.poll_ms);
      if (frames_ && !stopping_) {
        frames_->current();
        if (std::shared_ptr<Layout> l = layout())
          for (const auto& g : l->gauges)
            if (g->session) g->session->look_while_stuck();
      }
      if (watch.look()) reload(false);
    }
    lock.lock();
    // The next frame a period after the last was due, however long this one
    // took; a clock that fell behind starts afresh.
    next_frame += period;
    if (next_frame < std::chrono::steady_clock::now())
      next_frame = std::chrono::steady_clock::now();
    loop_wake_.wait_until(lock, next_frame, [this] { return closing_; });
  }
}

void PanelSession::share(bool wait) {
  std::shared_ptr<Layout> l = layout();
  if (!l || stopping_) return;
  std::unique_lock<std::mutex> lock(shared_mutex_, std::defer_lock);
  auto take = [&] {
    if (!wait) return lock.try_lock();
    lock.lock();
    return true;
  };
  if (!take()) return;
  std::vector<std::map<uint32_t, double>> now(l->gauges.size());
  std::vector<bool> drawing(l->gauges.size());
  for (size_t n = 0; n < l->gauges.size(); ++n) {
    Gauge& g = *l->gauges[n];
    if (!g.session) continue;
    const Status s = g.session->status();
    now[n] = s.panel.vars;
    // Told only while its frames go on: a gauge stuck in a call would hold
    // the window's clock until the watchdog gives up on it.
    drawing[n] = s.frame_count > g.frames && s.fault.empty();
    g.frames = s.frame_count;
    for (const auto& [id, value] : now[n]) {
      auto told = g.told.find(id);
      if (told != g.told.end() && told->second != value) shared_[id] = value;  // its own change
    }
  }
  std::vector<std::vector<std::pair<uint32_t, double>>> tell(l->gauges.size());
  for (size_t n = 0; n < l->gauges.size(); ++n) {
    if (!drawing[n]) continue;
    for (auto& [id, value] : now[n]) {
      auto shared = shared_.find(id);
      if (shared != shared_.end() && shared->second != value) {
        tell[n].push_back({id, shared->second});
        value = shared->second;
      }
    }
  }
  // Told outside the lock: a call into a gauge may hang, and the thread
  // making it with it.
  lock.unlock();
  std::vector<bool> took(l->gauges.size());
  for (size_t n = 0; n < l->gauges.size(); ++n)
    took[n] =
        drawing[n] && (tell[n].empty() || l->gauges[n]->session->set_vars(tell[n]).status == 200);
  // Else what they took is seen as theirs at the next turn, which is what
  // they were told.
  if (!take()) return;
  for (size_t n = 0; n < l->gauges.size(); ++n)
    if (took[n]) l->gauges[n]->told = now[n];
}

nlohmann::json PanelSession::state() const { return state(*layout()); }

nlohmann::json PanelSession::state(const Layout& layout) const {
  const Layout* l = &layout;
  json out;
  const DrawnWindow& w = l->window;
  out["panel_cfg"] = options_.source.panel_cfg;
  out["fingerprint"] = l->fingerprint;
  out["version"] = l->version;
  out["window"] = {{"section", w.window.section},
                   {"number", w.window.number},
                   {"width", w.background.width},
                   {"height", w.background.height}};
  out["warnings"] = l->warnings;
  json gauges = json::array();
  std::map<uint32_t, std::vector<std::string>> readers;
  std::map<uint32_t, double> values;
  uint64_t frames = 0;
  for (size_t n = 0; n < l->gauges.size(); ++n) {
    const Gauge& g = *l->gauges[n];
    const PlacedGauge& p = g.placed;
    json j = {{"index", n},
              {"line", p.line.line},
              {"key", p.line.key},
              {"label", p.label},
              {"x", p.box.x},
              {"y", p.box.y},
              {"width", p.box.width},
              {"height", p.box.height},
              {"natural_width", p.natural_width},
              {"natural_height", p.natural_height},
              {"gives_width", p.line.width.has_value()},
              {"gives_height", p.line.height.has_value()},
              {"live", p.live},
              {"why", p.why}};
    if (g.session) {
      Status s = g.session->status();
      j["running"] = s.panel.running;
      j["fault"] = s.error();
      j["frame_count"] = s.frame_count;
      j["pictures"] = s.pictures;
      j["load_count"] = s.load_count;
      j["vars"] = vars_json(s.panel.vars);
      json regions = json::array();
      for (const Region& r : g.session->regions()) {
        regions.push_back({{"index", r.index},
                           {"x", p.box.x + r.drawn.x},
                           {"y", p.box.y + r.drawn.y},
                           {"width", r.drawn.width},
                           {"height", r.drawn.height},
                           {"does", r.does}});
      }
      j["regions"] = regions;
      frames = std::max(frames, s.frame_count);
      for (const auto& [id, value] : s.panel.vars) {
        readers[id].push_back(p.line.key + " " + p.label);
        values[id] = value;
      }
    } else {
      j["running"] = false;
      j["fault"] = p.failed ? p.why : "";
    }
    gauges.push_back(j);
  }
  out["gauges"] = gauges;
  out["frame_count"] = frames;
  json vars = json::array();
  for (const auto& [id, names] : readers)
    vars.push_back({{"id", hex(id)}, {"value", values[id]}, {"readers", names}});
  out["vars"] = vars;
  return out;
}

std::vector<uint8_t> PanelSession::picture_png() const {
  std::shared_ptr<Layout> l = layout();
  std::vector<std::optional<Frame>> pictures(l->gauges.size());
  std::vector<bool> failing(l->gauges.size());
  for (size_t n = 0; n < l->gauges.size(); ++n) {
    const Gauge& g = *l->gauges[n];
    if (!g.session) continue;
    pictures[n] = latest_picture(g.session->live());
    failing[n] = !g.session->status().error().empty();
  }
  Frame sheet = PanelDrawing::compose(
      l->window, [&](size_t n) { return pictures[n] && !failing[n] ? &*pictures[n] : nullptr; },
      [&](size_t n) { return bool(failing[n]); });
  return encode_png(sheet);
}

std::vector<uint8_t> PanelSession::background_png() const {
  return encode_png(layout()->window.background);
}

std::vector<uint8_t> PanelSession::gauge_png(size_t gauge) const {
  std::shared_ptr<Layout> l = layout();
  if (gauge >= l->gauges.size() || !l->gauges[gauge]->session) return {};
  return l->gauges[gauge]->session->frame_png(1);
}

// One page's feed of the window: the state when a gauge's state, regions
// or load changed, or the layout (the frame counts alone may wait); then
// the pictures that changed, one message each, the gauges in turn: the
// gauge's index and the layout's version (32 bits each, little endian),
// then its picture as one gauge's feed sends it (FeedMessages::picture).
class PanelFeed : public FeedSource {
 public:
  explicit PanelFeed(const PanelSession& panel) : panel_(panel) {}

  std::string hello(const json& extra) override {
    json m = extra;
    m["type"] = "hello";
    m["state"] = state();
    return json_text(m);
  }

  json update(bool calls_due, bool& held) override {
    held = false;
    std::shared_ptr<PanelSession::Layout> l = panel_.layout();
    bool urgent = l->version != layout_, counter = false;
    for (size_t n = 0; n < l->gauges.size() && !urgent; ++n) {
      const LiveState::Versions v = versions(*l, n);
      const LiveState::Versions& was = sent_[n];
      urgent = v.status != was.status || v.regions != was.regions || v.load_count != was.load_count;
      counter = counter || v.frame_count != was.frame_count;
    }
    if (!urgent && !counter) return nullptr;
    if (!urgent && !calls_due) {
      held = true;
      return nullptr;
    }
    return {{"type", "update"}, {"state", state()}};
  }

  std::shared_ptr<const std::string> picture() override {
    std::shared_ptr<PanelSession::Layout> l = panel_.layout();
    // A new layout's pictures follow its state.
    if (l->version != layout_) return nullptr;
    const size_t count = l->gauges.size();
    for (size_t k = 0; k < count; ++k) {
      const size_t n = (next_ + k) % count;
      const std::shared_ptr<Session>& session = l->gauges[n]->session;
      if (!session) continue;
      std::shared_ptr<const std::string> bytes = FeedMessages(session->live()).picture(marks_[n]);
      if (!bytes) continue;
      next_ = n + 1;
      auto out = std::make_shared<std::string>();
      for (uint64_t v : {uint64_t(n), l->version})
        for (int i = 0; i < 4; ++i) out->push_back(char((v >> (8 * i)) & 0xFF));
      *out += *bytes;
      return out;
    }
    return nullptr;
  }

 private:
  static LiveState::Versions versions(const PanelSession::Layout& l, size_t n) {
    const std::shared_ptr<Session>& s = l.gauges[n]->session;
    return s ? s->live().versions() : LiveState::Versions{};
  }

  // The state, and where it stood when it was read (read first: what
  // changes meanwhile is sent again).
  json state() {
    std::shared_ptr<PanelSession::Layout> l = panel_.layout();
    if (l->version != layout_) {
      layout_ = l->version;
      marks_.assign(l->gauges.size(), FeedMark{});
      next_ = 0;
    }
    sent_.resize(l->gauges.size());
    for (size_t n = 0; n < l->gauges.size(); ++n) sent_[n] = versions(*l, n);
    return panel_.state(*l);
  }

  const PanelSession& panel_;
  uint64_t layout_ = 0;                    // the layout's version sent
  std::vector<LiveState::Versions> sent_;  // each gauge's, when its state was sent
  std::vector<FeedMark> marks_;            // each gauge's picture sent
  size_t next_ = 0;                        // the gauge whose picture is looked at first
};

std::unique_ptr<FeedSource> PanelSession::feed_source() const {
  return std::make_unique<PanelFeed>(*this);
}

Reply PanelSession::click(int x, int y, PanelHost::MouseButton button) {
  std::shared_ptr<Layout> l = layout();
  // The gauge on top: the last line drawn there.
  for (size_t n = l->gauges.size(); n-- > 0;) {
    Gauge& g = *l->gauges[n];
    if (!contains(g.placed.box, x, y)) continue;
    if (!g.session) return error_reply(409, g.placed.where + " is not running: " + g.placed.why);
    Reply r = g.session->click(x - g.placed.box.x, y - g.placed.box.y, button);
    if (r.status == 200) {
      r.body["gauge"] = n;
      r.body["line"] = g.placed.line.line;
      shared_changed();
    }
    return r;
  }
  return error_reply(400, "no gauge of [" + l->window.window.section + "] is at (" +
                              std::to_string(x) + ", " + std::to_string(y) + ")");
}

Reply PanelSession::set_vars(const std::vector<std::pair<uint32_t, double>>& vars) {
  std::shared_ptr<Layout> l = layout();
  std::lock_guard<std::mutex> lock(shared_mutex_);
  for (const auto& [id, value] : vars) shared_[id] = value;
  json told = json::array();
  for (const auto& g : l->gauges) {
    if (!g->session) continue;
    // Every gauge that reads one of them.
    const std::map<uint32_t, double> has = g->session->status().panel.vars;
    std::vector<std::pair<uint32_t, double>> tell;
    for (const auto& [id, value] : vars)
      if (has.count(id)) tell.push_back({id, value});
    if (tell.empty()) continue;
    Reply r = g->session->set_vars(tell);
    if (r.status != 200) continue;
    for (const auto& [id, value] : tell) g->told[id] = value;
    told.push_back(g->placed.line.key);
  }
  json shared = json::object();
  return {200, {{"vars", vars_json(shared_)}, {"told", told}}};
}

Reply PanelSession::set_night(bool on) {
  std::shared_ptr<Layout> l = layout();
  std::lock_guard<std::mutex> lock(shared_mutex_);
  night_ = on;
  for (const auto& g : l->gauges)
    if (g->session) g->session->set_night(on);
  return {200, {{"night", on}}};
}

Reply PanelSession::set_failure(uint32_t key, bool active) {
  std::shared_ptr<Layout> l = layout();
  std::lock_guard<std::mutex> lock(shared_mutex_);
  failures_[key] = active;
  for (const auto& g : l->gauges)
    if (g->session) g->session->set_failure(key, active);
  return {200, {{"key", key}, {"active", active}}};
}

Reply PanelSession::restart(size_t gauge) {
  std::shared_ptr<Layout> l = layout();
  if (gauge >= l->gauges.size() || !l->gauges[gauge]->session)
    return error_reply(400, "/panel/restart: no running gauge " + std::to_string(gauge));
  return l->gauges[gauge]->session->restart();
}

Reply PanelSession::reload(bool always) {
  std::lock_guard<std::mutex> one(reload_mutex_);
  std::shared_ptr<Layout> old = layout();
  if (!always) {
    // The server's own save has been laid out already.
    std::optional<std::string> bytes = read_file(options_.source.panel_cfg);
    if (bytes && install::fingerprint(*bytes) == old->fingerprint)
      return {200, {{"version", old->version}, {"fingerprint", old->fingerprint}}};
  }
  std::shared_ptr<Layout> fresh;
  try {
    fresh = lay_out(old->version + 1);
  } catch (const HostError& e) {
    return error_reply(409, e.what());
  }
  // A gauge drawn as before keeps its session, and what it runs.
  std::vector<bool> taken(old->gauges.size());
  std::unique_lock<std::mutex> told(shared_mutex_);
  for (const auto& g : fresh->gauges) {
    if (!g->placed.live) continue;
    for (size_t n = 0; n < old->gauges.size(); ++n) {
      Gauge& o = *old->gauges[n];
      if (taken[n] || !o.session || o.placed.module_path != g->placed.module_path ||
          o.placed.gauge != g->placed.gauge || !(o.placed.drawn == g->placed.drawn))
        continue;
      taken[n] = true;
      g->session = o.session;
      g->told = o.told;
      break;
    }
  }
  told.unlock();
  start_gauges(*fresh);
  {
    std::lock_guard<std::mutex> lock(layout_mutex_);
    layout_ = fresh;
  }
  feed_.tell(true);
  return {200, {{"version", fresh->version}, {"fingerprint", fresh->fingerprint}}};
}

Reply PanelSession::move(const json& body) {
  std::shared_ptr<Layout> l = layout();
  install::MoveRequest request;
  request.panel_cfg = options_.source.panel_cfg;
  request.dry_run = body.value("dry_run", false);
  request.read_fingerprint = body.value("fingerprint", std::string());
  for (const json& m : body.at("moves")) {
    install::GaugeMove move;
    move.line = m.at("line").get<int>();
    // Only a gauge line of the window served.
    bool ours = false;
    for (const auto& g : l->gauges) ours = ours || g->placed.line.line == move.line;
    if (!ours)
      return error_reply(400, "/panel/move: line " + std::to_string(move.line) +
                                  " is not a gauge line of [" + l->window.window.section + "]");
    move.x = m.at("x").get<int>();
    move.y = m.at("y").get<int>();
    if (m.contains("width")) move.width = m.at("width").get<int>();
    if (m.contains("height")) move.height = m.at("height").get<int>();
    request.moves.push_back(move);
  }
  install::MoveOutcome outcome = install::move_gauges(request);
  json answer = {{"diff", outcome.diff},
                 {"written", outcome.written},
                 {"changed_since_read", outcome.changed_since_read},
                 {"message", outcome.message},
                 {"fingerprint", outcome.fingerprint},
                 {"backup", outcome.backup}};
  if (outcome.status != 0) {
    Reply r = error_reply(outcome.changed_since_read ? 409 : 400, outcome.message);
    for (const auto& [k, v] : answer.items())
      if (k != "message") r.body[k] = v;
    return r;
  }
  if (outcome.written) {
    // Read back: the window as the file now says it.
    Reply again = reload();
    answer["reloaded"] = again.status == 200;
    if (std::optional<std::string> now = read_file(request.panel_cfg)) {
      json lines = json::array();
      panelcfg::PanelFile file = panelcfg::read_panel_file(*now);
      for (const panelcfg::Window& w : file.windows)
        if (w.number == l->window.window.number)
          for (const panelcfg::GaugeLine& g : w.gauges)
            lines.push_back({{"line", g.line}, {"key", g.key}, {"value", g.value}});
      answer["lines"] = lines;
    }
  }
  return {200, answer};
}

}  // namespace panelhost::viewer
