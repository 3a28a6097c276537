/*
 * Carries out S3 operations over HTTP, with one libcurl handle per Client. Each Client request
 * goes through perform(), which signs and sends it and returns the status, headers and body; the
 * calling method decides which statuses it accepts and passes the others to fail(), which throws
 * an S3Error. Bytes going up are hashed while they are sent, and the digest is then compared with
 * the ETag the server returns. upload_file() builds on these methods: one PUT or a multipart
 * upload, then a HEAD to confirm the result. Errors say whether a retry makes sense, but no
 * function here repeats a request itself. Handle and counters are used without a lock, so parallel
 * senders each need their own Client.
 */
#include "storage/s3_client.h"

#include <curl/curl.h>
#include <expat.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

namespace vxavi::s3 {

namespace {

// --- hashing

struct Md5 {
  EVP_MD_CTX *ctx = EVP_MD_CTX_new();
  Md5() { reset(); }
  ~Md5() { EVP_MD_CTX_free(ctx); }
  Md5(const Md5 &) = delete;
  Md5 &operator=(const Md5 &) = delete;
  // Starts a new digest on the same context. The constructor relies on it, and so does Body::seek
  // when a body is sent a second time.
  void reset() {
    if (ctx == nullptr || EVP_DigestInit_ex(ctx, EVP_md5(), nullptr) != 1) throw Failure("MD5 is not available");
  }
  void add(const void *p, std::size_t n) { EVP_DigestUpdate(ctx, p, n); }
  // Finishes the digest and returns its 16 binary bytes, not hex text. Nothing may be added
  // afterwards, nor raw() called again, until reset() has run; callers that need the value twice
  // keep it.
  std::string raw() {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_DigestFinal_ex(ctx, out, &n);
    return std::string(reinterpret_cast<char *>(out), n);
  }
};

// Lower-case digits matter: the result is compared as text with the server's ETag. The byte 0xAF
// becomes "af".
std::string hex(const std::string &raw) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : raw) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// S3's URI encoding: everything but the unreserved characters (and '/' in a key's path).
std::string uri_encode(const std::string &s, bool keep_slash) {
  // Percent escapes use upper-case digits, as S3's signing rules ask. With keep_slash "a b/c"
  // becomes "a%20b/c"; without it, as for query values, "a%20b%2Fc". The loop variable is unsigned
  // so that bytes of 0x80 and above index the digit table correctly.
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || (keep_slash && c == '/')) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 15];
    }
  }
  return out;
}

// ETags arrive in double quotes in headers and in XML. Text without a quote at both ends comes
// back unchanged.
std::string unquote(std::string s) {
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"') s = s.substr(1, s.size() - 2);
  return s;
}

// --- XML: each element's text by its name and its parent's name, in document order.

struct XmlElement {
  std::string parent;
  std::string name;
  std::string text;
};

// State for one parse. stack and texts grow and shrink together: the open elements' names and the
// text gathered for each. An element joins out at its end tag, so children come before their
// parent: a Contents holding a Key yields Key first, then Contents. Client::list depends on that
// order.
struct XmlReader {
  std::vector<std::string> stack;
  std::vector<std::string> texts;
  std::vector<XmlElement> out;
};

void XMLCALL xml_start(void *user, const XML_Char *name, const XML_Char **) {
  auto *r = static_cast<XmlReader *>(user);
  r->stack.emplace_back(name);
  r->texts.emplace_back();
}
// The element is popped before the parent is looked up, so that the top of the stack is then its
// parent. The root element keeps an empty parent.
void XMLCALL xml_end(void *user, const XML_Char *) {
  auto *r = static_cast<XmlReader *>(user);
  XmlElement e;
  e.name = r->stack.back();
  e.text = r->texts.back();
  r->stack.pop_back();
  r->texts.pop_back();
  if (!r->stack.empty()) e.parent = r->stack.back();
  r->out.push_back(std::move(e));
}
// Expat may deliver one element's text in several calls, at an entity or a line break for
// instance, so it is appended rather than assigned.
void XMLCALL xml_text(void *user, const XML_Char *s, int len) {
  auto *r = static_cast<XmlReader *>(user);
  if (!r->texts.empty()) r->texts.back().append(s, static_cast<std::size_t>(len));
}

