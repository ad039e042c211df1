# systemd-resolved is reached over D-Bus through libsystemd's sd-bus.
find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBSYSTEMD REQUIRED IMPORTED_TARGET libsystemd)
target_link_libraries(tarnova_platform PUBLIC PkgConfig::LIBSYSTEMD)
