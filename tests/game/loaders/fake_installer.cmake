# The stand-in for a loader's official installer, compiled once per build for the game tests,
# which pack its class with a plan and metadata into installer JARs of their own.
find_package(Java 17 REQUIRED COMPONENTS Development)
set(_fake_installer_source ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/loaders/fake-installer/FakeInstaller.java)
set(_fake_installer_dir ${CMAKE_BINARY_DIR}/fake-installer)
add_custom_command(OUTPUT ${_fake_installer_dir}/FakeInstaller.class
  COMMAND ${Java_JAVAC_EXECUTABLE} --release 17 -d ${_fake_installer_dir} ${_fake_installer_source}
  DEPENDS ${_fake_installer_source}
  COMMENT "Compiling the fake loader installer"
  VERBATIM)
add_custom_target(fake_loader_installer DEPENDS ${_fake_installer_dir}/FakeInstaller.class)
add_dependencies(game_tests fake_loader_installer)
file(GENERATE OUTPUT ${VANTOR_TEST_PATHS_DIR}/fake_installer_paths.h CONTENT "#pragma once
#define VANTOR_FAKE_INSTALLER_CLASS \"${_fake_installer_dir}/FakeInstaller.class\"
")
