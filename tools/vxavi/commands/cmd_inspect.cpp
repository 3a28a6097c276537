// inspect: what a camera stream or an AVI recording holds, as text, as JSON, and (for a stream)
// as an SVG timeline.
#include <sys/mman.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/tool.h"
#include "input/avi_layout.h"
#include "output/output_guard.h"
#include "reports/inspect_report.h"
#include "reports/inspect_svg.h"
#include "reports/not_closed.h"
#include "reports/stream_facts.h"

namespace vxavi {

namespace {

struct FileCloser {
  std::FILE *f;
  ~FileCloser() {
    if (f != nullptr) std::fclose(f);
  }
};

// An AVI file read whole: mapped, or from a pipe into memory, as its index lies at its end.
AviReport inspect_avi(const std::string &path, const std::string &name, std::FILE *f, std::vector<uint8_t> head) {
  struct stat st {};
  if (fstat(fileno(f), &st) != 0) throw Failure("cannot read " + name + ": " + std::strerror(errno));
  if (!S_ISREG(st.st_mode)) {
    std::vector<uint8_t> bytes = std::move(head);
    std::vector<uint8_t> piece(65536);
    for (std::size_t n; (n = std::fread(piece.data(), 1, piece.size(), f)) > 0;)
      bytes.insert(bytes.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(n));
    if (std::ferror(f)) throw Failure("cannot read " + name + ": " + std::strerror(errno));
    return avi_report(path, bytes.data(), bytes.size());
  }
  const auto size = static_cast<std::size_t>(st.st_size);
  void *map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fileno(f), 0);
  if (map == MAP_FAILED) throw Failure("cannot read " + name + ": " + std::strerror(errno));
  struct Unmap {
    void *p;
    std::size_t n;
    ~Unmap() { munmap(p, n); }
  } unmap{map, size};
  return avi_report(path, static_cast<const uint8_t *>(map), size);
}

}  // namespace

int run_inspect(const InspectOptions &o) {
  namespace fs = std::filesystem;
  const bool from_stdin = o.input == "-";
  const std::string name = from_stdin ? "standard input" : o.input;
  std::error_code ec;
  if (!from_stdin && fs::is_directory(o.input, ec)) throw Failure("cannot read '" + o.input + "': is a directory");
  FileCloser in{from_stdin ? nullptr : std::fopen(o.input.c_str(), "rb")};
  std::FILE *f = from_stdin ? stdin : in.f;
  if (f == nullptr) throw Failure("cannot open '" + o.input + "': " + std::strerror(errno));
  std::vector<uint8_t> head(kAviStartBytes);
  head.resize(std::fread(head.data(), 1, head.size(), f));
  if (std::ferror(f)) throw Failure("cannot read " + name + ": " + std::strerror(errno));
  Value report;
  // With --svg -, standard output carries the timeline and the report goes to standard error.
  std::FILE *report_to = o.svg == "-" ? stderr : stdout;
  if (is_avi(avi_start(head.data(), head.size()))) {
    if (!o.svg.empty()) throw Failure("--svg draws camera streams; '" + o.input + "' is an AVI file");
    AviReport avi = inspect_avi(o.input, name, f, std::move(head));
    warn_if_not_closed(avi.layout, avi.frames);
    report = std::move(avi.report);
  } else {
    const StreamFacts facts = read_stream_facts(f, head);
    if (facts.packets == 0 && facts.markers_b6 + facts.markers_c6 == 0)
      throw Failure("'" + o.input + "' holds no camera stream records and is no AVI file");
    report = stream_report(o.input, facts);
    if (!o.svg.empty()) {
      check_output(o.svg, {o.input}, o.overwrite);
      write_svg(o.svg, o.input, facts, o.overwrite);
    }
  }
  const std::string text = o.json ? report.json() : report.text_report();
  std::fputs(text.c_str(), report_to);
  return 0;
}

}  // namespace vxavi
