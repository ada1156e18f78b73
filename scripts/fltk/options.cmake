# FLTK as the launcher links it, on every platform: static libraries only,
# the image library on the system's libpng, libjpeg and zlib (the prefix's
# own in a macOS release), and nothing the launcher does not use: no OpenGL,
# no forms compatibility library, no FLUID, no fltk-options, no test or
# example programs, no documentation. On Linux the X11 backend alone (no
# Wayland, so no libdecor, D-Bus, Cairo or Pango: the launcher draws through
# Xlib and Xft as its tests expect). Read with `cmake -C` by scripts/fltk/build
# and by bundle/build-macos-dependencies.
set(FLTK_BUILD_SHARED_LIBS OFF CACHE BOOL "")
set(FLTK_USE_SYSTEM_LIBPNG ON CACHE BOOL "")
set(FLTK_USE_SYSTEM_LIBJPEG ON CACHE BOOL "")
set(FLTK_USE_SYSTEM_ZLIB ON CACHE BOOL "")
set(FLTK_BUILD_GL OFF CACHE BOOL "")
set(FLTK_BUILD_FORMS OFF CACHE BOOL "")
set(FLTK_BUILD_FLUID OFF CACHE BOOL "")
set(FLTK_BUILD_FLTK_OPTIONS OFF CACHE BOOL "")
set(FLTK_BUILD_TEST OFF CACHE BOOL "")
set(FLTK_BUILD_EXAMPLES OFF CACHE BOOL "")
set(FLTK_BUILD_HTML_DOCS OFF CACHE BOOL "")
set(FLTK_BUILD_PDF_DOCS OFF CACHE BOOL "")
set(FLTK_INSTALL_HTML_DOCS OFF CACHE BOOL "")
set(FLTK_INSTALL_PDF_DOCS OFF CACHE BOOL "")
if(NOT APPLE)
  set(FLTK_BACKEND_X11 ON CACHE BOOL "")
  set(FLTK_BACKEND_WAYLAND OFF CACHE BOOL "")
  set(FLTK_USE_PANGO OFF CACHE BOOL "")
  set(FLTK_GRAPHICS_CAIRO OFF CACHE BOOL "")
  set(FLTK_USE_XFT ON CACHE BOOL "")
endif()
