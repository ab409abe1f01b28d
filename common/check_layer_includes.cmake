# Refuses an include in the layers' sources that could leave its own folder past the include
# roots: a path with a ".." component or an absolute one. The compiler looks for a quoted
# include beside the file that includes it before it looks in the include roots, so
# "../run/console.h" from host/ would find the run layer's header, and through the link of a
# layer's include root "common/host/../run/console.h" would too. Every include of a layer's own
# or a lower layer's header is written from the root ("common/util/paths.h"), which the include
# roots alone resolve.
#
#   cmake -DROOT=FOLDER [-DSTAMP=FILE] -P check_layer_includes.cmake
#
# checks every .h and .cc file under FOLDER, names each include refused with its file,
# and fails when there is one; STAMP is touched when there is none (for the build).
if(NOT ROOT)
  message(FATAL_ERROR "check_layer_includes: ROOT is not set")
endif()
file(GLOB_RECURSE sources LIST_DIRECTORIES false "${ROOT}/*.h" "${ROOT}/*.cc")
list(SORT sources)
set(refused "")
foreach(source IN LISTS sources)
  file(STRINGS "${source}" lines REGEX "^[ \t]*#[ \t]*include")
  foreach(line IN LISTS lines)
    if(line MATCHES "^[ \t]*#[ \t]*include[ \t]*[\"<]([^\">]*)[\">]")
      set(included "${CMAKE_MATCH_1}")
      if(included MATCHES "(^|/)\\.\\.(/|$)" OR included MATCHES "^/")
        file(RELATIVE_PATH shown "${ROOT}" "${source}")
        string(APPEND refused "  ${shown}: ${included}\n")
      endif()
    endif()
  endforeach()
endforeach()
if(refused)
  message(FATAL_ERROR "An include may not leave its folder (write it from the root, "
                      "\"common/LAYER/NAME.h\"):\n${refused}")
endif()
if(STAMP)
  file(TOUCH "${STAMP}")
endif()