// False when the text is no XML (an error page of a proxy, say).
bool parse_xml(const std::string &text, std::vector<XmlElement> *out) {
  XmlReader r;
  XML_Parser p = XML_ParserCreate(nullptr);
  if (p == nullptr) return false;
  XML_SetUserData(p, &r);
  XML_SetElementHandler(p, xml_start, xml_end);
  XML_SetCharacterDataHandler(p, xml_text);
  // The final flag tells Expat that this is the whole document, so empty or cut-off text fails
  // here. In that case *out is left as it was. The size fits an int because perform() limits kept
  // replies to 64 MiB.
  const bool ok = XML_Parse(p, text.data(), static_cast<int>(text.size()), 1) == XML_STATUS_OK;
  XML_ParserFree(p);
  if (ok) *out = std::move(r.out);
  return ok;
}

// The first match at any depth wins. A missing element and an empty one both give an empty string,
// so callers treat the two alike.
std::string xml_value(const std::vector<XmlElement> &doc, const std::string &name) {
  for (const XmlElement &e : doc)
    if (e.name == name) return e.text;
  return {};
}

// libcurl's global setup is not guaranteed to be thread-safe when left to the first handle, so it
// runs once, before any handle is made.
void curl_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// libcurl calls this once per header line. Names are stored in lower case because servers vary
// their spelling, and lookups such as "etag" depend on it. A repeated header keeps its last value,
// and the blank line that ends the headers matches neither branch. Returning anything but the full
// size would make libcurl abort the transfer.
size_t on_header(char *p, size_t size, size_t n, void *user) {
  auto *h = static_cast<std::map<std::string, std::string> *>(user);
  std::string line(p, size * n);
  const std::size_t colon = line.find(':');
  if (colon != std::string::npos) {
    std::string name = line.substr(0, colon);
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    std::string value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.erase(0, 1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) value.pop_back();
    (*h)[name] = value;
  } else if (line.rfind("HTTP/", 0) == 0) {
    h->clear();  // a new response (after 100 Continue)
  }
  return size * n;
}

size_t on_body(char *p, size_t size, size_t n, void *user) {
  static_cast<std::string *>(user)->append(p, size * n);
  return size * n;
}

// Replies of more than this (an error page, a listing) are not kept whole.
constexpr std::size_t kMaxKeptReply = 64u << 20;

}  // namespace

// What a request sends: nothing, bytes in memory, or a span of a file. The span is hashed as it
// goes, so that the MD5 checked against the server's ETag is that of the bytes sent.
struct Client::Body {
  // Borrowed, like fd: whoever fills in the Body keeps the bytes or the open file alive until
  // perform() returns. When bytes is set, fd and offset are ignored.
  const std::string *bytes = nullptr;
  int fd = -1;
  uint64_t offset = 0;
  // Must be the exact length: it is announced to the server before the first byte is read, and
  // read() stops there.
  uint64_t size = 0;
  uint64_t sent = 0;
  int error = 0;
  Md5 md5;

