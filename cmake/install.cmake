include(CMakePackageConfigHelpers)

install(TARGETS tarvenholme EXPORT tarvenholmeTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/tarvenholme DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT tarvenholmeTargets NAMESPACE tarvenholme:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/tarvenholme)

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/tarvenholmeConfig.cmake.in
  ${CMAKE_BINARY_DIR}/tarvenholmeConfig.cmake INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/tarvenholme)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/tarvenholmeConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/tarvenholmeConfig.cmake ${CMAKE_BINARY_DIR}/tarvenholmeConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/tarvenholme)

configure_file(${PROJECT_SOURCE_DIR}/cmake/tarvenholme.pc.in ${CMAKE_BINARY_DIR}/tarvenholme.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/tarvenholme.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
