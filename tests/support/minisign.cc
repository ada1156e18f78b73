/*
 * Drives the real minisign tool: it reads the key line out of a public key file, and it signs a
 * file by running minisign through Run, turning a failure into an exception.
 */
#include "support/minisign.h"

#include <cstddef>
#include <stdexcept>

#include "support/files.h"
#include "support/process.h"

namespace testsupport {

std::string PublicKeyLine(const std::string& pubFile) {
  const std::string pub = ReadFile(pubFile);
  const std::size_t first = pub.find('\n');
  // A file with a single line, or whose only newline is its last byte, has no key line.
  if (first == std::string::npos || first + 1 == pub.size())
    throw std::runtime_error(pubFile + ": no key line after the comment");
  const std::size_t second = pub.find('\n', first + 1);
  // Takes the text between the first and second newline, or up to the end when there is no second
  // one; "c\nKEY\n" gives "KEY".
  return pub.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
}

void SignFile(const std::string& file, const std::string& secretKey, const std::string& trustedComment) {
  RunOptions options;
  options.argv = {"minisign", "-S", "-s", secretKey, "-m", file, "-x", file + ".minisig", "-t", trustedComment};
  // Standard error is captured so that minisign's message reaches the exception text.
  options.captureStderr = true;
  const RunResult r = Run(options);
  if (r.exitStatus != 0)
    throw std::runtime_error("minisign could not sign " + file + " (status " + std::to_string(r.exitStatus) +
                             "): " + r.out);
}

}  // namespace testsupport
