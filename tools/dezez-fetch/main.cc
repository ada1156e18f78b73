// dezez-fetch URL FILE: runs the launcher's download once. Exit status 0 when
// it returned true, 1 when it returned false, 2 on wrong usage; one line on
// standard error says what happened.
#include <cinttypes>
#include <cstdio>

#include "fetch/download_http.h"
#include "net/http_send.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: dezez-fetch URL FILE\n");
    return 2;
  }
  fetch::DownloadReport report;
  const bool ok = fetch::DownloadHTTP(argv[1], argv[2], {.receiveTimeoutMs = net::kReceiveTimeoutMs}, &report);
  std::fprintf(stderr,
               "%s: status %d, redirects %d, body bytes received %" PRIu64
               ", bytes written %" PRIu64 "%s%s\n",
               ok ? "ok" : "failed", report.finalStatus, report.redirects, report.bodyBytes,
               report.bytesWritten, report.failure.empty() ? "" : ", ",
               report.failure.c_str());
  return ok ? 0 : 1;
}
