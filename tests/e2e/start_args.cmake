# Sets DEZEZ_E2E_PUBLISHER_SERVABLE when the tests can serve the compiled-in
# publisher: its host is a loopback address with a port (served inside private
# network namespaces) and its key the demo key (the tests sign with it), and
# minisign is there to sign. Sets DEZEZ_E2E_START_ARGS to the command line
# shared by start/test_start.py, faults/test_faults.py and trust/test_trust.py,
# or to nothing when these tests cannot run here (nginx and the X tools must
# exist too).
set(DEZEZ_E2E_PUBLISHER_SERVABLE OFF)
set(DEZEZ_E2E_START_ARGS "")
find_program(DEZEZ_NGINX nginx PATHS /usr/sbin)
find_program(DEZEZ_MINISIGN minisign)
if(NOT DEZEZ_PUBLISHER_HOST MATCHES "^(127\\.[0-9]+\\.[0-9]+\\.[0-9]+|localhost):[0-9]+$")
  message(STATUS "e2e tests with a publisher: off (publisher host ${DEZEZ_PUBLISHER_HOST} is not loopback:port)")
elseif(NOT DEZEZ_PUBLISHER_KEY STREQUAL DEZEZ_DEMO_KEY)
  message(STATUS "e2e tests with a publisher: off (the tests sign with the demo key)")
elseif(NOT DEZEZ_MINISIGN)
  message(STATUS "e2e tests with a publisher: off (minisign missing)")
else()
  set(DEZEZ_E2E_PUBLISHER_SERVABLE ON)
endif()
if(DEZEZ_E2E_PUBLISHER_SERVABLE AND NOT DEZEZ_NGINX)
  message(STATUS "start e2e tests: off (nginx missing)")
elseif(DEZEZ_E2E_PUBLISHER_SERVABLE AND DEZEZ_E2E_X AND TARGET project1 AND TARGET stand_in_java
       AND TARGET reference_box)
  set(DEZEZ_E2E_START_ARGS
      --launcher "$<TARGET_FILE:project1>"
      --java "$<TARGET_FILE:stand_in_java>"
      --splash "${PROJECT_SOURCE_DIR}/resources/splash.png"
      --reference-box "$<TARGET_FILE:reference_box>"
      --key "${PROJECT_SOURCE_DIR}/demo/keys/demo.key"
      --nginx-template "${PROJECT_SOURCE_DIR}/demo/publisher/nginx.conf.in"
      --publisher "${DEZEZ_PUBLISHER_HOST}")
endif()
