// An S3 client over libcurl: requests signed by libcurl's own AWS Signature V4
// (CURLOPT_AWS_SIGV4), path-style addresses (endpoint/bucket/key), the responses' XML read by
// expat. One client is used by one thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/tool.h"
#include "storage/s3_settings.h"

namespace vxavi::s3 {

// A request that failed: what was asked, of which bucket, and what the server answered (its HTTP
// status, error code and message) or why it could not be reached. The message never holds a
// secret.
struct S3Error : Failure {
  S3Error(const std::string &message, long status, std::string code, bool retryable)
      : Failure(message), status(status), code(std::move(code)), retryable(retryable) {}
  long status;       // 0: no answer (connection refused, time-out, ...)
  std::string code;  // the server's error code (AccessDenied, SignatureDoesNotMatch, ...), or empty
  bool retryable;    // a later try may succeed: no answer, 5xx, 429, RequestTimeout, SlowDown
};

struct ObjectInfo {
  std::string key;
  uint64_t size = 0;
  std::string etag;  // without quotes
};

// MD5 in lower-case hex; the ETag S3 gives an object stored by one PUT.
std::string md5_hex(const void *data, std::size_t size);
// The ETag S3 gives an object stored in parts with these part MD5s (raw 16 bytes each):
// hex(MD5(concatenation)) + "-" + count.
std::string multipart_etag(const std::vector<std::string> &part_md5_raw);

// The smallest part S3 takes but for the last one is 5 MiB; we cut 8 MiB or more, and more when
// 10,000 parts would not hold the object.
constexpr uint64_t kMinPartSize = 8ull << 20;
constexpr uint64_t kMaxParts = 10000;
uint64_t part_size_for(uint64_t object_size, uint64_t wanted = kMinPartSize);
// Parts of one object sent at once.
constexpr std::size_t kPartSenders = 4;

class Client {
 public:
  explicit Client(Settings settings);
  ~Client();
  Client(const Client &) = delete;
  Client &operator=(const Client &) = delete;

  const Settings &settings() const { return settings_; }

  // Bucket-level requests.
  void create_bucket(const std::string &bucket);
  // Throws S3Error unless the bucket exists and the credentials may use it.
  void check_bucket(const std::string &bucket);

  std::optional<ObjectInfo> head(const std::string &bucket, const std::string &key);
  // Stores bytes [offset, offset+size) of the file at path as one object; returns its ETag after
  // checking it is the MD5 of what was sent.
  std::string put_file(const std::string &bucket, const std::string &key, const std::string &path, uint64_t offset,
                       uint64_t size);
  std::string put_bytes(const std::string &bucket, const std::string &key, const std::string &data,
                        const std::string &content_type = "application/octet-stream");

  std::string create_multipart(const std::string &bucket, const std::string &key);
  // One part (numbered from 1) from the file; returns the part's MD5 (raw) after checking the
  // server's ETag for it.
  std::string upload_part(const std::string &bucket, const std::string &key, const std::string &upload_id, int number,
                          const std::string &path, uint64_t offset, uint64_t size);
  // Returns the object's ETag, checked against the parts' MD5s.
  std::string complete_multipart(const std::string &bucket, const std::string &key, const std::string &upload_id,
                                 const std::vector<std::string> &part_md5_raw);
  void abort_multipart(const std::string &bucket, const std::string &key, const std::string &upload_id);

  // The objects under prefix in key order: after start_after (empty: from the first), up to
  // the first key past stop_after (empty: to the last), at most max_objects (0: no limit).
  std::vector<ObjectInfo> list(const std::string &bucket, const std::string &prefix, const std::string &start_after = "",
                               const std::string &stop_after = "", std::size_t max_objects = 0);
  // Bytes [offset, offset+length) of an object; fewer at its end.
  std::string get_range(const std::string &bucket, const std::string &key, uint64_t offset, uint64_t length);
  std::string get(const std::string &bucket, const std::string &key);
  void delete_object(const std::string &bucket, const std::string &key);

  // What the server sent this client (headers and bodies) and how many requests it made.
  uint64_t bytes_received() const { return bytes_received_; }
  uint64_t requests() const { return requests_; }

  struct Body;  // what a request sends

 private:
  struct Reply {
    long status = 0;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
  };
  Reply perform(const std::string &method, const std::string &bucket, const std::string &key,
                const std::string &query, Body *body, const std::vector<std::string> &headers,
                const std::string &what, std::string *sink_into = nullptr);
  [[noreturn]] void fail(const std::string &what, const std::string &bucket, const std::string &key,
                         const Reply &r) const;

  Settings settings_;
  void *curl_ = nullptr;
  uint64_t bytes_received_ = 0;
  uint64_t requests_ = 0;
};

// Stores a whole file as the object key and checks what landed: one PUT up to part_size, else a
// multipart upload in parts of part_size or more; then HEAD must give the file's size and the
// ETag of what was sent. on_multipart_started (may be empty) is told the upload id of a
// multipart upload as soon as it is begun. Returns the object.
ObjectInfo upload_file(Client &c, const std::string &bucket, const std::string &key, const std::string &path,
                       uint64_t part_size = kMinPartSize,
                       const std::function<void(const std::string &upload_id)> &on_multipart_started = {});

}  // namespace vxavi::s3
