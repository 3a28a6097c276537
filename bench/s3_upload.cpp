// Uploads files to a bucket the way record --s3 does (queued in an upload journal, carried by
// the uploader: stored, checked by ETag and HEAD), the local files kept; prints the seconds it
// took. s3_bench.sh times `aws s3 cp` of the same files in the same run.
//   s3_upload s3://BUCKET/PREFIX JOURNAL FILE...
#include <chrono>
#include <cstdio>
#include <string>

#include "storage/uploader.h"

int main(int argc, char **argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: s3_upload s3://BUCKET/PREFIX JOURNAL FILE...\n");
    return 2;
  }
  try {
    const vxavi::s3::Location where = vxavi::s3::parse_location(argv[1]);
    std::remove(argv[2]);
    vxavi::s3::UploadJournal journal(argv[2]);
    vxavi::s3::UploaderOptions o;
    o.bucket = where.bucket;
    vxavi::s3::Uploader u(journal, vxavi::s3::settings_from_environment(), o);
    const auto t0 = std::chrono::steady_clock::now();
    u.start();
    for (int i = 3; i < argc; ++i) {
      vxavi::s3::UploadJob j;
      j.path = argv[i];
      const std::string name = j.path.substr(j.path.rfind('/') + 1);
      j.key = where.key(name);
      j.remove_local = false;
      u.enqueue(j);
    }
    if (!u.drain({})) return 1;
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const vxavi::s3::UploaderStats st = u.stats();
    std::printf("%.3f %llu %llu\n", s, static_cast<unsigned long long>(st.uploaded_bytes),
                static_cast<unsigned long long>(st.failures));
  } catch (const std::exception &e) {
    std::fprintf(stderr, "s3_upload: %s\n", e.what());
    return 1;
  }
  return 0;
}
