// Reads the DLL's version resource back through version.dll, as Windows' file properties do, and
// checks it against the project version. usage: version_resource VX_AVI.dll
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

int failures = 0;

// Counts a failure and returns, so one run can report several mismatches; main turns the count
// into the exit status.
void check(bool ok, const char *what) {
  if (!ok) {
    std::printf("FAILED: %s\n", what);
    ++failures;
  }
}

// The returned pointer lies inside info, which must outlive it and keep its size. A missing string
// comes back as "", which fails every comparison in main just as a wrong value does. Only the
// 040904b0 string table is searched.
const char *string_value(std::vector<char> &info, const char *name) {
  char path[128];
  std::snprintf(path, sizeof path, "\\StringFileInfo\\040904b0\\%s", name);
  void *value = nullptr;
  UINT length = 0;
  if (!VerQueryValueA(info.data(), path, &value, &length) || value == nullptr) return "";
  return static_cast<const char *>(value);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: version_resource VX_AVI.dll\n");
    return 2;
  }
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeA(argv[1], &ignored);
  if (size == 0) {
    std::printf("FAILED: %s has no version resource\n", argv[1]);
    return 1;
  }
  std::vector<char> info(size);
  if (!GetFileVersionInfoA(argv[1], 0, size, info.data())) {
    std::printf("FAILED: GetFileVersionInfoA on %s\n", argv[1]);
    return 1;
  }
  VS_FIXEDFILEINFO *fixed = nullptr;
  UINT length = 0;
  // The && order matters: length and dwSignature are looked at only once the query has succeeded
  // and fixed is set.
  check(VerQueryValueA(info.data(), "\\", reinterpret_cast<void **>(&fixed), &length) && fixed != nullptr &&
            length >= sizeof(VS_FIXEDFILEINFO) && fixed->dwSignature == 0xFEEF04BD,
        "the fixed file information");
  // check does not stop the run, so a null fixed has to be kept out of these reads.
  if (fixed != nullptr) {
    check(fixed->dwFileVersionMS == VX_EXPECTED_VERSION_MS && fixed->dwFileVersionLS == VX_EXPECTED_VERSION_LS,
          "the binary file version");
    check(fixed->dwProductVersionMS == VX_EXPECTED_VERSION_MS && fixed->dwProductVersionLS == VX_EXPECTED_VERSION_LS,
          "the binary product version");
    check(fixed->dwFileType == VFT_DLL, "the file type (DLL)");
  }
  struct Expected {
    const char *name, *value;
  };
  const Expected strings[] = {{"ProductName", "VX_AVI"},
                              {"FileVersion", VX_EXPECTED_VERSION},
                              {"ProductVersion", VX_EXPECTED_VERSION},
                              {"OriginalFilename", "VX_AVI.dll"},
                              {"InternalName", "VX_AVI"}};
  for (const Expected &e : strings) {
    const char *got = string_value(info, e.name);
    if (std::strcmp(got, e.value) != 0) {
      std::printf("FAILED: %s is \"%s\", expected \"%s\"\n", e.name, got, e.value);
      ++failures;
    }
  }
  // The wording is free; only a missing or empty description fails.
  check(string_value(info, "FileDescription")[0] != '\0', "a file description");
  // Zero failures implies fixed is not null, since a null one was counted above, so the summary
  // may read it.
  if (failures == 0)
    std::printf("version resource: %s %s, file version %lu.%lu.%lu.%lu\n", string_value(info, "ProductName"),
                string_value(info, "ProductVersion"), fixed->dwFileVersionMS >> 16, fixed->dwFileVersionMS & 0xFFFF,
                fixed->dwFileVersionLS >> 16, fixed->dwFileVersionLS & 0xFFFF);
  return failures == 0 ? 0 : 1;
}
