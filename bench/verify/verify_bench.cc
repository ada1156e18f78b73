// Verifies one package: verify_bench PACKAGE PUBLIC_KEY_FILE. Exit status 0
// when it is valid, 1 otherwise, so a timing run also checks the answer.
#include <cstdio>
#include <fstream>
#include <string>

#include "verify/package_signature.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s PACKAGE PUBLIC_KEY_FILE\n", argv[0]);
    return 2;
  }
  const std::string package = argv[1];
  std::ifstream keyFile(argv[2]);
  std::string comment, key;
  std::getline(keyFile, comment);
  std::getline(keyFile, key);
  const std::size_t slash = package.rfind('/');
  const std::string name = slash == std::string::npos ? package : package.substr(slash + 1);
  const verify::VerifyResult result = verify::VerifyPackageFile(package, name, key);
  if (result != verify::VerifyResult::kValid) {
    std::fprintf(stderr, "%s\n", verify::VerifyResultName(result));
    return 1;
  }
  return 0;
}
