// panelhost serve: the gauge live in a browser, with its variables at
// hand, reloading by itself when the module file changes.
#include <windows.h>

#include <iostream>

#include "commands.h"
#include "core/numbers.h"
#include "viewer/server.h"
#include "viewer/session.h"

namespace panelhost {

int command_serve(const CommandArgs& args) {
  std::string module;
  int port = 8610;
  int scale = 4;
  const std::vector<std::string>& w = args.words;
  for (size_t i = 0; i < w.size(); ++i) {
    auto value = [&](const char* option) -> const std::string& {
      if (i + 1 >= w.size()) throw HostError(std::string("serve: ") + option + " needs a value");
      return w[++i];
    };
    if (w[i] == "--port") {
      const std::string& text = value("--port");
      std::optional<int> n = parse_int(text);
      if (!n || *n < 0 || *n > 65535)
        throw HostError("serve: --port takes a port number from 0 to 65535, not " + text);
      port = *n;
    } else if (w[i] == "--scale") {
      scale = parse_scale(value("--scale"), "serve");
    } else if (w[i].size() > 1 && w[i][0] == '-') {
      throw HostError("serve: unknown option " + w[i]);
    } else if (module.empty()) {
      module = w[i];
    } else {
      throw HostError("serve: unexpected argument " + w[i]);
    }
  }
  if (module.empty()) throw HostError("serve: no module named");
  // Refused before anything listens: there would be nothing to serve.
  DWORD attributes = GetFileAttributesA(module.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) throw HostError("serve: " + module + ": no such file");
  if (attributes & FILE_ATTRIBUTE_DIRECTORY)
    throw HostError("serve: " + module + ": a folder, not a module file");

  viewer::SessionOptions options;
  options.module_path = module;
  HostOptions host = args.host_options();
  options.on_call = host.on_call;
  options.timeout_ms = host.timeout_ms;
  viewer::Session session(options);
  viewer::Api api(session, scale);
  viewer::Server server(api, session.live(), uint16_t(port));
  session.start();
  std::cout << "serving http://127.0.0.1:" << server.port() << "/" << std::endl;
  std::string error = session.state().value("error", std::string());
  if (!error.empty()) std::cerr << "panelhost: " << error << std::endl;
  server.run();
  return 0;
}

}  // namespace panelhost
