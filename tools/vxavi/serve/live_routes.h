// serve's browser view: the page (GET /) and per camera its live video, the recording from a
// time on, a clip, and the recording's timeline (GET /cameras/NAME/...). Every route takes what
// it serves from the configuration; no request names a file.
//
//   /cameras/NAME/live.mp4                    fragmented MP4, chunked, from the newest key frame on
//   /cameras/NAME/play.mp4?from=TIME          the recording from TIME on, then live
//   /cameras/NAME/clip.mp4|.mkv?from=&to=     export's clip by wall-clock time (a download)
//   /cameras/NAME/timeline.svg?from=&to=      recorded spans, outages, key frames
//
// TIME is ISO 8601 with an offset. A camera past its viewer limit answers 503; a time with nothing
// recorded, 404; both with a JSON reason.
#pragma once

namespace vxavi::serve {

class Service;

// Registers the routes and subscribes each camera's live channel to its frames; on the event
// loop's thread, before the service runs.
void register_live_routes(Service &service);

}  // namespace vxavi::serve
