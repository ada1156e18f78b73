// The publisher this launcher serves: build settings, compiled in.
#pragma once

#include <string>

struct PublisherSettings {
  std::string host;        ///< host or host:port of the web and application server
  std::string publicKey;  ///< base64 line of the minisign public key
};

/// Link-time seam: the program links the build's settings
/// (src/app/publisher_settings.cc.in); tests link their own.
const PublisherSettings& Publisher();
