# The companion's command-line programs exist here only as one stand-in executable, placed under
# each of the companion's program names beside its script (see companion_fake.cpp).
#
# vantor_companion_fake(TARGET PATHS_DIR): builds the stand-in as TARGET, copies it under the
# three names into <build>/companion-fake and writes PATHS_DIR/companion_fake_paths.h, which
# tells the test support where they are. The tests and the benchmarks each build their own.
function(vantor_companion_fake target paths_dir)
  set(_dir ${CMAKE_BINARY_DIR}/companion-fake)
  add_executable(${target} ${CMAKE_SOURCE_DIR}/tests/support/companion_fake/companion_fake.cpp)
  target_link_libraries(${target} PRIVATE vantor_core vantor_warnings)
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${_dir})
  foreach(_name norvale-prepare norvale-client norvale-launcher)
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:${target}> ${_dir}/${_name}
      VERBATIM)
  endforeach()
  file(GENERATE OUTPUT ${paths_dir}/companion_fake_paths.h CONTENT "#pragma once
#define VANTOR_COMPANION_FAKE_DIR \"${_dir}\"
")
endfunction()
