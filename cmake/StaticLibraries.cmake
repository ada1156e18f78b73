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

# The system's libraries under the launcher (libsodium, libpng, zlib, the X
# libraries, fontconfig, freetype and what they need) linked from their static
# archives on Linux: each shared library costs the dynamic loader time at every
# start, and the launcher links about twenty of them. libc, libm, libdl and
# libpthread stay shared (a static glibc cannot load its NSS modules), and so
# do libbsd and libmd where they have no archive; so does every library when
# some other archive is missing, so that a static copy of one
# library is never mixed with a shared copy of it pulled in by another. Off
# under the sanitizers and on Apple, where DEZEZ_STATIC_LIBRARIES does what
# a Mac needs.
if(APPLE OR DEZEZ_SANITIZE OR NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
  set(_static_system_default OFF)
else()
  set(_static_system_default ON)
endif()
option(DEZEZ_STATIC_SYSTEM_LIBS
       "Link the launcher against the static archives of the system's libraries (Linux; libc stays shared)"
       ${_static_system_default})
if(DEZEZ_STATIC_SYSTEM_LIBS AND (APPLE OR DEZEZ_SANITIZE))
  message(STATUS "DEZEZ_STATIC_SYSTEM_LIBS: off on Apple and under the sanitizers")
  set(DEZEZ_STATIC_SYSTEM_LIBS OFF)
endif()

# dezez_static_system_libs(TARGET MODULE...): makes the INTERFACE library
# TARGET the static link line of the pkg-config modules MODULE... and all they
# need (pkg-config --static), the archives in one group so their order does not
# matter, and sets DEZEZ_STATIC_SYSTEM_LIBS_FOUND in the caller: false (with a
# configure message, TARGET left empty) when a module or an archive is missing.
function(dezez_static_system_libs target)
  add_library(${target} INTERFACE)
  set(DEZEZ_STATIC_SYSTEM_LIBS_FOUND FALSE PARENT_SCOPE)
  if(NOT DEZEZ_STATIC_SYSTEM_LIBS)
    return()
  endif()
  execute_process(COMMAND ${PKG_CONFIG_EXECUTABLE} --static --libs ${ARGN}
                  OUTPUT_VARIABLE flags ERROR_VARIABLE error RESULT_VARIABLE result
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT result EQUAL 0)
    string(REGEX REPLACE "\n.*" "" error "${error}")
    message(STATUS "DEZEZ_STATIC_SYSTEM_LIBS: the system's libraries stay shared (${error})")
    return()
  endif()
  separate_arguments(flags UNIX_COMMAND "${flags}")
  set(folders "")
  set(archives "")
  set(shared "")
  set(missing "")
  foreach(flag IN LISTS flags)
    if(flag MATCHES "^-L(.+)$")
      list(APPEND folders "${CMAKE_MATCH_1}")
    elseif(flag MATCHES "^-l(c|m|dl|pthread|rt)$" OR flag STREQUAL "-pthread")
      list(APPEND shared "${flag}")
    elseif(flag MATCHES "^-l(.+)$")
      set(name "${CMAKE_MATCH_1}")
      find_library(DEZEZ_SYSTEM_ARCHIVE_${name} NAMES lib${name}.a HINTS ${folders})
      if(DEZEZ_SYSTEM_ARCHIVE_${name})
        list(APPEND archives "${DEZEZ_SYSTEM_ARCHIVE_${name}}")
      elseif(name MATCHES "^(bsd|md)$")
        # Leaves that need nothing but libc, and some systems ship them
        # without archives: shared, they cannot bring in a second copy of
        # another library.
        list(APPEND shared "${flag}")
      else()
        list(APPEND missing "lib${name}.a")
      endif()
    endif()
  endforeach()
  if(missing)
    list(REMOVE_DUPLICATES missing)
    list(JOIN missing ", " missing)
    message(STATUS "DEZEZ_STATIC_SYSTEM_LIBS: the system's libraries stay shared (no ${missing})")
    return()
  endif()
  list(REMOVE_DUPLICATES archives)
  list(REMOVE_DUPLICATES shared)
  target_link_libraries(${target} INTERFACE -Wl,--start-group ${archives} -Wl,--end-group ${shared})
  set(DEZEZ_STATIC_SYSTEM_LIBS_FOUND TRUE PARENT_SCOPE)
endfunction()

# dezez_link_system_libs(TARGET): links the program TARGET against the static
# archives of the system's libraries, where DEZEZ_STATIC_SYSTEM_LIBS found
# them (libraries choose with $<TARGET_PROPERTY:DEZEZ_STATIC_SYSTEM_LIBS>).
function(dezez_link_system_libs target)
  if(DEZEZ_STATIC_SYSTEM_LIBS_FOUND)
    set_property(TARGET ${target} PROPERTY DEZEZ_STATIC_SYSTEM_LIBS ON)
  endif()
endfunction()
