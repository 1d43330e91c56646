# Install rules: the libraries with their SONAME links, the headers, the exported targets
# (namespace Quorvane::) with their CMake package config, and a pkg-config file.
include(CMakePackageConfigHelpers)

set(QUORVANE_LIBRARIES zol Pilvo VmwareVIOlvid Yuvo Quorvane)
set(QUORVANE_CONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Quorvane)

# Installed side by side, each library finds the ones it needs next to itself. A program's run
# path serves only its own NEEDED entries, and a program need not have any for the platform
# libraries (never for libYuvo.so.0, which libQuorvane.so.0 alone needs).
set_target_properties(${QUORVANE_LIBRARIES} PROPERTIES INSTALL_RPATH "$ORIGIN")

# Yuvo is exported only because libQuorvane.so.0 needs it at load: consumers never link it
# themselves, but their linker has to find it.
install(TARGETS ${QUORVANE_LIBRARIES} Vxlan EXPORT QuorvaneTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(EXPORT QuorvaneTargets NAMESPACE Quorvane:: DESTINATION ${QUORVANE_CONFIG_DIR})

# The framework stand-in headers keep their folder: sources include them as <Zol/String>.
foreach(dir zol/include/Zol pilvo/include/Pilvo vmwarevi/include/VmwareVI vxlan/include/Vxlan)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/platform/${dir} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
endforeach()

# The system's headers, written and generated, go under include/Quorvane, where
# "entities/Foo.h" resolves. A folder missing from a fresh clone or never generated is no error.
# The tests' generated tables (*Cases.h) stay behind.
foreach(folder entities registry generic attrlog)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/${folder} ${QUORVANE_GENERATED}/${folder}
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/Quorvane OPTIONAL FILES_MATCHING PATTERN "*.h"
    PATTERN "*Cases.h" EXCLUDE)
endforeach()

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/QuorvaneConfig.cmake.in
  ${PROJECT_BINARY_DIR}/QuorvaneConfig.cmake INSTALL_DESTINATION ${QUORVANE_CONFIG_DIR})
# Before 1.0 a minor release may break the interface.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/QuorvaneConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/QuorvaneConfig.cmake
  ${PROJECT_BINARY_DIR}/QuorvaneConfigVersion.cmake DESTINATION ${QUORVANE_CONFIG_DIR})

# The .pc file finds the prefix from its own place, so it is right for any --prefix at install.
file(RELATIVE_PATH QUORVANE_PC_TO_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
configure_file(${PROJECT_SOURCE_DIR}/cmake/quorvane.pc.in ${PROJECT_BINARY_DIR}/quorvane.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/quorvane.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
