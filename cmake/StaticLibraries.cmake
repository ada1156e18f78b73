# Third-party libraries from their static archives, so that the program needs
# nothing but the system on the machine it runs on: on a user's Mac there is
# no Homebrew, and a dylib of Homebrew's named by the program is "Library not
# loaded". On by default on Apple; elsewhere the system's shared libraries are
# what a Linux program should use.
option(DEZEZ_STATIC_LIBRARIES "Link libsodium, libpng, libjpeg and zlib from static archives" ${APPLE})

# dezez_static_archive(VAR NAME [FOLDER...]): the path of libNAME.a, looked
# for in FOLDER... first; configuring fails when there is none.
function(dezez_static_archive var name)
  find_library(DEZEZ_ARCHIVE_${name} NAMES lib${name}.a HINTS ${ARGN} NO_CMAKE_SYSTEM_PATH)
  if(NOT DEZEZ_ARCHIVE_${name})
    find_library(DEZEZ_ARCHIVE_${name} NAMES lib${name}.a)
  endif()
  if(NOT DEZEZ_ARCHIVE_${name})
    message(FATAL_ERROR "DEZEZ_STATIC_LIBRARIES: no lib${name}.a found (looked in ${ARGN} and the usual places)")
  endif()
  set(${var} "${DEZEZ_ARCHIVE_${name}}" PARENT_SCOPE)
endfunction()

# dezez_static_link_flags(LIST_VAR): replaces -lpng, -ljpeg and -lz in a list
# of link flags by the static archives, in place, so the order stays. zlib
# stays the system's where no archive of it exists (macOS has it in /usr/lib).
function(dezez_static_link_flags var)
  if(NOT DEZEZ_STATIC_LIBRARIES)
    return()
  endif()
  set(flags ${${var}})
  foreach(name IN ITEMS png jpeg z)
    if(NOT "-l${name}" IN_LIST flags)
      continue()
    endif()
    if(name STREQUAL "z")
      find_library(DEZEZ_ARCHIVE_z NAMES libz.a)
      if(NOT DEZEZ_ARCHIVE_z)
        continue()
      endif()
      set(archive "${DEZEZ_ARCHIVE_z}")
    else()
      dezez_static_archive(archive ${name})
    endif()
    list(TRANSFORM flags REPLACE "^-l${name}$" "${archive}")
  endforeach()
  set(${var} "${flags}" PARENT_SCOPE)
endfunction()
