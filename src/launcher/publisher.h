// The publisher this launcher serves: build settings, compiled in.
#pragma once

#include <cstdint>
#include <string>

struct PublisherSettings {
  std::string host;        ///< host or host:port of the web and application server
  std::string publicKey;  ///< base64 line of the minisign public key
  /// No version file signed before this is accepted (seconds since 1970):
  /// the release current when the bundle was built.
  std::uint64_t floorTimestamp = 0;
};

/// The build's settings (src/app/publisher_settings.cc.in, the library
/// dezez_publisher_settings): the program hands them to its body, and the
/// tools that must agree with it read them.
const PublisherSettings& Publisher();
