# Sets DEZEZ_E2E_START_ARGS: the command line shared by start/test_start.py
# and faults/test_faults.py, or nothing when these tests cannot run here (the
# publisher host must be a loopback address with a port, which the tests
# serve inside private network namespaces; nginx and minisign must exist).
set(DEZEZ_E2E_START_ARGS "")
find_program(DEZEZ_NGINX nginx PATHS /usr/sbin)
find_program(DEZEZ_MINISIGN minisign)
if(NOT DEZEZ_PUBLISHER_HOST MATCHES "^(127\\.[0-9]+\\.[0-9]+\\.[0-9]+|localhost):[0-9]+$")
  message(STATUS "start e2e tests: off (publisher host ${DEZEZ_PUBLISHER_HOST} is not loopback:port)")
elseif(NOT DEZEZ_NGINX OR NOT DEZEZ_MINISIGN)
  message(STATUS "start e2e tests: off (nginx or minisign missing)")
elseif(NOT DEZEZ_PUBLISHER_KEY STREQUAL DEZEZ_DEMO_KEY)
  message(STATUS "start e2e tests: off (the tests sign with the demo key)")
elseif(TARGET project1 AND TARGET stand_in_java AND TARGET reference_box)
  set(DEZEZ_E2E_START_ARGS
      --launcher "$<TARGET_FILE:project1>"
      --java "$<TARGET_FILE:stand_in_java>"
      --splash "${PROJECT_SOURCE_DIR}/resources/splash.png"
      --reference-box "$<TARGET_FILE:reference_box>"
      --key "${PROJECT_SOURCE_DIR}/demo/keys/demo.key"
      --nginx-template "${PROJECT_SOURCE_DIR}/demo/publisher/nginx.conf.in"
      --publisher "${DEZEZ_PUBLISHER_HOST}")
endif()
