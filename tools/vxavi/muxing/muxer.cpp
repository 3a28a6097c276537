#include "muxing/muxer.h"

extern "C" {
#include <libavutil/mem.h>
#include <libavutil/opt.h>
}

#include <cstdio>
#include <utility>

#include "cli/signals.h"
#include "cli/tool.h"
#include "muxing/av_support.h"

namespace vxavi {

namespace {

const char *format_name(Container c) { return c == Container::Matroska ? "matroska" : "mp4"; }

constexpr int kCallbackBuffer = 65536;

}  // namespace

void Muxer::allocate(const MuxerOptions &options) {
  const char *format = format_name(options.container);
  check_av(avformat_alloc_output_context2(&ctx_, nullptr, format, nullptr),
           "cannot set up the " + std::string(format) + " muxer");
  if (options.container == Container::FragmentedMp4) {
    // One fragment per key frame at most, the header alone in front: a viewer joins at any
    // fragment that begins with one.
    if (av_opt_set(ctx_->priv_data, "movflags", "frag_keyframe+empty_moov+default_base_moof", 0) < 0)
      throw Failure("the MP4 muxer cannot write fragments");
    if (options.keep_times) {
      // The first fragment's decode time is its first frame's own (frag_discont), no time is
      // moved (the caller's are never negative), and no edit list (a moov written before any
      // sample cannot say where the first is shown).
      ctx_->avoid_negative_ts = AVFMT_AVOID_NEG_TS_MAKE_NON_NEGATIVE;
      if (av_opt_set(ctx_->priv_data, "movflags", "+frag_discont", 0) < 0 ||
          av_opt_set(ctx_->priv_data, "use_editlist", "0", 0) < 0)
        throw Failure("the MP4 muxer cannot write fragments");
    }
  }
}

Muxer::Muxer(const std::string &path, const MuxerOptions &options)
    : container_(options.container), index_room_(options.index_room),
      flush_each_(options.flush_each_packet || path == "-"), name_(path == "-" ? "standard output" : path),
      path_(path) {
  const bool live = path == "-";
  try {
    allocate(options);
    // Made by the tool (never through a link), then opened by the muxer by a name for that file.
    if (!live) file_ = create_output(path, options.overwrite);
    const std::string url = live ? "pipe:1" : file_.open_path;
    // The MP4 muxer opens the file again by this name to move the moov box to the front.
    ctx_->url = av_strdup(url.c_str());
    if (ctx_->url == nullptr) throw Failure("out of memory");
    const int err = avio_open(&ctx_->pb, url.c_str(), AVIO_FLAG_WRITE);
    if (err < 0) throw Failure("cannot create '" + path + "': " + av_error(err));
  } catch (...) {
    // No destructor runs for a constructor that throws.
    release();
    throw;
  }
  // Only a file made here is removed when unfinished, never a device or pipe named as OUT.
  created_ = !live && file_.regular;
  if (live) ctx_->flags |= AVFMT_FLAG_FLUSH_PACKETS;
  // A second stop signal ends the process at once: what it leaves is no file to keep.
  if (created_) remove_on_second_signal(path_.c_str());
}

Muxer::Muxer(MuxedSink sink, const std::string &name, const MuxerOptions &options)
    : container_(options.container), index_room_(0), flush_each_(options.flush_each_packet), name_(name), path_(name),
      sink_(std::move(sink)) {
  // A whole MP4 needs to seek back to its start; a callback only takes bytes in order.
  if (container_ == Container::Mp4) throw Failure("an MP4 file that is not fragmented cannot go to a callback");
  try {
    allocate(options);
    auto *buffer = static_cast<unsigned char *>(av_malloc(kCallbackBuffer));
    if (buffer == nullptr) throw Failure("out of memory");
    own_io_ = avio_alloc_context(buffer, kCallbackBuffer, 1, this, nullptr, nullptr, nullptr);
    if (own_io_ == nullptr) {
      av_free(buffer);
      throw Failure("out of memory");
    }
    own_io_->write_data_type = &Muxer::write_bytes;
    own_io_->seekable = 0;
    ctx_->pb = own_io_;
    ctx_->flags |= AVFMT_FLAG_CUSTOM_IO;
  } catch (...) {
    release();
    throw;
  }
}

Muxer::~Muxer() { release(); }

int Muxer::write_bytes(void *opaque, uint8_t *data, int size, enum AVIODataMarkerType type, int64_t) {
  auto *self = static_cast<Muxer *>(opaque);
  const MuxedBytes kind = type == AVIO_DATA_MARKER_HEADER       ? MuxedBytes::Header
                          : type == AVIO_DATA_MARKER_SYNC_POINT ? MuxedBytes::SyncPoint
                          : type == AVIO_DATA_MARKER_BOUNDARY_POINT ? MuxedBytes::Boundary
                                                                : MuxedBytes::More;
  if (size <= 0) return 0;
  return self->sink_(data, static_cast<std::size_t>(size), kind) ? size : AVERROR(EPIPE);
}

void Muxer::release() {
  if (ctx_ != nullptr) {
    if (own_io_ != nullptr) {
      ctx_->pb = nullptr;
    } else if (ctx_->pb != nullptr) {
      avio_closep(&ctx_->pb);
    }
    avformat_free_context(ctx_);
    ctx_ = nullptr;
  }
  if (own_io_ != nullptr) {
    av_freep(&own_io_->buffer);
    avio_context_free(&own_io_);
  }
  // A file that was never finished is of no use to anyone.
  if (created_ && !finished_) std::remove(path_.c_str());
  if (created_) remove_on_second_signal(nullptr);
  created_ = false;
}

AVStream *Muxer::new_stream() {
  AVStream *st = avformat_new_stream(ctx_, nullptr);
  if (st == nullptr) throw Failure("out of memory");
  return st;
}

void Muxer::set_metadata(const char *key, const std::string &value) {
  if (av_dict_set(&ctx_->metadata, key, value.c_str(), 0) < 0) throw Failure("out of memory");
}

void Muxer::write_header() {
  AVDictionary *opts = nullptr;
  // moov at the front: players start before the whole file has arrived. Written into room
  // kept for it when the stream's size is known, else moved there at the end.
  if (container_ == Container::Mp4 && index_room_ > 0) av_dict_set_int(&opts, "moov_size", index_room_, 0);
  else if (container_ == Container::Mp4) av_dict_set(&opts, "movflags", "+faststart", 0);
  const int err = avformat_write_header(ctx_, &opts);
  av_dict_free(&opts);
  check_av(err, "cannot write the header of '" + path_ + "'");
  if (own_io_ != nullptr) {
    // The header goes to the callback now: a viewer needs it before the first fragment.
    avio_flush(ctx_->pb);
    check_av(ctx_->pb->error, "cannot write the header of '" + path_ + "'");
  }
}

void Muxer::write(AVPacket *pkt) {
  check_av(av_write_frame(ctx_, pkt), "writing '" + path_ + "' failed");
  if (flush_each_) {
    // Ends the Matroska cluster (the MP4 fragment), so the packet leaves now and not with it.
    check_av(av_write_frame(ctx_, nullptr), "writing " + name_ + " failed");
    avio_flush(ctx_->pb);
    if (ctx_->pb->error < 0) check_av(ctx_->pb->error, "writing " + name_ + " failed");
  }
}

void Muxer::finish() {
  check_av(av_write_trailer(ctx_), "cannot finish '" + path_ + "'");
  if (own_io_ != nullptr) {
    avio_flush(ctx_->pb);
    check_av(ctx_->pb->error, "cannot finish '" + path_ + "'");
  } else {
    check_av(avio_closep(&ctx_->pb), "cannot finish '" + path_ + "'");
  }
  // Writes into a file whose folder was removed succeed all the same; the file is lost.
  if (created_) check_still_there(file_);
  finished_ = true;
  remove_on_second_signal(nullptr);
}

}  // namespace vxavi
