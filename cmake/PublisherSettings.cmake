# The publisher's host and signing key are build settings: nothing is read at
# run time. The defaults serve the demo publisher on loopback with the demo key.
set(DEZEZ_DEMO_HOST "127.0.0.1:18480")
file(STRINGS "${PROJECT_SOURCE_DIR}/demo/keys/demo.pub" _demo_pub_lines)
list(GET _demo_pub_lines 1 DEZEZ_DEMO_KEY)

set(DEZEZ_PUBLISHER_HOST "${DEZEZ_DEMO_HOST}" CACHE STRING
    "Publisher web host (host or host:port) of the version file, the packages and the client URL")
set(DEZEZ_PUBLISHER_KEY "${DEZEZ_DEMO_KEY}" CACHE STRING
    "Base64 line of the publisher's minisign public key")
set(DEZEZ_VERSION_SIGNATURE "" CACHE FILEPATH
    "The published version file's signature (verzija1.txt.minisig): its timestamp is the floor below which a launcher without state refuses a version file")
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
  if(NOT DEZEZ_VERSION_SIGNATURE)
    message(FATAL_ERROR "A release build needs the floor timestamp: set DEZEZ_VERSION_SIGNATURE to the published verzija1.txt.minisig")
  endif()
endif()

# The floor: a launcher without state refuses a version file signed before
# it, so a fresh machine cannot be handed an old release. Taken from the
# release current when the bundle is built, it never refuses that one. The
# demo publisher signs at demo time, later than this demo floor.
set(DEZEZ_DEMO_FLOOR_TIMESTAMP 1735689600)  # 2025-01-01 00:00:00 UTC
if(DEZEZ_VERSION_SIGNATURE)
  if(NOT EXISTS "${DEZEZ_VERSION_SIGNATURE}")
    message(FATAL_ERROR "DEZEZ_VERSION_SIGNATURE: no file at ${DEZEZ_VERSION_SIGNATURE}")
  endif()
  file(STRINGS "${DEZEZ_VERSION_SIGNATURE}" _trusted_comment REGEX "^trusted comment: " LIMIT_COUNT 1)
  if(NOT _trusted_comment MATCHES "(^trusted comment: |\t)timestamp:([0-9]+)(\t|$)")
    message(FATAL_ERROR "DEZEZ_VERSION_SIGNATURE: expected a minisign signature whose trusted comment has a timestamp, in ${DEZEZ_VERSION_SIGNATURE}")
  endif()
  set(DEZEZ_FLOOR_TIMESTAMP "${CMAKE_MATCH_2}")
  # A new release means a new floor: configure again when the file changes.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${DEZEZ_VERSION_SIGNATURE}")
else()
  set(DEZEZ_FLOOR_TIMESTAMP "${DEZEZ_DEMO_FLOOR_TIMESTAMP}")
endif()
set(DEZEZ_FLOOR_TIMESTAMP "${DEZEZ_FLOOR_TIMESTAMP}" CACHE INTERNAL "The floor timestamp compiled in")
