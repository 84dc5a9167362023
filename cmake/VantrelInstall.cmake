# Install rules: an installed Vantrel is found with find_package(vantrel CONFIG) and linked as
# vantrel::common, vantrel::dat and vantrel::web.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(TARGETS vantrel_common vantrel_dat vantrel_web EXPORT vantrelTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY libs/common/include/ libs/dat/include/ libs/web/include/
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT vantrelTargets NAMESPACE vantrel::
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/vantrel)
configure_package_config_file(cmake/vantrelConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/vantrelConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/vantrel)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/vantrelConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/vantrelConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/vantrelConfigVersion.cmake
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/vantrel)