  // libcurl's read callback. It hands out at most what is left of the span, and 0 once everything
  // is sent, which ends the body.
  static size_t read(char *out, size_t size, size_t n, void *user) {
    auto *b = static_cast<Body *>(user);
    const uint64_t want = std::min<uint64_t>(size * n, b->size - b->sent);
    if (want == 0) return 0;
    if (b->bytes != nullptr) {
      std::memcpy(out, b->bytes->data() + b->sent, want);
    } else {
      // pread takes an absolute position: with offset 1000 and 200 bytes sent it reads from 1200.
      // A short read is fine, since only the bytes obtained are hashed and counted, and libcurl
      // asks again for the rest.
      const ssize_t got = pread(b->fd, out, want, static_cast<off_t>(b->offset + b->sent));
      if (got <= 0) {
        b->error = got < 0 ? errno : EIO;  // a file that shrank is an error, not a short object
        return CURL_READFUNC_ABORT;
      }
      b->md5.add(out, static_cast<std::size_t>(got));
      b->sent += static_cast<uint64_t>(got);
      return static_cast<size_t>(got);
    }
    b->md5.add(out, want);
    b->sent += want;
    return want;
  }
  // Only a rewind to the start is supported, since the digest cannot be wound back to a point in
  // the middle.
  static int seek(void *user, curl_off_t offset, int origin) {
    auto *b = static_cast<Body *>(user);
    if (origin != SEEK_SET || offset != 0) return CURL_SEEKFUNC_CANTSEEK;
    b->sent = 0;  // sent again from the start (after a redirect or an authentication retry)
    // Without this the digest would cover the bytes of both attempts and never match the ETag.
    b->md5.reset();
    return CURL_SEEKFUNC_OK;
  }
};

std::string md5_hex(const void *data, std::size_t size) {
  Md5 m;
  m.add(data, size);
  return hex(m.raw());
}

// S3's ETag for a multipart object is the MD5 of the parts' binary digests joined in part order,
// then a dash and the number of parts, so three parts end in "-3". Hex digests or another order
// would give a different value.
std::string multipart_etag(const std::vector<std::string> &part_md5_raw) {
  Md5 m;
  for (const std::string &p : part_md5_raw) m.add(p.data(), p.size());
  return hex(m.raw()) + "-" + std::to_string(part_md5_raw.size());
}

uint64_t part_size_for(uint64_t object_size, uint64_t wanted) {
  // A wanted size below the minimum, zero included, is raised to it. The size then doubles until
  // the rounded-up number of parts is within kMaxParts; the rounding works as in 25 bytes at 10
  // per part: (25 + 9) / 10 = 3.
  uint64_t part = std::max(wanted, kMinPartSize);
  while ((object_size + part - 1) / part > kMaxParts) part *= 2;
  return part;
}

Client::Client(Settings settings) : settings_(std::move(settings)) {
  curl_init_once();
  curl_ = curl_easy_init();
  if (curl_ == nullptr) throw Failure("libcurl could not make a handle");
}

Client::~Client() { curl_easy_cleanup(static_cast<CURL *>(curl_)); }

