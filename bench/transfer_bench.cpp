// Download time of the transport against curl, both fetching the same files from one local nginx
// in one run: a 1 KB file (the cost of a request: version files, small packets) and a 64 MiB file
// (throughput: large packets). The Transfer is polled at the engine's 100 ms cadence and, to see
// what the transport itself costs, as fast as an owner can (stepped at each change that a
// TransferWatch reports). Prints the median time of each and the ratios to curl's own transfer
// time (%{time_total}); the curl process's whole run, its start included, is shown beside it.
//
// Usage: transfer_bench [RUNS]   (default 5 runs of each fetch; needs /usr/sbin/nginx and curl)

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "net/connection.h"
#include "net/transfer.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "testing/nginx_posix.h"
#include "testing/temp_folder.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int32_t kSmallSize = 1024;
constexpr int32_t kLargeSize = 64 << 20;
// The owner's limit for the large file: its body plus room for the header.
constexpr int32_t kLargeLimit = kLargeSize + (1 << 20);

std::string FileBytes(int32_t size) {
  std::string bytes(static_cast<size_t>(size), '\0');
  uint32_t x = 2463534242u;
  for (char& c : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return bytes;
}

// One fetch with a Transfer polled every poll_ms, or (poll_ms 0) as fast as an owner can: stepped
// whenever a TransferWatch reports a change. Seconds, or -1 when the body did not arrive whole.
double FetchWithTransfer(uint16_t port, const std::string& path, int32_t size, int poll_ms) {
  Clock::time_point start = Clock::now();
  net::TransferWatch watch;
  net::Transfer t("127.0.0.1", port, path, "", "", 0, kLargeLimit);
  for (;;) {
    if (t.step()) break;
    if (poll_ms > 0) {
      platform::SleepMs(static_cast<uint32_t>(poll_ms));
    } else {
      watch.wait(100);
    }
  }
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (t.getStatusCode() != 200 || t.getContentLength() != size || t.getBody() == nullptr ||
      t.getDataLength() - static_cast<int32_t>(t.getBody() - t.getData()) != size) {
    return -1;
  }
  return seconds;
}

struct CurlTimes {
  double own = -1;      // the transfer time curl reports (%{time_total})
  double process = -1;  // the whole run of the curl process, its start included
};

// One fetch by curl into a file; negative times when curl failed or the file is not whole.
CurlTimes FetchWithCurl(uint16_t port, const std::string& path, int32_t size,
                        const std::string& scratch) {
  std::string url = "http://127.0.0.1:" + std::to_string(port) + path;
  std::string out = scratch + "/curl.out";
  std::string report = scratch + "/curl.time";
  const char* argv[] = {"curl",      "-s", "--noproxy",     "*",         "-o",
                        out.c_str(), "-w", "%{time_total}", url.c_str(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, report.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  CurlTimes times;
  Clock::time_point start = Clock::now();
  pid_t pid = 0;
  int spawned = posix_spawnp(&pid, "curl", &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return times;
  int status = 0;
  waitpid(pid, &status, 0);
  double process = std::chrono::duration<double>(Clock::now() - start).count();
  std::string got, own;
  bool whole = WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
               platform::ReadWholeFile(out, &got) && got.size() == static_cast<size_t>(size) &&
               platform::ReadWholeFile(report, &own);
  platform::RemoveFile(out);
  platform::RemoveFile(report);
  if (whole) {
    times.own = std::atof(own.c_str());
    times.process = process;
  }
  return times;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  if (!testing_support::NginxServer::Installed()) {
    std::fprintf(stderr, "transfer_bench: %s is not installed\n",
                 testing_support::NginxServer::kProgram);
    return 1;
  }
  char scratch_template[] = "/tmp/transfer-bench-XXXXXX";
  const char* scratch = mkdtemp(scratch_template);
  if (scratch == nullptr || !platform::SetWorkingFolder(scratch)) {
    std::fprintf(stderr, "transfer_bench: no scratch folder\n");
    return 1;
  }
  const std::string root = scratch;
  platform::MakeFolder("www");
  platform::MakeFolder("nginx");
  if (!platform::WriteWholeFile("www/small.bin", FileBytes(kSmallSize)) ||
      !platform::WriteWholeFile("www/large.bin", FileBytes(kLargeSize))) {
    std::fprintf(stderr, "transfer_bench: cannot write the files\n");
    return 1;
  }
  uint16_t port = testing_support::NginxServer::FreeLoopbackPort();
  int result = 0;
  {
    testing_support::NginxServer nginx(root + "/nginx", root + "/www", port);
    if (!nginx.started() || !nginx.WaitUntilListening()) {
      std::fprintf(stderr, "transfer_bench: nginx did not start\n");
      result = 1;
    } else {
      net::HTTPConnection::startup();  // "logNet.txt" goes to the scratch folder
      struct File {
        const char* label;
        const char* path;
        int32_t size;
      };
      const File files[] = {{"1 KB", "/small.bin", kSmallSize},
                            {"64 MiB", "/large.bin", kLargeSize}};
      std::printf("transfer_bench: %d runs of each fetch, median seconds\n\n", runs);
      std::printf("%-7s %14s %14s %10s %13s %14s %14s\n", "file", "Transfer@100ms", "Transfer@fast",
                  "curl", "curl process", "100ms / curl", "fast / curl");
      for (const File& file : files) {
        std::vector<double> cadence, fast, curl, curl_process;
        for (int i = 0; i < runs && result == 0; ++i) {
          double a = FetchWithTransfer(port, file.path, file.size, 100);
          double b = FetchWithTransfer(port, file.path, file.size, 0);
          CurlTimes c = FetchWithCurl(port, file.path, file.size, root);
          if (a < 0 || b < 0 || c.own < 0) {
            std::fprintf(stderr, "transfer_bench: a fetch of %s failed (%s)\n", file.path,
                         a < 0   ? "Transfer@100ms"
                         : b < 0 ? "Transfer@fast"
                                 : "curl");
            result = 1;
          }
          cadence.push_back(a);
          fast.push_back(b);
          curl.push_back(c.own);
          curl_process.push_back(c.process);
        }
        if (result != 0) break;
        double m_cadence = Median(cadence), m_fast = Median(fast), m_curl = Median(curl);
        std::printf("%-7s %14.3f %14.3f %10.4f %13.3f %14.1f %14.1f\n", file.label, m_cadence,
                    m_fast, m_curl, Median(curl_process), m_cadence / m_curl, m_fast / m_curl);
      }
      net::HTTPConnection::shutdown();
    }
  }
  platform::SetWorkingFolder("/");
  testing_support::RemoveTree(root);
  return result;
}
