# The publisher's host and signing key are build settings: nothing is read at
# run time. The defaults serve the demo publisher on loopback with the demo key.
set(DEZEZ_DEMO_HOST "127.0.0.1:18480")
file(STRINGS "${PROJECT_SOURCE_DIR}/demo/keys/demo.pub" _demo_pub_lines)
list(GET _demo_pub_lines 1 DEZEZ_DEMO_KEY)

set(DEZEZ_PUBLISHER_HOST "${DEZEZ_DEMO_HOST}" CACHE STRING
    "Publisher web host (host or host:port) of the version file, the packages and the client URL")
set(DEZEZ_PUBLISHER_KEY "${DEZEZ_DEMO_KEY}" CACHE STRING
    "Base64 line of the publisher's minisign public key")
option(DEZEZ_RELEASE "Release build: the publisher host and key must be set, the demo key is refused" OFF)

if(DEZEZ_PUBLISHER_HOST STREQUAL "" OR DEZEZ_PUBLISHER_HOST MATCHES "[/ \"\\\\]")
  message(FATAL_ERROR "DEZEZ_PUBLISHER_HOST must be a host or host:port, got '${DEZEZ_PUBLISHER_HOST}'")
endif()
if(NOT DEZEZ_PUBLISHER_KEY MATCHES "^[A-Za-z0-9+/]+=*$")
  message(FATAL_ERROR "DEZEZ_PUBLISHER_KEY must be the base64 line of a minisign public key")
endif()
if(DEZEZ_RELEASE)
  if(DEZEZ_PUBLISHER_KEY STREQUAL DEZEZ_DEMO_KEY)
    message(FATAL_ERROR "A release build refuses the demo key: set DEZEZ_PUBLISHER_KEY to the publisher's key")
  endif()
  if(DEZEZ_PUBLISHER_HOST STREQUAL DEZEZ_DEMO_HOST)
    message(FATAL_ERROR "A release build needs the publisher's host: set DEZEZ_PUBLISHER_HOST")
  endif()
endif()