// Sends one request and returns whatever HTTP status came back; it throws only when the transfer
// itself failed. query must already be encoded. PUT and POST need a body, if only an empty one,
// because its size is read below. With sink_into, a successful reply's bytes go there instead of
// into Reply::body.
Client::Reply Client::perform(const std::string &method, const std::string &bucket, const std::string &key,
                              const std::string &query, Body *body, const std::vector<std::string> &headers,
                              const std::string &what, std::string *sink_into) {
  CURL *c = static_cast<CURL *>(curl_);
  // Clears the options of the previous request, so that an upload's settings do not reach the next
  // GET. Open connections survive the reset and are used again.
  curl_easy_reset(c);
  // Appended piece by piece: GCC 12 at -O3 takes "/" + string for an overlapping copy.
  std::string url = settings_.endpoint;
  url += '/';
  url += bucket;
  if (!key.empty()) {
    url += '/';
    url += uri_encode(key, true);
  }
  if (!query.empty()) {
    url += '?';
    url += query;
  }
  // The form libcurl expects is provider, second provider, region and service, for example
  // "aws:amz:us-east-1:s3".
  const std::string sigv4 = "aws:amz:" + settings_.region + ":s3";
  Reply r;
  std::string error_body;
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  // Keeps libcurl from using signals for its timeouts, which would be unsound with several sender
  // threads in the process.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_AWS_SIGV4, sigv4.c_str());
  // USERNAME and PASSWORD apart: an access key may hold ':' (Swift's account:user).
  curl_easy_setopt(c, CURLOPT_USERNAME, settings_.access_key.c_str());
  curl_easy_setopt(c, CURLOPT_PASSWORD, settings_.secret_key.c_str());
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 10L);
  // A transfer that moves nothing for a minute has stalled.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 60L);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &r.headers);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, sink_into != nullptr ? sink_into : &r.body);

  curl_slist *list = nullptr;
  std::vector<std::string> all = headers;
  if (!settings_.session_token.empty()) all.push_back("x-amz-security-token: " + settings_.session_token);
  // S3 wants the payload's SHA-256 named in every request, and libcurl signs what this header
  // says. A body is sent as it is read, so its hash is not known in advance: the MD5 checked
  // against the server's ETag guards it instead. (No "Expect:" to drop 100-continue: libcurl
  // 7.88 would sign the removed header.)
  all.push_back(body != nullptr ? "x-amz-content-sha256: UNSIGNED-PAYLOAD"
                                : "x-amz-content-sha256: e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // libcurl copies each string but not the list itself, so the list has to live until the transfer
  // is over and is freed after it.
  for (const std::string &h : all) list = curl_slist_append(list, h.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, list);

  if (body != nullptr) {
    // POST bodies come through this callback too, because no POSTFIELDS are set.
    curl_easy_setopt(c, CURLOPT_READFUNCTION, &Body::read);
    curl_easy_setopt(c, CURLOPT_READDATA, body);
    curl_easy_setopt(c, CURLOPT_SEEKFUNCTION, &Body::seek);
    curl_easy_setopt(c, CURLOPT_SEEKDATA, body);
  }
  // NOBODY also tells libcurl not to wait for the bytes that a HEAD reply's Content-Length
  // announces.
  if (method == "HEAD") {
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else if (method == "PUT") {
    curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(body->size));
  } else if (method == "POST") {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size));
  } else if (method != "GET") {
    // DELETE takes this path. GET needs no option, being the default after the reset.
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
  }

  // An error reply is read into the reply, not into the caller's sink.
  ++requests_;
  const CURLcode rc = curl_easy_perform(c);
  curl_slist_free_all(list);
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.status);
  curl_off_t down = 0;
  long header_bytes = 0;
  curl_easy_getinfo(c, CURLINFO_SIZE_DOWNLOAD_T, &down);
  curl_easy_getinfo(c, CURLINFO_HEADER_SIZE, &header_bytes);
  // Counted before the result is checked, so failed transfers are included, as they are in
  // requests_.
  bytes_received_ += static_cast<uint64_t>(down) + static_cast<uint64_t>(header_bytes);
  if (rc != CURLE_OK) {
    std::string why = curl_easy_strerror(rc);
    // An error recorded by Body::read means the local file could not be read. It is reported as
    // not retryable, whereas a missing answer from the server below is marked retryable.
    if (body != nullptr && body->error != 0) {
      throw S3Error("s3://" + bucket + "/" + key + ": " + what + ": reading the file failed: " +
                        std::strerror(body->error),
                    0, "", false);
    }
    throw S3Error("s3://" + bucket + (key.empty() ? "" : "/" + key) + ": " + what + ": no answer from " +
                      settings_.endpoint + ": " + why,
                  0, "", true);
  }
  // What landed in the sink is an error document here, not object data. Moving it into the reply
  // lets fail() parse it and leaves the caller's string empty.
  if (sink_into != nullptr && (r.status < 200 || r.status >= 300)) {
    r.body = *sink_into;
    sink_into->clear();
  }
  if (r.body.size() > kMaxKeptReply) r.body.resize(kMaxKeptReply);
  return r;
}

// Never returns. The message takes the code and text from S3's XML error when there is one, and
// otherwise the bare status, as for a HEAD, whose reply has no body.
void Client::fail(const std::string &what, const std::string &bucket, const std::string &key, const Reply &r) const {
  std::vector<XmlElement> doc;
  std::string code, message;
  if (!r.body.empty() && parse_xml(r.body, &doc)) {
    code = xml_value(doc, "Code");
    message = xml_value(doc, "Message");
  }
  std::string answer = std::to_string(r.status);
  if (!code.empty()) answer += " " + code;
  if (!message.empty()) answer += ": " + message;
  if (code.empty() && message.empty() && r.status == 404) answer += " (not found)";
  // Server-side trouble and throttling are worth another try. The codes are checked besides the
  // status because they can come with others: RequestTimeout is sent with 400, and a late
  // completion error with 200. A plain 403 is final.
  const bool retryable = r.status >= 500 || r.status == 429 || code == "RequestTimeout" || code == "SlowDown" ||
                         code == "InternalError";
  std::string where = "s3://" + bucket;
  if (!key.empty()) where += "/" + key;
  throw S3Error(where + ": " + what + " refused by " + settings_.endpoint + ": " + answer, r.status, code, retryable);
}

