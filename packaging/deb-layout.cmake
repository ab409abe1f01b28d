# Run by cpack (CPACK_PRE_BUILD_SCRIPTS) once it has installed what it packs into its staging
# folder, before it packs it. For the .deb alone, what Debian asks of every package: manual pages
# and documents over 4 kB (README.md) compressed with gzip, /usr/share/doc/bbstools/copyright in the machine-readable format, and
# changelog.Debian.gz; and lintian's overrides, each with the reason lintian's tag does not apply. The tarball and `cmake --install` keep the pages as they are.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()

set(docdir "${CPACK_BBS_DOCDIR}")
if(NOT IS_ABSOLUTE "${docdir}")
  set(docdir "${CPACK_PACKAGING_INSTALL_PREFIX}/${docdir}")
endif()
set(docdir "${CPACK_TEMPORARY_DIRECTORY}${docdir}")

# gzip -9n: the smallest file, and no name or time stamp in it, so the same sources give the
# same package.
function(bbs_gzip file)
  execute_process(COMMAND gzip -9nf "${file}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "gzip ${file} failed")
  endif()
endfunction()

# The programs, already stripped of their symbols, also lose the compiler's notes in .comment,
# as a Debian package's do.
file(GLOB_RECURSE files LIST_DIRECTORIES false "${CPACK_TEMPORARY_DIRECTORY}/*")
foreach(file IN LISTS files)
  if(file MATCHES "/man[1-9]/[^/]+\\.[1-9]$")
    bbs_gzip("${file}")
  else()
    file(READ "${file}" magic LIMIT 4 HEX)
    if(magic STREQUAL "7f454c46" AND CPACK_BBS_STRIP)  # an ELF file
      execute_process(COMMAND "${CPACK_BBS_STRIP}" --remove-section=.comment "${file}"
                      RESULT_VARIABLE failed)
      if(failed)
        message(FATAL_ERROR "${CPACK_BBS_STRIP} ${file} failed")
      endif()
    endif()
  endif()
endforeach()

# Documents over 4 kB (README.md) compressed too, as Debian's policy asks; the copyright file never.
file(GLOB documents LIST_DIRECTORIES false "${docdir}/*")
foreach(document IN LISTS documents)
  file(SIZE "${document}" size)
  if(size GREATER 4096 AND NOT document MATCHES "\\.gz$")
    bbs_gzip("${document}")
  endif()
endforeach()

file(COPY_FILE "${CPACK_BBS_SOURCE_DIR}/packaging/copyright" "${docdir}/copyright")

# The changelog's newest entry must be the version being packaged.
set(version "${CPACK_PACKAGE_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}")
file(STRINGS "${CPACK_BBS_SOURCE_DIR}/packaging/changelog.in" newest LIMIT_COUNT 1)
if(NOT newest MATCHES "^bbstools \\(${version}\\) ")
  message(FATAL_ERROR "packaging/changelog.in: its first entry is not for version ${version}:"
                      " add one for it")
endif()
set(BBS_MAINTAINER "${CPACK_BBS_MAINTAINER}")
configure_file("${CPACK_BBS_SOURCE_DIR}/packaging/changelog.in" "${docdir}/changelog.Debian"
               @ONLY)
bbs_gzip("${docdir}/changelog.Debian")

set(overrides "${CPACK_TEMPORARY_DIRECTORY}/usr/share/lintian/overrides")
file(MAKE_DIRECTORY "${overrides}")
file(COPY_FILE "${CPACK_BBS_SOURCE_DIR}/packaging/lintian-overrides" "${overrides}/bbstools")
