# cmake --install: the public headers, the shared library, the program and a
# package config, so that a project finds the library with
# find_package(cofferly) and links cofferly::cofferly.
include(CMakePackageConfigHelpers)

set(COFFERLY_CONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/cofferly)

install(DIRECTORY include/cofferly TYPE INCLUDE)
install(TARGETS cofferly EXPORT cofferlyTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(TARGETS cofferly_cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(EXPORT cofferlyTargets NAMESPACE cofferly:: DESTINATION ${COFFERLY_CONFIG_DIR})

configure_package_config_file(cmake/cofferlyConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/cofferlyConfig.cmake
  INSTALL_DESTINATION ${COFFERLY_CONFIG_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/cofferlyConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/cofferlyConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/cofferlyConfigVersion.cmake
  DESTINATION ${COFFERLY_CONFIG_DIR})