void Client::create_bucket(const std::string &bucket) {
  std::string none;
  Body b;
  // Points at an empty string so that perform() has a body of size 0 to announce.
  b.bytes = &none;
  const Reply r = perform("PUT", bucket, "", "", &b, {}, "creating the bucket");
  if (r.status != 200) fail("creating the bucket", bucket, "", r);
}

void Client::check_bucket(const std::string &bucket) {
  // A listing of one key proves both the bucket and the right to read it; HEAD would give no
  // error text to show.
  const Reply r = perform("GET", bucket, "", "list-type=2&max-keys=1", nullptr, {}, "listing the bucket");
  if (r.status != 200) fail("listing the bucket", bucket, "", r);
}

// A missing object is a normal answer, returned as nullopt; any other status than 200 throws.
std::optional<ObjectInfo> Client::head(const std::string &bucket, const std::string &key) {
  const Reply r = perform("HEAD", bucket, key, "", nullptr, {}, "HEAD");
  if (r.status == 404) return std::nullopt;
  if (r.status != 200) fail("HEAD", bucket, key, r);
  ObjectInfo o;
  o.key = key;
  const auto len = r.headers.find("content-length");
  if (len != r.headers.end()) o.size = std::stoull(len->second);
  const auto etag = r.headers.find("etag");
  if (etag != r.headers.end()) o.etag = unquote(etag->second);
  return o;
}

namespace {
// Closes the descriptor on every way out, including when a request throws. Each upload call opens
// its own, so parallel parts share none.
struct Fd {
  int fd;
  explicit Fd(const std::string &path) : fd(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    if (fd < 0) throw Failure(path + ": cannot open: " + std::strerror(errno));
  }
  ~Fd() { close(fd); }
  Fd(const Fd &) = delete;
  Fd &operator=(const Fd &) = delete;
};
}  // namespace

namespace {

// The server's ETag for a body stored in one request: the MD5 of the bytes sent, or the
// request failed (retried: a body damaged on the way).
std::string checked_etag(const std::map<std::string, std::string> &headers, long status, const std::string &sent_md5,
                         const std::string &where) {
  // A missing ETag counts as an empty one and so fails the comparison.
  const auto etag = headers.find("etag");
  const std::string got = etag != headers.end() ? unquote(etag->second) : std::string();
  if (got != sent_md5)
    throw S3Error(where + ": the server confirmed ETag '" + got + "' for bytes whose MD5 is " + sent_md5, status,
                  "BadDigest", true);
  return got;
}

}  // namespace

std::string Client::put_file(const std::string &bucket, const std::string &key, const std::string &path,
                             uint64_t offset, uint64_t size) {
  Fd f(path);
  Body b;
  b.fd = f.fd;
  b.offset = offset;
  b.size = size;
  const Reply r = perform("PUT", bucket, key, "", &b, {"Content-Type: application/octet-stream"}, "PUT");
  if (r.status != 200) fail("PUT", bucket, key, r);
  // The digest is complete only after perform() has pulled the whole span through Body::read, so
  // it cannot be taken earlier.
  return checked_etag(r.headers, r.status, hex(b.md5.raw()), "s3://" + bucket + "/" + key);
}

std::string Client::put_bytes(const std::string &bucket, const std::string &key, const std::string &data,
                              const std::string &content_type) {
  Body b;
  b.bytes = &data;
  b.size = data.size();
  const Reply r = perform("PUT", bucket, key, "", &b, {"Content-Type: " + content_type}, "PUT");
  if (r.status != 200) fail("PUT", bucket, key, r);
  return checked_etag(r.headers, r.status, hex(b.md5.raw()), "s3://" + bucket + "/" + key);
}

