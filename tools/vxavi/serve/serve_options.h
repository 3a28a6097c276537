// The options of vxavi serve as the command line gives them (main.cpp fills them in, the serve
// module reads them).
#pragma once

#include <string>
#include <vector>

namespace vxavi::serve {

struct ServeOptions {
  std::string config;                // a TOML file; empty: the one-line form
  std::string storage;               // the one-line form
  std::vector<std::string> cameras;  // NAME=SOURCE
  std::string segment_time;          // empty: the default
  std::string watchdog;
  std::string keep_free;
  std::string pattern;
  std::string http;                  // empty: the configuration's (127.0.0.1:8080)
  std::string http_token_file;
  std::string s3;                    // s3://BUCKET/PREFIX for every camera (the one-line form)
  std::string s3_endpoint;           // either form
  std::string viewers;               // live viewers per camera at a time; empty: the configuration's (8)
  bool check = false;                // only read and check the configuration
};

}  // namespace vxavi::serve
