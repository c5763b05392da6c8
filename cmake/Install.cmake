# Installing the codec libraries with the headers of their public interface
# and a CMake package, so that another project can find_package(tampxz) and
# link tampxz::xz or tampxz::lzma. The command installs itself from
# cmd/tampxz.

set(codec_libraries xio xlog hash lzma xz)
install(TARGETS ${codec_libraries} EXPORT tampxzTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})

# The public interface is what the components' umbrella headers include,
# directly or through other headers of the project; no other header is
# installed. The set is worked out when the project is configured, and a
# change to any header in it configures again.
function(tampxz_header_closure out)
  set(todo ${ARGN})
  set(seen)
  while(todo)
    list(POP_FRONT todo header)
    if(header IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${header})
    file(STRINGS ${PROJECT_SOURCE_DIR}/${header} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line ${includes})
      string(REGEX REPLACE "^[^\"]*\"([^\"]+)\".*$" "\\1" included "${line}")
      if(EXISTS ${PROJECT_SOURCE_DIR}/${included})
        list(APPEND todo ${included})
      endif()
    endforeach()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

tampxz_header_closure(public_headers lzma/lzma.h xz/xz.h)
foreach(header ${public_headers})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${header})
  get_filename_component(dir ${header} DIRECTORY)
  install(FILES ${header} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tampxz/${dir})
endforeach()

install(EXPORT tampxzTargets NAMESPACE tampxz:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/tampxz)
include(CMakePackageConfigHelpers)
configure_package_config_file(cmake/tampxzConfig.cmake.in ${PROJECT_BINARY_DIR}/tampxzConfig.cmake
                              INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/tampxz)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/tampxzConfigVersion.cmake
                                 COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/tampxzConfig.cmake ${PROJECT_BINARY_DIR}/tampxzConfigVersion.cmake
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/tampxz)

# The pkg-config file, with paths relative to its own place so that the
# installed tree can be moved (or installed with --prefix at install time).
file(RELATIVE_PATH pc_prefix_from_pcdir /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" pc_prefix_from_pcdir "${pc_prefix_from_pcdir}")
configure_file(cmake/tampxz.pc.in ${PROJECT_BINARY_DIR}/tampxz.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/tampxz.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The manual page, with one link for each invocation name and companion
# command that bin/ has (cmd/tampxz installs those; the package test checks
# that the two lists agree).
install(FILES man/tampxz.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
foreach(name untampxz tampxzcat tamplzma untamplzma tamplzcat
             tampxzgrep tampxzegrep tampxzfgrep tampxzless tampxzdiff tampxzcmp)
  install(CODE "file(CREATE_LINK tampxz.1 \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_MANDIR}/man1/${name}.1\" SYMBOLIC)")
endforeach()
