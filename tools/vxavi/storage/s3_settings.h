// Where objects go and who we are there: an s3://BUCKET/PREFIX location, and the endpoint,
// region and credentials taken the way the ecosystem's clients take them (environment, then the
// shared credentials file).
#pragma once

#include <string>

namespace vxavi::s3 {

// s3://BUCKET/PREFIX: the prefix without leading or trailing '/' (may be empty).
struct Location {
  std::string bucket;
  std::string prefix;
  // PREFIX/name, or name alone without a prefix.
  std::string key(const std::string &name) const { return prefix.empty() ? name : prefix + "/" + name; }
  std::string url() const { return "s3://" + bucket + (prefix.empty() ? "" : "/" + prefix); }
};

bool is_s3_url(const std::string &text);
// Throws Failure for a malformed location or a bucket name S3 refuses.
Location parse_location(const std::string &text);

struct Settings {
  std::string endpoint;      // http(s)://host[:port], no trailing '/'
  std::string region;
  std::string access_key;
  std::string secret_key;    // never printed
  std::string session_token; // optional, never printed
};

// The settings a client uses: --s3-endpoint (endpoint_option) or AWS_ENDPOINT_URL, else AWS's
// regional endpoint; AWS_REGION or AWS_DEFAULT_REGION, else us-east-1; AWS_ACCESS_KEY_ID and
// AWS_SECRET_ACCESS_KEY (and AWS_SESSION_TOKEN), else the profile (AWS_PROFILE or "default") of
// the shared credentials file (AWS_SHARED_CREDENTIALS_FILE or ~/.aws/credentials). Throws Failure
// when no credentials are found, naming where it looked.
Settings settings_from_environment(const std::string &endpoint_option = "");

// The [profile] of an INI credentials file: aws_access_key_id, aws_secret_access_key and
// aws_session_token. False when the file or the profile is missing; throws Failure for a file
// that does not parse.
bool read_credentials_file(const std::string &path, const std::string &profile, Settings *out);

}  // namespace vxavi::s3
