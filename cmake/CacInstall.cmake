include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(TARGETS cac EXPORT cacTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# Every header of include/ is public and installed: a new one needs no rule of its own
# (abi.install_consumer checks that each one is there and that its consumers use it).
# The directory is listed when installing, so a header added since the last configure
# is installed too.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  FILES_MATCHING PATTERN "*.h")

# On the host the product needs the log stand-in beside it.
if(TARGET hostlog)
  install(TARGETS hostlog EXPORT cacTargets LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/platform/log/include/hostlog.h
          DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/cac-host)
  install(FILES ${PROJECT_SOURCE_DIR}/platform/log/include/android/log.h
          DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/cac-host/android)
endif()

install(EXPORT cacTargets NAMESPACE cac:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/cac)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/cacConfig.cmake.in
  ${PROJECT_BINARY_DIR}/cacConfig.cmake INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/cac)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/cacConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/cacConfig.cmake ${PROJECT_BINARY_DIR}/cacConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/cac)

# The .pc file finds its prefix from where it is installed (relocatable).
file(RELATIVE_PATH CAC_PC_UP /x/${CMAKE_INSTALL_LIBDIR}/pkgconfig /x)
string(REGEX REPLACE "/$" "" CAC_PC_UP "${CAC_PC_UP}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/cac.pc.in ${PROJECT_BINARY_DIR}/cac.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/cac.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
