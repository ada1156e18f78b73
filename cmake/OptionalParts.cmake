# Parts of the tree that need a tool the launcher itself does not (the JDK for
# the demo client and the bundle's runtime, an X server and its command-line
# tools for the tests that show windows) switch off when the tool is missing,
# each with one configure line saying so, so that a plain configure builds the
# launcher and its tools on any machine. The project's own builds (./run) set
# DEZEZ_REQUIRE_ALL_PARTS, which turns a missing tool into a configure error:
# their tests need every part.
option(DEZEZ_REQUIRE_ALL_PARTS "Fail the configure when a part would switch off for a missing tool" OFF)

# dezez_part_off(PART REASON): says that PART is left out and why (or stops
# the configure under DEZEZ_REQUIRE_ALL_PARTS). The caller then skips it.
function(dezez_part_off part reason)
  if(DEZEZ_REQUIRE_ALL_PARTS)
    message(FATAL_ERROR "${part}: ${reason}, and DEZEZ_REQUIRE_ALL_PARTS is on")
  endif()
  message(STATUS "${part}: off (${reason})")
endfunction()
