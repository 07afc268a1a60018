#include "move.h"

#include <algorithm>
#include <map>
#include <new>

#include "files.h"
#include "manifest.h"
#include "panelcfg/edit.h"
#include "panelcfg/panel_file.h"
#include "panelcfg/unified_diff.h"
#include "support/host_error.h"

namespace panelhost::install {
namespace {

// The ranges install's --at and --size take.
constexpr int LARGEST_PLACE = 65535;

struct Refused {
  std::string why;
  bool changed_since_read = false;
};

void check_numbers(const std::string& path, const GaugeMove& m) {
  const std::string at = path + " line " + std::to_string(m.line) + ": ";
  if (m.x < -LARGEST_PLACE || m.x > LARGEST_PLACE || m.y < -LARGEST_PLACE || m.y > LARGEST_PLACE)
    throw Refused{at + "the place " + std::to_string(m.x) + "," + std::to_string(m.y) +
                  " is not within -65535 to 65535; nothing written"};
  const char* names[] = {"width", "height"};
  const std::optional<int>* sizes[] = {&m.width, &m.height};
  for (int i = 0; i < 2; ++i)
    if (*sizes[i] && (**sizes[i] < 1 || **sizes[i] > LARGEST_PLACE))
      throw Refused{at + "the " + names[i] + " " + std::to_string(**sizes[i]) +
                    " is not within 1 to 65535; nothing written"};
}

// An install or uninstall of this panel cut short leaves its record
// unfinished, and the next run finishes it or takes it back by whether the
// line it wrote is in the file as it wrote it: a line moved meanwhile would
// have it take back an install whose gauge is on the panel. A move waits
// until that run is finished.
void check_no_run_cut_short(const std::string& cfg) {
  const std::string dir = cfg.substr(0, cfg.size() - file_name(cfg).size());
  const std::string ext = ".panelhost-install";
  for (const std::string& n : list_files(dir.empty() ? "." : dir)) {
    if (n.size() <= ext.size() || !same_file_name(n.substr(n.size() - ext.size()), ext)) continue;
    std::optional<std::string> text = read_file(dir + n);
    std::optional<Manifest> m = text ? read_manifest_text(*text) : std::nullopt;
    if (m && m->state != RecordState::installed)
      throw Refused{
          std::string(m->state == RecordState::installing ? "an install" : "an uninstall") +
          " of " + n.substr(0, n.size() - ext.size()) + " on this panel was cut short (" + dir + n +
          "); run it again to finish it first; nothing written"};
  }
}

// The panel file's bytes with every move made on its line.
std::string moved(const std::string& path, const std::string& bytes,
                  const std::vector<GaugeMove>& moves, int& lines_changed) {
  const panelcfg::PanelFile file = panelcfg::read_panel_file(bytes);
  std::map<int, const panelcfg::GaugeLine*> gauges;
  for (const panelcfg::Window& w : file.windows)
    for (const panelcfg::GaugeLine& g : w.gauges) gauges[g.line] = &g;
  const std::vector<panelcfg::Line> lines = panelcfg::split_lines(bytes);

  std::vector<GaugeMove> order = moves;
  std::sort(order.begin(), order.end(),
            [](const GaugeMove& a, const GaugeMove& b) { return a.line > b.line; });
  std::string out = bytes;
  lines_changed = 0;
  for (size_t i = 0; i < order.size(); ++i) {
    const GaugeMove& m = order[i];
    const std::string at = path + " line " + std::to_string(m.line);
    if (i > 0 && order[i - 1].line == m.line)
      throw Refused{at + " is given twice; nothing written"};
    auto found = gauges.find(m.line);
    if (found == gauges.end())
      throw Refused{at + " is not a gauge line of a window; nothing written"};
    const panelcfg::GaugeLine& g = *found->second;
    if (!g.problem.empty())
      throw Refused{at + " is a gauge line that cannot be placed (" + g.problem +
                    "); nothing written"};
    if (m.height && !m.width && !g.width)
      throw Refused{at + " has no width, which a height comes after; nothing written"};
    // Only numbers that differ are written: one the line writes as "020"
    // stays so when it is 20 still.
    panelcfg::GaugeNumbers n;
    if (m.x != *g.x) n.x = m.x;
    if (m.y != *g.y) n.y = m.y;
    if (m.width && m.width != g.width) n.width = m.width;
    if (m.height && m.height != g.height) n.height = m.height;
    if (!n.x && !n.y && !n.width && !n.height) continue;
    const panelcfg::Line& l = lines[size_t(m.line - 1)];
    std::optional<std::string> text =
        panelcfg::with_gauge_numbers(bytes.substr(l.begin, l.end - l.begin), n);
    if (!text) throw Refused{at + "'s numbers cannot be found on it; nothing written"};
    out = *panelcfg::replace_line(out, m.line, *text);
    ++lines_changed;
  }
  return out;
}

MoveOutcome move(const MoveRequest& r) {
  MoveOutcome o;
  const std::string& cfg = r.panel_cfg;
  for (const GaugeMove& m : r.moves) check_numbers(cfg, m);
  // The file a link names is the one changed, its lock and backups beside it.
  const std::string real = real_path(cfg);

  PanelLock lock;
  if (!r.dry_run) {
    if (std::string why = lock.take(real, PANEL_LOCK_WAIT_MS); !why.empty()) throw Refused{why};
  }
  check_no_run_cut_short(cfg);
  std::optional<std::string> read = read_file(real);
  if (!read) throw Refused{"cannot read the panel file " + cfg + ": " + last_error_text()};
  o.fingerprint = fingerprint(*read);
  if (!r.read_fingerprint.empty() && r.read_fingerprint != o.fingerprint)
    throw Refused{cfg + " changed since it was read; nothing written (read it again)", true};

  int lines_changed = 0;
  const std::string changed = moved(cfg, *read, r.moves, lines_changed);
  if (changed == *read) {
    o.message = "the gauges are where " + cfg + " places them already; nothing changed";
    return o;
  }
  // Said as install says it: in UTF-8, the file's code-page bytes read in
  // the system's code page.
  o.diff = as_utf8(panelcfg::unified_diff(cfg, cfg, *read, changed));
  const std::string count =
      std::to_string(lines_changed) + (lines_changed == 1 ? " gauge line" : " gauge lines");
  if (r.dry_run) {
    o.message = "would change " + count + " of " + cfg + "; nothing written";
    return o;
  }
  if (is_read_only(real)) throw Refused{cfg + " is read-only; nothing written"};

  PanelWrite w = replace_panel_file(real, *read, changed, backup_path(real), nullptr);
  if (!w.error.empty()) {
    std::optional<std::string> now = read_file(real);
    throw Refused{w.error, !now || *now != *read};
  }
  prune_backups(real, r.keep_backups);
  o.written = true;
  o.backup = w.backup;
  std::optional<std::string> now = read_file(real);
  o.fingerprint = now ? fingerprint(*now) : "";
  o.message = "changed " + count + " of " + cfg + "; the panel file as it was: " + w.backup;
  return o;
}

}  // namespace

MoveOutcome move_gauges(const MoveRequest& request) {
  try {
    MoveOutcome o = move(request);
    o.message = as_utf8(o.message);
    return o;
  } catch (const Refused& r) {
    MoveOutcome o;
    o.status = EXIT_CANNOT_RUN;
    o.message = as_utf8(r.why);
    o.changed_since_read = r.changed_since_read;
    std::optional<std::string> now = read_file(real_path(request.panel_cfg));
    o.fingerprint = now ? fingerprint(*now) : "";
    return o;
  } catch (const std::bad_alloc&) {
    MoveOutcome o;
    o.status = EXIT_CANNOT_RUN;
    o.message = "not enough memory to read the panel file; nothing written";
    return o;
  }
}

}  // namespace panelhost::install
