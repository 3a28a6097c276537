// The object store the storage tests write to: scripts/s3-test-server.sh started once for the
// test program (its main), the client settings it printed, and a fresh bucket per test.
#pragma once

#include <string>

#include "storage/s3_client.h"

namespace vxs3test {

// The endpoint and credentials of the running server (as a client takes them from the
// environment, which main sets).
vxavi::s3::Settings settings();
// A bucket of its own for the calling test, made on the server.
std::string fresh_bucket(const std::string &stem);
// The folder of the server's files and the script, for tests that stop and start it.
std::string server_dir();
std::string server_script();
// Stops or starts the server (the data stays); false when the script fails.
bool stop_server();
bool start_server();
// n random bytes from seed, and a file of them.
std::string random_bytes(std::size_t n, unsigned seed);
void write_bytes(const std::string &path, const std::string &data);

// awscli as a peer: `aws --endpoint-url ... ARGS` (standard output into *out); its exit status.
int aws(const std::string &args, std::string *out = nullptr);

}  // namespace vxs3test
