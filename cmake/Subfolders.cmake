# dezez_add_subfolders(): adds every folder below the current one that has a
# CMakeLists.txt, in name order, leaving out those named in DEZEZ_SKIP_GROUPS.
function(dezez_add_subfolders)
  file(GLOB children LIST_DIRECTORIES true RELATIVE "${CMAKE_CURRENT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}/*")
  list(SORT children)
  foreach(child IN LISTS children)
    if(EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt" AND NOT child IN_LIST DEZEZ_SKIP_GROUPS)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()
