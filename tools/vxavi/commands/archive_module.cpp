// The archive module (libvxavi_archive.so): record --s3's segment archive over the storage stage.
// What it throws reaches the tool as a Failure with the same message (the module has its own copy
// of the stages; libstdc++ matches the two Failure types by name, but a storage exception of
// another kind would otherwise pass a catch of Failure in the writer).
#include <exception>
#include <string>

#include "commands/archive_module.h"
#include "storage/segment_archive.h"

namespace vxavi {

namespace {

template <class F>
auto passed_on(F &&f) -> decltype(f()) {
  try {
    return f();
  } catch (const Failure &) {
    throw;
  } catch (const std::exception &e) {
    throw Failure(e.what());
  }
}

class BucketArchive final : public RecordArchive {
 public:
  explicit BucketArchive(s3::ArchiveOptions a) : archive_(std::move(a)) {}

  bool closing(SegmentEntry &entry, const std::string &path) override {
    return passed_on([&] { return archive_.closing(entry, path); });
  }
  void closed(const SegmentEntry &entry, const std::string &path, const std::string &line) override {
    passed_on([&] { archive_.closed(entry, path, line); });
  }
  bool finish(const std::function<bool()> &give_up) override {
    return passed_on([&] { return archive_.finish(give_up); });
  }
  ArchiveReport report() const override {
    const s3::UploaderStats st = archive_.stats();
    ArchiveReport r;
    r.uploaded = st.uploaded;
    r.uploaded_bytes = st.uploaded_bytes;
    r.pending = st.pending;
    r.failures = st.failures;
    r.outages = st.outages;
    r.outage_ms = st.outage_ms;
    r.objects_removed = archive_.objects_removed();
    r.journal = archive_.journal_path();
    return r;
  }

 private:
  s3::SegmentArchive archive_;
};

}  // namespace

}  // namespace vxavi

// --s3: the segments are a spool; each closed one goes to the bucket (the keep rules apply
// there), and its local file once the bucket holds it.
extern "C" __attribute__((visibility("default"))) vxavi::RecordArchive *vxavi_record_archive(const vxavi::RecordOptions *o,
                                                                                              std::string *error) {
  try {
    vxavi::s3::ArchiveOptions a;
    a.where = vxavi::s3::parse_location(o->s3);
    a.endpoint_option = o->s3_endpoint;
    a.index = o->index;
    a.keep_local = o->keep_local;
    a.cache_bytes = o->s3_cache;
    a.keep = vxavi::KeepRules{o->keep_count, o->keep_bytes, o->keep_ms};
    a.spool_max = o->spool_max;
    a.quiet = o->quiet;
    return new vxavi::BucketArchive(a);
  } catch (const std::exception &e) {
    *error = e.what();
    return nullptr;
  }
}