std::string Client::create_multipart(const std::string &bucket, const std::string &key) {
  std::string none;
  Body b;
  b.bytes = &none;
  // "uploads=" rather than "uploads": the query is signed as it is written.
  const Reply r = perform("POST", bucket, key, "uploads=", &b, {"Content-Type: application/octet-stream"},
                          "starting a multipart upload");
  if (r.status != 200) fail("starting a multipart upload", bucket, key, r);
  std::vector<XmlElement> doc;
  std::string id;
  if (parse_xml(r.body, &doc)) id = xml_value(doc, "UploadId");
  // Covers both a reply that is no XML and one without an UploadId; the parts cannot be addressed
  // without it.
  if (id.empty())
    throw S3Error("s3://" + bucket + "/" + key + ": the server gave no upload id", r.status, "", true);
  return id;
}

std::string Client::upload_part(const std::string &bucket, const std::string &key, const std::string &upload_id,
                                int number, const std::string &path, uint64_t offset, uint64_t size) {
  Fd f(path);
  Body b;
  b.fd = f.fd;
  b.offset = offset;
  b.size = size;
  const std::string what = "uploading part " + std::to_string(number);
  const Reply r = perform("PUT", bucket, key,
                          "partNumber=" + std::to_string(number) + "&uploadId=" + uri_encode(upload_id, false), &b, {},
                          what);
  if (r.status != 200) fail(what, bucket, key, r);
  // Kept in a variable because raw() ends the digest. The binary form is returned since
  // multipart_etag() hashes it, while the check needs hex.
  const std::string raw = b.md5.raw();
  checked_etag(r.headers, r.status, hex(raw), "s3://" + bucket + "/" + key + ": part " + std::to_string(number));
  return raw;
}

// Entry i of part_md5_raw belongs to part number i + 1, so the vector must hold all parts in order
// without gaps.
std::string Client::complete_multipart(const std::string &bucket, const std::string &key,
                                       const std::string &upload_id, const std::vector<std::string> &part_md5_raw) {
  std::string xml = "<CompleteMultipartUpload>";
  for (std::size_t i = 0; i < part_md5_raw.size(); ++i)
    xml += "<Part><PartNumber>" + std::to_string(i + 1) + "</PartNumber><ETag>\"" + hex(part_md5_raw[i]) +
           "\"</ETag></Part>";
  xml += "</CompleteMultipartUpload>";
  Body b;
  b.bytes = &xml;
  b.size = xml.size();
  const Reply r = perform("POST", bucket, key, "uploadId=" + uri_encode(upload_id, false), &b,
                          {"Content-Type: application/xml"}, "completing the multipart upload");
  std::vector<XmlElement> doc;
  const bool xml_ok = parse_xml(r.body, &doc);
  // S3 may answer 200 and put an error in the body of a completion that failed late.
  if (r.status != 200 || (xml_ok && !xml_value(doc, "Code").empty()))
    fail("completing the multipart upload", bucket, key, r);
  // Worked out from the digests of the bytes sent, independently of the reply, so a wrongly
  // assembled object shows up. A reply without a readable ETag fails the comparison as well.
  const std::string expected = multipart_etag(part_md5_raw);
  const std::string got = xml_ok ? unquote(xml_value(doc, "ETag")) : std::string();
  if (got != expected)
    throw S3Error("s3://" + bucket + "/" + key + ": the server confirmed ETag '" + got + "' for parts whose ETag is " +
                      expected,
                  r.status, "BadDigest", true);
  return got;
}

void Client::abort_multipart(const std::string &bucket, const std::string &key, const std::string &upload_id) {
  const Reply r = perform("DELETE", bucket, key, "uploadId=" + uri_encode(upload_id, false), nullptr, {},
                          "aborting a multipart upload");
  // Gone already (completed or aborted before a crash) is what was wanted.
  if (r.status != 204 && r.status != 200 && r.status != 404) fail("aborting a multipart upload", bucket, key, r);
}

