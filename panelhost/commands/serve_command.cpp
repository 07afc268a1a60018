// panelhost serve: the gauge live in a browser, with its variables at
// hand, reloading by itself when the module file changes; with --panel, a
// window of an aircraft's panel, every gauge of it live.
#include <windows.h>

#include <iostream>

#include "commands.h"
#include "support/encoding.h"
#include "support/numbers.h"
#include "viewer/panel_api.h"
#include "viewer/server.h"
#include "viewer/session.h"

namespace panelhost {

namespace {

// serve --panel: the window's gauges live, each in a session of its own.
int serve_panel(const CommandArgs& args, viewer::PanelSessionOptions options, int port) {
  HostOptions host = args.host_options();
  options.on_call = host.on_call;
  options.timeout_ms = host.timeout_ms;
  viewer::PanelSession session(options);
  viewer::PanelApi api(session);
  // Read before anything listens: a file that is not a panel is said at once.
  session.start();
  viewer::Server server(api, session.feed(), uint16_t(port));
  std::cout << "serving http://127.0.0.1:" << server.port() << "/" << std::endl;
  server.run();
  return 0;
}

}  // namespace

int command_serve(const CommandArgs& args) {
  int port = viewer::DEFAULT_PORT;
  int scale = 4;
  bool scale_given = false;
  DrawnSize drawn;
  viewer::PanelSessionOptions panel;
  bool panel_given = false, panel_only = false;
  std::vector<std::string> named = read_command_words(
      "serve", args.words,
      {{"--panel", true,
        [&](const std::string& v) {
          panel.source.panel_cfg = v;
          panel_given = true;
        },
        "PANEL_CFG"},
       {"--window", true,
        [&](const std::string& v) {
          std::optional<int> n = parse_int(v);
          if (!n || *n < 0) throw CommandError("serve: --window takes a number, not " + v);
          panel.window = n;
          panel_only = true;
        },
        "a window's number"},
       {"--sim", true,
        [&](const std::string& v) {
          panel.source.sim = v;
          panel_only = true;
        },
        "SIM_DIR"},
       {"--module", true,
        [&](const std::string& v) {
          panel.source.modules.push_back(v);
          panel_only = true;
        },
        "FILE.gau"},
       {"--port", true,
        [&](const std::string& v) {
          std::optional<int> n = parse_int(v);
          if (!n || *n < 0 || *n > 65535)
            throw CommandError("serve: --port takes a port number from 0 to 65535, not " + v);
          port = *n;
        }},
       {"--scale", true,
        [&](const std::string& v) {
          scale = parse_scale(v, "serve");
          scale_given = true;
        }},
       {"--size", true, [&](const std::string& v) { drawn = parse_size(v, "serve"); }, "WxH"}},
      1);
  if (panel_given) {
    if (!named.empty())
      throw CommandError("serve: --panel serves the panel's own modules, not " + named[0]);
    if (scale_given || !drawn.natural() || !args.gauge.empty())
      throw CommandError(
          "serve: --panel draws each gauge at its line's size; --scale, --size "
          "and --gauge are for one module");
    return serve_panel(args, panel, port);
  }
  if (panel_only) throw CommandError("serve: --window, --sim and --module go with --panel");
  std::string module = named.empty() ? "" : named[0];
  if (module.empty()) throw CommandError("serve: no module named");
  // Refused before anything listens: there would be nothing to serve.
  DWORD attributes = GetFileAttributesW(wide(module).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES)
    throw CommandError("serve: " + module + ": no such file");
  if (attributes & FILE_ATTRIBUTE_DIRECTORY)
    throw CommandError("serve: " + module + ": a folder, not a module file");

  // A gauge the module does not have is refused before anything listens.
  if (!args.gauge.empty()) require_gauge(args, module, module_gauge_names(module));

  viewer::SessionOptions options;
  options.module_path = module;
  options.gauge = args.gauge;
  options.drawn = drawn;
  // A picture drawn at a size of its own is shown at that size.
  if (!drawn.natural() && !scale_given) scale = 1;
  HostOptions host = args.host_options();
  options.on_call = host.on_call;
  options.timeout_ms = host.timeout_ms;
  viewer::Session session(options);
  viewer::Api api(session, scale);
  viewer::Server server(api, session.live(), uint16_t(port));
  session.start();
  std::cout << "serving http://127.0.0.1:" << server.port() << "/" << std::endl;
  std::string error = session.status().error();
  if (!error.empty()) std::cerr << "panelhost: " << error << std::endl;
  server.run();
  return 0;
}

}  // namespace panelhost
