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

# The C++ runtime (libstdc++ and libgcc) linked into a program statically on
# Linux: two shared libraries fewer for the dynamic loader at every start of
# the launcher. Apple's libc++ is the system's and stays shared; so does the
# runtime under the sanitizers, whose own runtime is built against it. Where
# the toolchain cannot link it statically, it stays shared.
option(DEZEZ_STATIC_CXX_RUNTIME "Link libstdc++ and libgcc into the program statically (Linux)" ON)
if(DEZEZ_STATIC_CXX_RUNTIME AND NOT APPLE AND NOT DEZEZ_SANITIZE)
  include(CheckLinkerFlag)
  check_linker_flag(CXX "-static-libstdc++;-static-libgcc" DEZEZ_LINKS_CXX_RUNTIME_STATICALLY)
endif()
# dezez_static_cxx_runtime(TARGET): links TARGET's C++ runtime statically,
# where DEZEZ_STATIC_CXX_RUNTIME can.
function(dezez_static_cxx_runtime target)
  if(DEZEZ_LINKS_CXX_RUNTIME_STATICALLY)
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
  endif()
endfunction()