// Follows the listing page by page and returns keys after start_after up to and including
// stop_after. An empty bound is open, and max_objects 0 means no limit.
std::vector<ObjectInfo> Client::list(const std::string &bucket, const std::string &prefix, const std::string &start_after,
                                     const std::string &stop_after, std::size_t max_objects) {
  std::vector<ObjectInfo> out;
  std::string token;
  for (;;) {
    // The query's names in order: it is signed as written.
    std::string q;
    if (!token.empty()) q += "continuation-token=" + uri_encode(token, false) + "&";
    q += "list-type=2&max-keys=1000";
    if (!prefix.empty()) q += "&prefix=" + uri_encode(prefix, false);
    // Goes with the first page only; from then on the continuation token holds the position.
    if (!start_after.empty() && token.empty()) q += "&start-after=" + uri_encode(start_after, false);
    const Reply r = perform("GET", bucket, "", q, nullptr, {}, "listing");
    if (r.status != 200) fail("listing", bucket, "", r);
    std::vector<XmlElement> doc;
    if (!parse_xml(r.body, &doc))
      throw S3Error("s3://" + bucket + ": the listing is no XML", r.status, "", true);
    ObjectInfo cur;
    bool truncated = false;
    std::string next;
    for (const XmlElement &e : doc) {
      // Gathers the fields of the entry being read. The Contents element itself follows its
      // children, and that is when the entry is complete. Deeper elements, such as those inside
      // Owner, have another parent and are passed over.
      if (e.parent == "Contents") {
        if (e.name == "Key") cur.key = e.text;
        else if (e.name == "Size") cur.size = std::stoull(e.text);
        else if (e.name == "ETag") cur.etag = unquote(e.text);
      } else if (e.name == "Contents") {
        // Keys come in ascending order, so the first one past the bound ends the listing and no
        // further page is asked for.
        if (!stop_after.empty() && cur.key > stop_after) return out;
        out.push_back(cur);
        if (max_objects != 0 && out.size() >= max_objects) return out;
        // Starts the next entry empty, so that a field it lacks is not inherited from this one.
        cur = ObjectInfo();
      } else if (e.name == "IsTruncated") {
        truncated = e.text == "true";
      } else if (e.name == "NextContinuationToken") {
        next = e.text;
      }
    }
    // A missing or repeated token ends the loop even if the server claims more, as it would
    // otherwise fetch the same page forever.
    if (!truncated || next.empty() || next == token) break;
    token = next;
  }
  return out;
}

std::string Client::get_range(const std::string &bucket, const std::string &key, uint64_t offset, uint64_t length) {
  std::string data;
  // With length 0 the range's last byte would lie before its first. In general the end is
  // inclusive: offset 100 and length 50 ask for bytes=100-149.
  if (length == 0) return data;
  const std::string range = "Range: bytes=" + std::to_string(offset) + "-" + std::to_string(offset + length - 1);
  const Reply r = perform("GET", bucket, key, "", nullptr, {range}, "GET", &data);
  if (r.status == 416) return {};  // past the end
  if (r.status != 206 && r.status != 200) fail("GET", bucket, key, r);
  // A server that ignores the range sends the whole object: keep the part asked for.
  if (r.status == 200) data = offset < data.size() ? data.substr(offset, length) : std::string();
  // The result may still be shorter than length when the object ends within the range, so callers
  // that need every byte compare sizes.
  if (data.size() > length) data.resize(length);
  return data;
}

std::string Client::get(const std::string &bucket, const std::string &key) {
  std::string data;
  const Reply r = perform("GET", bucket, key, "", nullptr, {}, "GET", &data);
  if (r.status != 200) fail("GET", bucket, key, r);
  return data;
}

void Client::delete_object(const std::string &bucket, const std::string &key) {
  const Reply r = perform("DELETE", bucket, key, "", nullptr, {}, "DELETE");
  // An object that is already gone counts as deleted, so a repeated delete succeeds.
  if (r.status != 204 && r.status != 200 && r.status != 404) fail("DELETE", bucket, key, r);
}

