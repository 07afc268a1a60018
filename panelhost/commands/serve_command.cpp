// panelhost serve: the gauge live in a browser, with its variables at
// hand, reloading by itself when the module file changes.
#include <windows.h>

#include <iostream>

#include "commands.h"
#include "support/encoding.h"
#include "support/numbers.h"
#include "viewer/server.h"
#include "viewer/session.h"

namespace panelhost {

int command_serve(const CommandArgs& args) {
  int port = viewer::DEFAULT_PORT;
  int scale = 4;
  bool scale_given = false;
  DrawnSize drawn;
  std::vector<std::string> named = read_command_words(
      "serve", args.words,
      {{"--port", true,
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
