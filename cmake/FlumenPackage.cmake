# What `cmake --install` adds beside the libraries and headers: the CMake
# package (find_package(Flumen) -> Flumen::flumen, Flumen::hostkit) and the
# pkg-config files (flumen, flumen-hostkit). Both find their prefix from
# where they are installed, so an install to any --prefix works.
include(CMakePackageConfigHelpers)

install(EXPORT FlumenTargets NAMESPACE Flumen:: DESTINATION ${FLUMEN_INSTALL_CMAKEDIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/FlumenConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/FlumenConfig.cmake
  INSTALL_DESTINATION ${FLUMEN_INSTALL_CMAKEDIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/FlumenConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/FlumenConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/FlumenConfigVersion.cmake
  DESTINATION ${FLUMEN_INSTALL_CMAKEDIR})

foreach(pc flumen flumen-hostkit)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/${pc}.pc.in ${CMAKE_CURRENT_BINARY_DIR}/${pc}.pc @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${pc}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()