ObjectInfo upload_file(Client &c, const std::string &bucket, const std::string &key, const std::string &path,
                       uint64_t part_size, const std::function<void(const std::string &)> &on_multipart_started) {
  uint64_t size = 0;
  {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) throw Failure(path + ": " + std::strerror(errno));
    // Taken once, and all parts are laid out from it. If the file shrinks meanwhile, Body::read
    // reports an error; bytes appended later are not sent.
    size = static_cast<uint64_t>(st.st_size);
  }
  part_size = part_size_for(size, part_size);
  std::string etag;
  if (size <= part_size) {
    etag = c.put_file(bucket, key, path, 0, size);
  } else {
    const std::string id = c.create_multipart(bucket, key);
    // Called before any part goes up, so that the caller knows the id even if the process stops
    // midway.
    if (on_multipart_started) on_multipart_started(id);
    try {
      // Parts go up a few at a time, each sender with a connection of its own, as the ecosystem's
      // clients send them; their MD5s are kept by number.
      const std::size_t count = static_cast<std::size_t>((size + part_size - 1) / part_size);
      // Sized up front so that each sender writes only its own slot, without a lock.
      std::vector<std::string> parts(count);
      std::atomic<std::size_t> next{0};
      std::mutex failure_mutex;
      std::exception_ptr failure;
      auto send = [&](Client &client) {
        // The atomic increment gives each part to exactly one sender. For 25 MiB in parts of 10
        // MiB, i runs over 0, 1 and 2, and the last part is the remaining 5 MiB.
        for (std::size_t i; (i = next++) < count;) {
          try {
            const uint64_t off = i * part_size;
            parts[i] = client.upload_part(bucket, key, id, static_cast<int>(i + 1), path, off,
                                          std::min(part_size, size - off));
          } catch (...) {
            // An exception leaving a thread would end the process, so the first one is kept for
            // the caller. Setting next to count stops new parts from being claimed; those already
            // under way finish.
            std::lock_guard<std::mutex> lock(failure_mutex);
            if (!failure) failure = std::current_exception();
            next = count;
          }
        }
      };
      std::vector<std::thread> senders;
      std::vector<std::unique_ptr<Client>> clients;
      // Counts from 1 because the calling thread sends as well, using c. The clients are held by
      // pointer, so the references given to the threads stay valid as the vector grows.
      for (std::size_t t = 1; t < std::min<std::size_t>(count, kPartSenders); ++t) {
        clients.push_back(std::make_unique<Client>(c.settings()));
        senders.emplace_back(send, std::ref(*clients.back()));
      }
      send(c);
      // All senders must have ended before an exception leaves this block: they use its local
      // variables, and destroying a thread that is not joined terminates the process.
      for (std::thread &t : senders) t.join();
      if (failure) std::rethrow_exception(failure);
      etag = c.complete_multipart(bucket, key, id, parts);
    } catch (...) {
      try {
        // Discards the parts already stored. A failure here is swallowed so that the caller gets
        // the error that broke the upload.
        c.abort_multipart(bucket, key, id);
      } catch (const Failure &) {
        // the journal aborts it on the next try
      }
      throw;
    }
  }
  // Asks for the object afresh, so the returned size and ETag are what the server now holds under
  // the key; both must match what was sent.
  const std::optional<ObjectInfo> landed = c.head(bucket, key);
  if (!landed)
    throw S3Error("s3://" + bucket + "/" + key + ": stored, but the server does not find it", 404, "NoSuchKey", true);
  if (landed->size != size || landed->etag != etag)
    throw S3Error("s3://" + bucket + "/" + key + ": the server holds " + std::to_string(landed->size) +
                      " bytes with ETag " + landed->etag + ", not the " + std::to_string(size) + " bytes with ETag " +
                      etag + " sent",
                  200, "BadDigest", true);
  return *landed;
}

}  // namespace vxavi::s3
