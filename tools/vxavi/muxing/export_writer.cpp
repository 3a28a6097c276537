/*
 * Drives one export: start() creates the tracks and writes the header, video(), left_out() and
 * audio() feed them, and finish() drains them and closes the muxer. Both tracks write to the same
 * mux_, and start() has to come first, because video() and finish() use video_ without a check.
 * The audio track is optional, so its calls are guarded.
 */
#include "muxing/export_writer.h"

#include "cli/wall_time.h"

namespace vxavi {

ExportWriter::ExportWriter(const std::string &path, const ExportWriterOptions &options)
    : o_(options), mux_(path, options.muxer) {}

ExportWriter::ExportWriter(MuxedSink sink, const std::string &name, const ExportWriterOptions &options)
    : o_(options), mux_(std::move(sink), name, options.muxer) {}

void ExportWriter::start(int64_t start, const ClipVideo &video, bool audio, AudioPlacer::Mode placement) {
  // Display order from the picture order counts, as deep as the SPS lets pictures wait.
  video_ = std::make_unique<VideoTrack>(mux_, video, o_.order, o_.summary);
  if (audio) {
    audio_ = std::make_unique<AudioTrack>(mux_, o_.aac, o_.live, placement, o_.pcm_input);
    audio_->open();
  }
  // When the stream's wall clock is known, the file says when its first frame was taken.
  if (o_.start_ms >= 0) mux_.set_metadata("creation_time", format_iso8601_utc(o_.start_ms + start / 90));
  // Both tracks and the metadata come before the header. Dividing by 90 above turns 90 kHz ticks
  // into milliseconds: a start of 180000 adds 2000 ms.
  mux_.write_header();
}

void ExportWriter::video(int64_t stamp, bool key, const DisplayKey &display, const uint8_t *data, std::size_t size) {
  video_->add(stamp, key, display, data, size);
  // Each video frame also collects the AAC packets ready by now, so they go out along with the
  // video rather than pile up until more audio comes.
  if (audio_) audio_->write_ready();
}

void ExportWriter::left_out(int64_t stamp, const DisplayKey &display) { video_->leave_out(stamp, display); }

void ExportWriter::audio(const StreamRecord &r, int64_t stamp, int64_t arrival) {
  if (audio_) audio_->add(r, stamp, arrival);
}

void ExportWriter::finish() {
  video_->finish();
  if (audio_) {
    // Packets already encoded go out first; the track's finish() then waits for the rest, and the
    // muxer is finished only after both tracks.
    audio_->write_ready();
    audio_->finish();
  }
  mux_.finish();
}

void ExportWriter::describe(ExportFacts &f) const {
  f.container = mux_.matroska() ? "Matroska" : "MP4";
  f.output = mux_.name();
  // Before start() there are no tracks, and their facts keep the values the caller gave them.
  if (video_) {
    f.frames = video_->frames();
    f.times = video_->times();
    const FrameTimer &t = video_->timer();
    f.reorder_depth = t.depth();
    f.fixed_rate = t.fixed_rate();
    f.stamps_moved = t.moved();
    f.stamps_back = t.stamps_back();
    f.own_stamp = t.own_stamp();
  }
  f.audio_codec = o_.aac ? "AAC" : "16-bit PCM";
  if (audio_) {
    f.audio_track = true;
    f.audio_started = audio_->started();
    f.audio_kinds = audio_->packets();
    f.audio_first = audio_->first();
    f.audio_end = audio_->end();
    f.audio_by_arrival = audio_->placer().by_arrival();
    f.audio_reason = audio_->placer().reason();
    f.audio_discontinuities = audio_->placer().discontinuities();
    f.audio_unknown = audio_->unknown();
    f.audio_undecodable = audio_->undecodable();
  }
}

}  // namespace vxavi
