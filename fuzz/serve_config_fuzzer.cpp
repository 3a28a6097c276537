// Arbitrary text as serve's configuration (TOML), and the first line as a camera source, a status
// address and a request's query. Nothing may crash; a configuration that is accepted passes its
// checks again, and every camera's folder and files stay below the storage.
#include <cstdint>
#include <filesystem>
#include <string>

#include "fuzz_support.h"
#include "serve/config.h"
#include "serve/http_server.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  namespace fs = std::filesystem;
  using namespace vxavi::serve;
  const std::string text(reinterpret_cast<const char *>(data), size);
  try {
    const ServeConfig c = parse_config(text, "fuzz.toml");
    check_config(c);
    VXFUZZ_CHECK(!c.cameras.empty() && !c.storage.empty());
    for (const CameraConfig &cam : c.cameras) {
      VXFUZZ_CHECK(cam.segment_ms > 0 && cam.watchdog_ms > 0);
      VXFUZZ_CHECK(cam.name != "." && cam.name != ".." && cam.name.find('/') == std::string::npos);
      const fs::path folder = fs::path(camera_folder(c, cam)).lexically_normal();
      const fs::path pattern = fs::path(camera_pattern(c, cam)).lexically_normal();
      const fs::path rel = pattern.lexically_relative(folder);
      VXFUZZ_CHECK(!rel.empty() && *rel.begin() != "..");
    }
  } catch (const ConfigError &) {
  }
  const std::string first = text.substr(0, text.find('\n'));
  std::string why;
  if (const auto s = parse_source(first, &why)) {
    VXFUZZ_CHECK(s->text == first);
    if (s->network()) VXFUZZ_CHECK(!s->host.empty() && (s->port != 0 || s->kind == Source::Kind::Listen));
  } else {
    VXFUZZ_CHECK(!why.empty());
  }
  if (const auto e = parse_endpoint(first, &why)) VXFUZZ_CHECK(!e->host.empty());
  const std::string value = query_value(first, "token");
  VXFUZZ_CHECK(value.size() <= first.size());
  is_loopback(first);
  return 0;
}
