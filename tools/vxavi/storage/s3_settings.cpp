#include "storage/s3_settings.h"

#include <ini.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "cli/tool.h"

namespace vxavi::s3 {

namespace {

// An unset variable and one set to nothing both come back empty, so the empty() tests of the
// callers treat them alike.
std::string env(const char *name) {
  const char *v = std::getenv(name);
  return v != nullptr ? std::string(v) : std::string();
}

// S3's rules for a bucket name that works in a path and a host name alike.
bool valid_bucket(const std::string &b) {
  if (b.size() < 3 || b.size() > 63) return false;
  for (char c : b)
    if (!(std::islower(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c)) || c == '-' ||
          c == '.'))
      return false;
  // The length check above makes front() and back() valid. "-logs" or "logs." passes the character
  // loop and is refused only here.
  return std::isalnum(static_cast<unsigned char>(b.front())) && std::isalnum(static_cast<unsigned char>(b.back()));
}

}  // namespace

bool is_s3_url(const std::string &text) { return text.rfind("s3://", 0) == 0; }

Location parse_location(const std::string &text) {
  if (!is_s3_url(text)) throw Failure(text + ": not an s3://BUCKET/PREFIX location");
  std::string rest = text.substr(5);
  Location l;
  const std::size_t slash = rest.find('/');
  // Without a slash find gives npos: substr then takes all of rest as the bucket and the prefix
  // stays empty.
  l.bucket = rest.substr(0, slash);
  if (slash != std::string::npos) l.prefix = rest.substr(slash + 1);
  while (!l.prefix.empty() && l.prefix.back() == '/') l.prefix.pop_back();
  if (!valid_bucket(l.bucket))
    throw Failure(text + ": the bucket name '" + l.bucket +
                  "' is not one S3 takes (3 to 63 lower-case letters, digits, '-' and '.')");
  if (!l.prefix.empty() && l.prefix.front() == '/') throw Failure(text + ": the prefix starts with '/'");
  if (l.prefix.find("//") != std::string::npos) throw Failure(text + ": the prefix holds an empty folder ('//')");
  return l;
}

namespace {

struct IniTarget {
  const std::string *profile;
  Settings *out;
  bool found = false;
};

// The parser takes a return of 0 as an error, so other sections and unknown names return 1 as
// well. A name given twice in the profile keeps its last value.
int on_ini_value(void *user, const char *section, const char *name, const char *value) {
  auto *t = static_cast<IniTarget *>(user);
  if (*t->profile != section) return 1;
  t->found = true;
  if (std::strcmp(name, "aws_access_key_id") == 0) t->out->access_key = value;
  else if (std::strcmp(name, "aws_secret_access_key") == 0) t->out->secret_key = value;
  else if (std::strcmp(name, "aws_session_token") == 0) t->out->session_token = value;
  return 1;
}

}  // namespace

bool read_credentials_file(const std::string &path, const std::string &profile, Settings *out) {
  IniTarget t{&profile, out};
  const int r = ini_parse(path.c_str(), on_ini_value, &t);
  if (r == -1) return false;  // cannot be opened
  if (r != 0) throw Failure(path + ": line " + std::to_string(r) + " does not parse as INI");
  return t.found;
}

Settings settings_from_environment(const std::string &endpoint_option) {
  Settings s;
  s.region = env("AWS_REGION");
  if (s.region.empty()) s.region = env("AWS_DEFAULT_REGION");
  if (s.region.empty()) s.region = "us-east-1";
  s.endpoint = !endpoint_option.empty() ? endpoint_option : env("AWS_ENDPOINT_URL_S3");
  if (s.endpoint.empty()) s.endpoint = env("AWS_ENDPOINT_URL");
  if (s.endpoint.empty()) s.endpoint = "https://s3." + s.region + ".amazonaws.com";
  while (!s.endpoint.empty() && s.endpoint.back() == '/') s.endpoint.pop_back();
  if (s.endpoint.rfind("http://", 0) != 0 && s.endpoint.rfind("https://", 0) != 0)
    throw Failure("the S3 endpoint '" + s.endpoint + "' is no http:// or https:// address");

  s.access_key = env("AWS_ACCESS_KEY_ID");
  s.secret_key = env("AWS_SECRET_ACCESS_KEY");
  s.session_token = env("AWS_SESSION_TOKEN");
  if (!s.access_key.empty() && !s.secret_key.empty()) return s;
  // Half a key pair counts as none. The session token goes too, since one from the environment
  // must not be sent with keys from the file.
  s.access_key.clear();
  s.secret_key.clear();
  s.session_token.clear();

  std::string file = env("AWS_SHARED_CREDENTIALS_FILE");
  if (file.empty()) {
    const std::string home = env("HOME");
    if (!home.empty()) file = home + "/.aws/credentials";
  }
  std::string profile = env("AWS_PROFILE");
  if (profile.empty()) profile = "default";
  // A profile that is found but lacks one of the two keys falls through to the Failure below.
  if (!file.empty() && read_credentials_file(file, profile, &s) && !s.access_key.empty() && !s.secret_key.empty())
    return s;
  throw Failure("no S3 credentials: set AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY, or give the profile '" +
                profile + "' aws_access_key_id and aws_secret_access_key in " +
                (file.empty() ? std::string("~/.aws/credentials") : file));
}

}  // namespace vxavi::s3
